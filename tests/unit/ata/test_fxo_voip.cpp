// VoIP calls to the GSM side through the channel states.
#include "fxo_world.h"

namespace {

class FxoVoip : public FxoWorld {};

TEST_F(FxoVoip, KnownNumberIsDialledAndTheCallEndsWithTheAgent)
{
    struct Case {
        const char *setup;   // PDIAL before the ring, or null
        const char *offer;   // the agent's offer
        const char *dialled; // what the module is told
    };
    const Case cases[] = {
        {nullptr, "rg1", "GSMDial:5550000"},                 // L1_FW_NUM_TO_PSTN
        {nullptr, "fw5557777", "GSMDial:5557777"},           // gateway forward
        {"PDIAL 5558888", "rg1", "GSMDial:5558888"},         // stored PDIAL number first
    };
    cfg("ENDPOINT_TYPE", "SIP");
    cfg("L1_FW_NUM_TO_PSTN", "5550000");
    for (const Case &c : cases) {
        if (c.setup)
            send(c.setup);
        send(c.offer);
        EXPECT_EQ(state(), "PREPARE OUTGOING CALL STATE") << c.offer;
        EXPECT_TRUE(msgs().empty());
        raise("GSMIdle");
        EXPECT_EQ(msgs(), strings{"hd"}) << c.offer;
        EXPECT_EQ(gsm_events(), strings{c.dialled});
        EXPECT_EQ(state(), "FXO CALLING STATE");
        EXPECT_EQ(ch->hook_state, 1u);
        EXPECT_EQ(ch->pdial_number, nullptr);
        // The agent reports the SIP call connected: the GSM call we dialled
        // is not answered with ATA.
        send("CONNECTED");
        EXPECT_EQ(msgs(), strings{"hd"});
        EXPECT_TRUE(gsm_events().empty());
        EXPECT_EQ(state(), "FXO CALLING STATE");
        send("idle");
        EXPECT_EQ(msgs(), strings{"hu"});
        EXPECT_EQ(gsm_events(), strings{"GSMOutCall"});
        EXPECT_EQ(state(), "FXO IDLE STATE");
        EXPECT_EQ(ch->hook_state, 0u);
    }
}

TEST_F(FxoVoip, ModuleIsAskedForItsActivityAndGetsTheCallersKeys)
{
    cfg("L1_FW_NUM_TO_PSTN", "5550000");
    send("rg1");
    EXPECT_TRUE(gsm_queue_has(&module->queue, "AT+CPAS"));
    raise("GSMIdle");
    raise("GSMInCalling");
    // Keys from the SIP side go into the GSM call; nothing else does.
    for (const char *m : {"DTMF 5", "DTMF #", "DTMF A", "DTMF !", "DTMF ;"})
        send(m);
    EXPECT_TRUE(gsm_queue_has(&module->queue, "AT+VTS=5"));
    EXPECT_TRUE(gsm_queue_has(&module->queue, "AT+VTS=#"));
    EXPECT_TRUE(gsm_queue_has(&module->queue, "AT+VTS=A"));
    EXPECT_EQ(gsm_queue_size(&module->queue), 4);
}

TEST_F(FxoVoip, CallersWhoGiveUpLeaveOneActivityQuestion)
{
    cfg("L1_FW_NUM_TO_PSTN", "5550000");
    for (int i = 0; i < 5; ++i) {
        send("rg1");
        send("idle"); // the caller gave up before the module answered
    }
    send("rg1");
    EXPECT_EQ(gsm_queue_size(&module->queue), 1);
    EXPECT_TRUE(gsm_queue_has(&module->queue, "AT+CPAS"));
}

TEST_F(FxoVoip, GsmCallEndsTheLine)
{
    cfg("L1_FW_NUM_TO_PSTN", "5550000");
    send("rg1");
    raise("GSMIdle");
    // Without "ENDPOINT_TYPE" "SIP" the SIP call is taken when the GSM call
    // connects.
    EXPECT_TRUE(msgs().empty());
    EXPECT_EQ(gsm_events(), strings{"GSMDial:5550000"});
    raise("GSMInCalling");
    EXPECT_EQ(msgs(), strings{"hd"});
    raise("GSMDropCall");
    EXPECT_EQ(msgs(), strings{"hu"});
    EXPECT_EQ(gsm_events(), strings{"GSMOutCall"});
    EXPECT_EQ(state(), "FXO IDLE STATE");
}

TEST_F(FxoVoip, OfferIsRefused)
{
    struct Case {
        const char *what;
        int registered;
        const char *module_says; // null: no answer
        int disabled;
    };
    const Case cases[] = {
        {"not registered", 0, nullptr, 0},
        {"module in a call", 1, "GSMInCalling", 0},
        {"module busy", 1, "GSMInUsed", 0},
        {"no answer to AT+CPAS", 1, nullptr, 0},
        {"calls out disabled", 1, "GSMIdle", 1},
    };
    for (const Case &c : cases) {
        gsm_login = c.registered;
        cfg("L1_DISABLE_OUT", c.disabled ? "1" : "0");
        send("rg1");
        if (c.registered) {
            EXPECT_TRUE(msgs().empty()) << c.what;
            if (c.module_says)
                raise(c.module_says);
            else
                advance(11999);
            EXPECT_TRUE(c.module_says || msgs().empty()) << c.what;
            advance(1);
        }
        EXPECT_EQ(msgs(), strings{"hu"}) << c.what;
        EXPECT_EQ(state(), "FXO IDLE STATE") << c.what;
        EXPECT_EQ(ch->hook_state, 0u) << c.what;
        gsm_events();
    }
}

// A number the module would refuse (one that could chain AT commands) is
// refused before the SIP call is answered, password or not: the agent hears
// "hu" alone and the caller gets a final error answer, never 200 first.
TEST_F(FxoVoip, ANumberTheModuleWouldRefuseIsRefusedBeforeTheAnswer)
{
    struct Case {
        const char *setup;  // PDIAL before the ring, or null
        const char *offer;
        const char *fixed;  // L1_FW_NUM_TO_PSTN
        const char *passwd; // L1_FW_TO_PSTN_PASSWD
    };
    const Case cases[] = {
        {"PDIAL 555;AT+CCFC=0,3,\"999\"", "rg1", "5550000", ""},
        {nullptr, "fw555;ATH", "5550000", ""},
        {nullptr, "rg1", "555;ATH", ""},
        {nullptr, "rg1", "555;ATH", "4321"},
        {"PDIAL 55512345678901234567890123456789012", "rg1", "", "4321"}, // too long
    };
    cfg("ENDPOINT_TYPE", "SIP");
    for (const Case &c : cases) {
        SCOPED_TRACE(std::string(c.setup ? c.setup : c.offer) + " / " + c.fixed);
        cfg("L1_FW_NUM_TO_PSTN", c.fixed);
        cfg("L1_FW_TO_PSTN_PASSWD", c.passwd);
        if (c.setup)
            send(c.setup);
        send(c.offer);
        EXPECT_EQ(state(), "PREPARE OUTGOING CALL STATE");
        raise("GSMIdle");
        EXPECT_EQ(msgs(), strings{"hu"});
        EXPECT_TRUE(gsm_events().empty());
        EXPECT_EQ(state(), "FXO IDLE STATE");
        EXPECT_EQ(ch->hook_state, 0u);
        EXPECT_EQ(ch->pdial_number, nullptr);
        EXPECT_EQ(ch->forward_number[0], '\0');
    }
    // The next call with a good number goes through.
    cfg("L1_FW_NUM_TO_PSTN", "5550000");
    cfg("L1_FW_TO_PSTN_PASSWD", "");
    send("rg1");
    raise("GSMIdle");
    EXPECT_EQ(msgs(), strings{"hd"});
    EXPECT_EQ(gsm_events(), strings{"GSMDial:5550000"});
}

TEST_F(FxoVoip, ChannelWithoutTheModuleRefusesAtOnce)
{
    module->owner = nullptr; // another channel carries the GSM calls
    send("rg1");
    EXPECT_EQ(msgs(), strings{"hu"});
    EXPECT_EQ(state(), "FXO IDLE STATE");
    send("idle");
    raise("GSMDropCall");
    // Its releases never reach the module of the other channel's call.
    EXPECT_TRUE(gsm_events().empty());
}

TEST_F(FxoVoip, VoipPassword)
{
    struct Case {
        const char *typed; // "DTMF" messages of the agent, "#" included
        bool right;
    };
    const Case cases[] = {
        {"4321#", true},
        {"4329#", false},
        {"43210#", false},
        {"#", false},
        {"*4321#", false},
    };
    cfg("ENDPOINT_TYPE", "SIP");
    cfg("L1_FW_TO_PSTN_PASSWD", "4321");
    cfg("L1_FW_NUM_TO_PSTN", "5550000");
    for (const Case &c : cases) {
        send("rg1");
        raise("GSMIdle");
        EXPECT_EQ(msgs(), strings{"hd"});
        EXPECT_EQ(state(), "VOIP AUTH STATE");
        EXPECT_EQ(ch->voip_passwd_active, 1);
        advance(500);
        EXPECT_EQ(words("tone").back(), TONE_PACKET_PROMPT);
        for (const char *k = c.typed; *k; ++k) {
            std::string m = std::string("DTMF ") + *k;
            send(m.c_str());
        }
        if (c.right) {
            EXPECT_EQ(msgs(), strings{"hd"}) << c.typed;
            EXPECT_EQ(gsm_events(), strings{"GSMDial:5550000"}) << c.typed;
            EXPECT_EQ(state(), "FXO CALLING STATE");
            send("bz");
            EXPECT_EQ(msgs(), strings{"hu"});
        } else {
            EXPECT_EQ(msgs(), strings{"hu"}) << c.typed;
            EXPECT_TRUE(gsm_events().empty()) << c.typed;
        }
        EXPECT_EQ(state(), "FXO IDLE STATE") << c.typed;
        EXPECT_EQ(ch->voip_passwd_active, 0);
        EXPECT_EQ(ch->sip_keys_seen, 0);
        gsm_events();
    }
}

TEST_F(FxoVoip, VoipPasswordFromTheDspUntilTheFirstSipKey)
{
    cfg("L1_FW_TO_PSTN_PASSWD", "12");
    cfg("L1_FW_NUM_TO_PSTN", "5550000");
    send("rg1");
    raise("GSMIdle");
    advance(500);
    keys("12#"); // the packet side's keys, from the DSP
    EXPECT_EQ(gsm_events(), strings{"GSMDial:5550000"});
    send("idle");
    msgs();
    gsm_events();

    send("rg1");
    raise("GSMIdle");
    advance(500);
    send("DTMF 1");
    keys("2#"); // ignored once a SIP key arrived
    EXPECT_TRUE(gsm_events().empty());
    send("DTMF 2");
    send("DTMF #");
    EXPECT_EQ(gsm_events(), strings{"GSMDial:5550000"});
    // The keys of the next call count again.
    send("idle");
    EXPECT_EQ(ch->sip_keys_seen, 0);
}

TEST_F(FxoVoip, VoipPasswordTimesOutOrTheCallEnds)
{
    cfg("L1_FW_TO_PSTN_PASSWD", "12");
    send("rg1");
    raise("GSMIdle");
    msgs();
    advance(500);
    send("DTMF 1");
    advance(14999);
    EXPECT_TRUE(msgs().empty());
    advance(1);
    EXPECT_EQ(msgs(), strings{"hu"});
    EXPECT_EQ(state(), "FXO IDLE STATE");
    EXPECT_EQ(ch->voip_passwd_active, 0);

    // Ended by the agent while the password is typed: no flag stays that
    // would keep the next call's SIP keys from the GSM call.
    send("rg1");
    raise("GSMIdle");
    send("DTMF 1");
    send("idle");
    EXPECT_EQ(ch->voip_passwd_active, 0);
    EXPECT_EQ(ch->sip_keys_seen, 0);
    EXPECT_EQ(state(), "FXO IDLE STATE");
}

TEST_F(FxoVoip, TwoStageDialling)
{
    cfg("ENDPOINT_TYPE", "SIP");
    cfg("L1_P_DIGIT_MAP", "1xx");
    send("rg1");
    raise("GSMIdle");
    EXPECT_EQ(msgs(), strings{"hd"});
    EXPECT_EQ(state(), "FXO USER DIALING STATE (answered)");
    EXPECT_EQ(words("tone").back(), TONE_PACKET_DIAL);
    EXPECT_EQ(ch->dial_tone_count, 1);
    // Keys from the SIP side go to the channel while the dial tone plays.
    send("DTMF 1");
    send("DTMF 2");
    EXPECT_TRUE(gsm_events().empty());
    send("DTMF 3"); // "1xx" is complete
    EXPECT_EQ(gsm_events(), strings{"GSMDial:123"});
    EXPECT_EQ(state(), "FXO CALLING STATE");
    EXPECT_EQ(ch->dial_tone_count, 0);
    send("idle");
    msgs();
    gsm_events();

    // "#" sends what was dialled, without the "#"; a pause of 5 s too.
    for (const char *end : {"DTMF #", "(pause)"}) {
        send("rg1");
        raise("GSMIdle");
        send("DTMF 9");
        send("DTMF 8");
        if (std::string(end) == "DTMF #")
            send(end);
        else
            advance(5000);
        EXPECT_EQ(gsm_events(), strings{"GSMDial:98"}) << end;
        send("idle");
        msgs();
        gsm_events();
    }
}

TEST_F(FxoVoip, DialToneIsRenewedFifteenTimesThenTheCallIsReleased)
{
    send("rg1");
    raise("GSMIdle");
    // Without "hd" at once the first table is in use.
    EXPECT_EQ(state(), "FXO USER DIALING STATE");
    boardsim_command("clear");
    advance(29999);
    auto dial_tones = [] {
        int n = 0;
        for (unsigned long w : words("tones"))
            n += w == TONE_PACKET_DIAL;
        return n;
    };
    EXPECT_EQ(dial_tones(), 14);
    EXPECT_TRUE(msgs().empty());
    advance(1);
    EXPECT_EQ(dial_tones(), 15);
    EXPECT_EQ(msgs(), strings{"hu"});
    EXPECT_TRUE(gsm_events().empty()); // nothing was dialled: no GSM call to end
    EXPECT_EQ(state(), "FXO IDLE STATE");
    // "#" without any digit releases at once.
    send("rg1");
    raise("GSMIdle");
    send("DTMF #");
    EXPECT_EQ(msgs(), strings{"hu"});
}

TEST_F(FxoVoip, KeysOfTheCallGoToTheAgentUnlessInBand)
{
    cfg("L1_FW_NUM_TO_PSTN", "5550000");
    send("rg1");
    raise("GSMIdle");
    raise("GSMInCalling");
    msgs();
    keys("5#");
    EXPECT_EQ(msgs(), (strings{"5", "#"}));
    cfg("INBAND_DTMF", "1");
    cfg("ENDPOINT_TYPE", "SIP");
    keys("7");
    EXPECT_TRUE(msgs().empty());
}

TEST_F(FxoVoip, RepeatFilter)
{
    struct Step {
        int64_t after_ms;
        int key;
        unsigned int stamp;
        int dropped;
    };
    const Step steps[] = {
        {0, 5, 100, 0},
        {10, 5, 110, 1},     // the same key within 20 stamp units
        {10, 5, 200, 0},
        {10, 6, 205, 0},     // another key
        {10, 7, 65530, 0},
        {10, 7, 14, 0},      // across the wrap: 20 units apart
        {10, 7, 33, 1},      // 19 units
        {9000, 7, 40, 1},    // 9 s later: still the same press
        {10001, 7, 41, 0},   // more than 9 s: always a new key
    };
    for (const Step &s : steps) {
        advance(s.after_ms);
        EXPECT_EQ(timestamp_cmp(ch, s.key, s.stamp), s.dropped) << s.key << "@" << s.stamp;
    }
    cfg("DTMF_MIN_TGAP", "10"); // 40 units
    EXPECT_EQ(timestamp_cmp(ch, 8, 0), 0);
    EXPECT_EQ(timestamp_cmp(ch, 8, 39), 1);
    EXPECT_EQ(timestamp_cmp(ch, 8, 79), 0);
}

} // namespace
