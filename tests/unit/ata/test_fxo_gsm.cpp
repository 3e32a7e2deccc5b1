// GSM calls to the VoIP side through the channel states, and channel
// creation.
#include "fxo_world.h"

#include "core/coordinator.h"

#include <filesystem>
#include <fstream>

namespace {

class FxoGsm : public FxoWorld {
protected:
    void ring(const char *caller = "5551234")
    {
        free(ch->caller_number);
        ch->caller_number = caller ? strdup(caller) : nullptr;
        raise("GSMIncoming");
    }
};

TEST_F(FxoGsm, FixedDestinationWaitsForTheAnswerWhileTheCallerRings)
{
    cfg("L1_FW_NUM_TO_VOIP", "2002");
    ring();
    EXPECT_EQ(msgs(), (strings{"hd", "RPID 5551234", "2002"}));
    EXPECT_EQ(state(), "FXO WAITING ANSWER STATE");
    EXPECT_EQ(ch->hook_state, 2u);
    EXPECT_TRUE(gsm_events().empty()); // the GSM call still rings
    for (int i = 0; i < 20; ++i) {     // a minute of rings, 3 s apart
        advance(3000);
        raise("GSMIncoming");
    }
    EXPECT_EQ(state(), "FXO WAITING ANSWER STATE");
    send("CONNECTED");
    EXPECT_EQ(msgs(), strings{"hd"});
    EXPECT_EQ(gsm_events(), strings{"GSMAnswer"});
    EXPECT_EQ(state(), "FXO CALLING STATE");
    // Rings of a second GSM call do not start the incoming path again.
    ring("5559999");
    EXPECT_TRUE(msgs().empty());
    EXPECT_TRUE(gsm_events().empty());
    EXPECT_EQ(state(), "FXO CALLING STATE");
    raise("GSMDropCall");
    EXPECT_EQ(msgs(), strings{"hu"});
    EXPECT_EQ(gsm_events(), strings{"GSMOutCall"});

    // Released 6 s after the last ring.
    ring();
    msgs();
    advance(5999);
    EXPECT_EQ(state(), "FXO WAITING ANSWER STATE");
    advance(1);
    EXPECT_EQ(msgs(), strings{"hu"});
    EXPECT_EQ(state(), "FXO IDLE STATE");
}

TEST_F(FxoGsm, WaitWithoutGsmCallNeverTouchesTheModule)
{
    // A VoIP call started from elsewhere (an SMS) waits for its answer.
    for (const char *end : {"CONNECTED", "bz", "idle", "(time-out)"}) {
        _ata_load_state(ch, "FXO WAITING ANSWER STATE", &fxo_waiting_answer_state, 60, 1, nullptr);
        if (std::string(end) == "(time-out)")
            advance(60000);
        else
            send(end);
        if (std::string(end) == "CONNECTED") {
            EXPECT_EQ(state(), "FXO CALLING STATE");
            send("idle");
        }
        EXPECT_EQ(msgs().back(), "hu") << end;
        EXPECT_EQ(state(), "FXO IDLE STATE") << end;
        EXPECT_TRUE(gsm_events().empty()) << end;
    }
}

TEST_F(FxoGsm, FailedForward)
{
    struct Case {
        const char *fail; // "PSTN_FW_FAIL"
        bool vacant;
        strings at_once, gsm_at_once;
        const char *state;
        const char *prompt; // the announcement played, or null
    };
    const Case cases[] = {
        {"0", false, {"hu", "hu"}, {"GSMReject"}, "FXO IDLE STATE", nullptr},
        {nullptr, false, {"hu", "hu"}, {"GSMReject"}, "FXO IDLE STATE", nullptr},
        {"1", false, {"hu"}, {"GSMAnswer"}, "FXO IDLE STATE", "busy"},
        {"1", true, {"hu"}, {"GSMAnswer"}, "FXO IDLE STATE", "not_found"},
        {"2", false, {"hu", "hd"}, {"GSMAnswer"}, "FXO DIAL STATE (after forward)", nullptr},
    };
    cfg("L1_FW_NUM_TO_VOIP", "2002");
    std::filesystem::create_directories(root_path("/usr/au"));
    std::ofstream(root_path("/usr/au/busy.au")) << std::string(800, 'b');
    std::ofstream(root_path("/usr/au/not_found.au")) << std::string(800, 'n');
    for (const Case &c : cases) {
        if (c.fail)
            cfg("PSTN_FW_FAIL", c.fail);
        else
            syscfg_unset("PSTN_FW_FAIL");
        ring();
        msgs();
        if (c.vacant)
            send("display VACANT NUMBER");
        send("bz");
        EXPECT_EQ(msgs(), c.at_once) << c.fail;
        EXPECT_EQ(gsm_events(), c.gsm_at_once) << c.fail;
        EXPECT_EQ(state(), c.state) << c.fail;
        if (c.prompt) {
            EXPECT_EQ(ch->audio.playing, 1);
            EXPECT_EQ(ch->audio.data[0], c.prompt[0]);
            advance(3499);
            EXPECT_TRUE(msgs().empty());
            advance(1); // hung up 3.5 s later
            EXPECT_EQ(msgs(), strings{"hu"});
            EXPECT_EQ(gsm_events(), strings{"GSMOutCall"});
        } else if (std::string(c.state) != "FXO IDLE STATE") {
            // The GSM caller dials a number of his own now; silence ends it.
            advance(15000);
            EXPECT_EQ(msgs(), strings{"hu"});
            EXPECT_EQ(gsm_events(), strings{"GSMOutCall"});
        }
        EXPECT_EQ(state(), "FXO IDLE STATE") << c.fail;
        EXPECT_EQ(ch->hook_state, 0u);
        EXPECT_EQ(ch->vacant_number, 0) << "the cause outlived the call";
    }
}

TEST_F(FxoGsm, PstnPassword)
{
    struct Case {
        const char *fixed; // "L1_FW_NUM_TO_VOIP"
        const char *typed;
        strings sent;      // after the keys
        const char *state;
    };
    const Case cases[] = {
        {"", "1234#", {}, "FXO DIAL STATE"},
        {"2002", "1234#", {"hd", "RPID 5551234", "2002"}, "FXO CALLING STATE"},
        {"", "1235#", {}, "PSTN AUTH STATE"},
        {"", "#", {}, "PSTN AUTH STATE"},
    };
    cfg("L1_FW_TO_VOIP_PASSWD", "1234");
    for (const Case &c : cases) {
        cfg("L1_FW_NUM_TO_VOIP", c.fixed);
        ring();
        EXPECT_EQ(msgs(), strings{"hd"});
        EXPECT_EQ(gsm_events(), strings{"GSMAnswer"});
        EXPECT_EQ(state(), "PSTN AUTH STATE");
        send("dl");
        advance(1500); // the prompt follows the agent's dial tone
        keys(c.typed);
        EXPECT_EQ(msgs(), c.sent) << c.typed;
        EXPECT_EQ(state(), c.state) << c.typed;
        if (std::string(c.state) == "PSTN AUTH STATE") {
            advance(2000); // a wrong password: released after its announcement
            EXPECT_EQ(msgs(), strings{"hu"});
        } else if (*c.fixed) {
            // The right password with a fixed destination: the call stays.
            advance(60000);
            EXPECT_TRUE(msgs().empty());
            send("CONNECTED");
            EXPECT_TRUE(gsm_events().empty()) << "answered twice";
            send("bz");
            msgs();
        } else {
            advance(15000); // nothing dialled after the password
            EXPECT_EQ(msgs(), strings{"hu"});
        }
        EXPECT_EQ(state(), "FXO IDLE STATE") << c.typed;
        gsm_events();
    }
}

TEST_F(FxoGsm, PstnPasswordTimeOutEndsTheAnsweredCall)
{
    cfg("L1_FW_TO_VOIP_PASSWD", "1234");
    ring();
    msgs();
    gsm_events();
    advance(15000);
    EXPECT_EQ(msgs(), strings{"hu"});
    EXPECT_EQ(gsm_events(), strings{"GSMOutCall"});
    EXPECT_EQ(state(), "FXO IDLE STATE");
    // Keys typed but no "#": the caller may still finish.
    ring();
    keys("12");
    advance(15000);
    EXPECT_EQ(state(), "PSTN AUTH STATE");
    keys("34#");
    EXPECT_EQ(state(), "FXO DIAL STATE");
}

TEST_F(FxoGsm, TwoStageDialling)
{
    struct Case {
        const char *vmap; // "L1_V_DIGIT_MAP"
        const char *typed;
        int64_t wait_ms;
        strings sent;
        const char *state;
    };
    const Case cases[] = {
        {"", "123", 5000, {"RPID 5551234", "123"}, "FXO CALLING STATE"},   // sent after a pause
        {"", "123#", 0, {"RPID 5551234", "123#"}, "FXO CALLING STATE"},    // "#" sends at once
        {"2xxx", "2002", 0, {"RPID 5551234", "2002"}, "FXO CALLING STATE"}, // complete
        {"", "*01", 0, {}, "STAR CMD STATE"},                               // spoken, not sent
        {"0x.:x", "01", 0, {"hu"}, "FXO IDLE STATE"},                       // erased: nothing sent
        {"", "", 30000, {"hu"}, "FXO IDLE STATE"},                          // nothing dialled
    };
    for (const Case &c : cases) {
        cfg("L1_V_DIGIT_MAP", c.vmap);
        ring();
        EXPECT_EQ(msgs(), strings{"hd"});
        EXPECT_EQ(gsm_events(), strings{"GSMAnswer"});
        EXPECT_EQ(state(), "FXO DIAL STATE");
        send("dl");
        EXPECT_EQ(words("tone").back(), TONE_LINE_DIAL);
        keys(c.typed);
        advance(c.wait_ms);
        EXPECT_EQ(msgs(), c.sent) << c.typed;
        EXPECT_EQ(state(), c.state) << c.typed;
        send("idle");
        msgs();
        gsm_events();
        EXPECT_EQ(state(), "FXO IDLE STATE");
    }
}

TEST_F(FxoGsm, FailedSendEndsTheDialling)
{
    ring();
    msgs();
    close(agent_fd); // the agent is gone
    agent_fd = -1;
    unlink(zeq_path("/tmp/.ippui_cli0").c_str());
    keys("55#");
    EXPECT_EQ(state(), "FXO IDLE STATE");
    EXPECT_EQ(ch->login, 0);
    EXPECT_EQ(gsm_events(), (strings{"GSMAnswer", "GSMOutCall"}));
}

TEST_F(FxoGsm, LineNotLoggedInAnnouncesAndNeverReachesTheAgent)
{
    ch->login = 0;
    std::filesystem::create_directories(root_path("/usr/au"));
    std::ofstream(root_path("/usr/au/login_fail.au")) << std::string(400, 'l');
    ring();
    EXPECT_TRUE(msgs().empty());
    EXPECT_EQ(gsm_events(), strings{"GSMAnswer"});
    EXPECT_EQ(state(), "FXO DIAL STATE");
    EXPECT_EQ(ch->audio.playing, 1);
    advance(30000);
    EXPECT_EQ(msgs(), strings{"hu"});
    EXPECT_EQ(gsm_events(), strings{"GSMOutCall"});
}

TEST_F(FxoGsm, FailedCreateLeavesNothingRegistered)
{
    // The link's path cannot be bound: a directory that is not empty.
    std::filesystem::create_directories(root_path("/tmp/.ippui1/x"));
    EXPECT_EQ(fxo_create(1), nullptr);
    EXPECT_EQ(get_channel_by_id(1), nullptr);
    // The control device was closed again: nobody reads its keys.
    bool unread = false;
    for (int i = 0; i < 200 && !unread; ++i) {
        unread = boardsim_command("key 1 5").rfind("ERR no reader", 0) == 0;
        if (!unread)
            usleep(10000);
    }
    EXPECT_TRUE(unread);
    // And the loop has no descriptor with a freed context left.
    appfw_run_once(0);
    std::filesystem::remove_all(root_path("/tmp/.ippui1"));
}

} // namespace
