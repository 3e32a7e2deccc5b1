// Messages of the agent reaching a channel: the command table and the texts
// that carry values.
#include "ata_env.h"
#include "channel/fxo.h"
#include "core/atalog.h"
#include "core/ctl_pipe.h"
#include "core/ipp_info.h"
#include "device/led.h"

#include <cstring>
#include <string>
#include <vector>

namespace {

// Tests clear this before the messages they look at, so a comparison with a one-element vector
// proves exactly one event, not just that the event was among several.
std::vector<std::string> raised;

// Joins event and argument as "event|arg". A null argument is written as "(null)", which keeps it
// apart from an empty one: "dl" arrives as "IPPINFO_DL_TONE|", while NETDOWN arrives as
// "UNPLUG|(null)".
int record(void *, const char *event, void *arg)
{
    raised.push_back(std::string(event) + "|" + (arg ? static_cast<const char *>(arg) : "(null)"));
    return 0;
}

// One state takes all these events, so no message moves the channel elsewhere between two checks.
// The pair of nulls ends the table and has to stay last.
constexpr ata_binding all_bindings[] = {
    {"IPPINFO_DL_TONE", record}, {"IPPINFO_WT_TONE", record}, {"IPPINFO_BZ_TONE", record},
    {"IPPINFO_RG", record},      {"IPPINFO_SS", record},      {"IPPINFO_HD", record},
    {"IPPINFO_HU", record},      {"IPPINFO_CI", record},      {"GateWayFW", record},
    {"IPPINFO_SCRI", record},    {"IPPINFO_CSTATE", record},  {"IPPINFO_IDLE", record},
    {"IPPINFO_RSIP", record},    {"IPPINFO_MUSIC", record},   {"IPPINFO_CNT", record},
    {"IPPINFO_DIAL", record},    {"DTMFKeyPress", record},    {"StarKeyPress", record},
    {"PoundKeyPress", record},   {"UNPLUG", record},          {"PLUG", record},
    {nullptr, nullptr},
};
const ata_state recording = {"RECORDING", all_bindings};

class IppInfo : public AtaTest {
protected:
    void SetUp() override
    {
        AtaTest::SetUp();
        raised.clear();
        setsyscfg("TELPORT", "2");
        setsyscfg("LED_BLINKING", "1");
        ch = static_cast<fxo_channel *>(calloc(1, sizeof(fxo_channel)));
        // calloc leaves 0 here, which is a valid descriptor number; -1 marks that no control
        // device is open.
        ch->audio.ctl_fd = -1;
        ASSERT_EQ(ata_state_machine_init(&ch->sm), 0);
        _ata_load_state(ch, "RECORDING", &recording, 0, 1, nullptr);
        // process_ipin_info takes no channel argument, yet ControlPipeCommands expects its effects
        // on ch, so the channel has to be registered before that test runs.
        register_channel(0, FXO_KIND, ch);
        ch->lamp = create_led(0);
        ASSERT_NE(ch->lamp, nullptr);
    }
    // The timers go before the structures that hold the pointers to them. pdial_number is still
    // null unless a test sent PDIAL with a number, and free accepts null.
    void TearDown() override
    {
        destroy_timer(ch->lamp->sm.timer);
        free(ch->lamp);
        destroy_timer(ch->sm.timer);
        free(ch->pdial_number);
        free(ch);
        AtaTest::TearDown();
    }
    // The handler takes a writable char pointer, so a literal can't be passed directly. The copy
    // dies on return: whatever the channel keeps from the text, such as pdial_number, needs
    // storage of its own.
    void send(const char *text)
    {
        std::string copy = text;
        process_ipp_info(ch, copy.data());
    }
    // Turns a missing key into text, because building a std::string from a null pointer is
    // undefined.
    static std::string cfg(const char *key)
    {
        const char *v = getsyscfg(key);
        return v ? v : "(absent)";
    }
    fxo_channel *ch = nullptr;
};

// What follows the matched prefix becomes the argument, inner blanks included: "SCRI bob pending"
// gives " bob pending". White space around the whole message is dropped, so "  idle \r" leaves an
// empty argument.
TEST_F(IppInfo, CommandTableRaisesEventsWithTheRest)
{
    struct Case {
        const char *text;
        const char *raised; // null: nothing
    };
    const Case cases[] = {
        {"dl", "IPPINFO_DL_TONE|"},
        {"wt", "IPPINFO_WT_TONE|"},
        {"bz", "IPPINFO_BZ_TONE|"},
        {"rg3", "IPPINFO_RG|3"},
        {"ss", "IPPINFO_SS|"},
        {"hd", "IPPINFO_HD|"},
        {"hu", "IPPINFO_HU|"},
        {"ci(123,Bob)", "IPPINFO_CI|(123,Bob)"},
        {"fw5551234", "GateWayFW|5551234"},
        {"SCRI bob pending", "IPPINFO_SCRI| bob pending"},
        {"callstate 1,a,0", "IPPINFO_CSTATE| 1,a,0"},
        {"  idle \r", "IPPINFO_IDLE|"},
        {"FAIL", "IPPINFO_RSIP|"},
        {"music", "IPPINFO_MUSIC|"},
        {"CONNECTED", "IPPINFO_CNT|"},
        {"dial", "IPPINFO_DIAL|"},
        {"display LINE BUSY", nullptr},
        {"tonef5", nullptr},
        {"LOGIN", nullptr},
        {"", nullptr},
        {"Idle", nullptr}, // prefixes are case-sensitive
    };
    for (const Case &c : cases) {
        raised.clear();
        send(c.text);
        if (c.raised)
            EXPECT_EQ(raised, std::vector<std::string>{c.raised}) << c.text;
        else
            EXPECT_TRUE(raised.empty()) << c.text;
    }
    // The table already sent "display LINE BUSY", so this also shows that other display texts
    // leave the flag alone.
    EXPECT_EQ(ch->vacant_number, 0);
    send("display VACANT NUMBER");
    EXPECT_EQ(ch->vacant_number, 1);
}

TEST_F(IppInfo, SvrdLogsInAndRsipLogsOut)
{
    // The first pass ends logged out through RSIP, so SVRD2 has to perform the whole login itself
    // and can't pass on what SVRD left behind.
    for (const char *svrd : {"SVRD", "SVRD2"}) {
        send(svrd);
        EXPECT_EQ(ch->login, 1);
        EXPECT_EQ(cfg("STATUS_LINE0"), "LOGIN");
        EXPECT_EQ(cfg("WD_TIMER"), "1000");
        EXPECT_EQ(ch->lamp->period, LED_PERIOD_LOGGED_IN);
        EXPECT_EQ(ata_current_state(ch->lamp), &led_blinking_state);

        // FAIL raises IPPINFO_RSIP in the command table, but the login flag must survive it; the
        // RSIP message is what clears it.
        send("FAIL"); // raises an event only
        EXPECT_EQ(ch->login, 1);

        send("RSIP");
        EXPECT_EQ(ch->login, 0);
        EXPECT_EQ(cfg("STATUS_LINE0"), "LOGOUT");
        EXPECT_EQ(cfg("WD_TIMER"), "100");
        EXPECT_EQ(ch->lamp->period, LED_PERIOD_LOGGED_OUT);
    }
}

TEST_F(IppInfo, LampOfModeTwoIsSteadyWhileLoggedIn)
{
    ch->lamp->mode = LED_MODE_BLINK_LOGGED_OUT;
    send("SVRD");
    EXPECT_EQ(ata_current_state(ch->lamp), &led_no_blinking_state);
    send("RSIP");
    EXPECT_EQ(ata_current_state(ch->lamp), &led_blinking_state);
    EXPECT_EQ(ch->lamp->period, LED_PERIOD_LOGGED_OUT);
}

// A key raises an event if either the password entry or the dial tone count is set, but marks
// sip_keys_seen with the password entry alone. "DTMF A" is marked without an event. '/' and ':'
// are the characters directly before '0' and after '9', so they test both edges of the digit
// range.
TEST_F(IppInfo, DtmfKeysGoToTheChannelOnlyWhileCollecting)
{
    struct Case {
        int passwd;
        int dial_tone;
        const char *text;
        const char *raised;
        int sip_keys_seen;
    };
    const Case cases[] = {
        {0, 0, "DTMF 5", nullptr, 0}, // relayed into the GSM call
        {1, 0, "DTMF 5", "DTMFKeyPress|5", 1},
        {1, 0, "DTMF *", "StarKeyPress|*", 1},
        {0, 1, "DTMF #", "PoundKeyPress|#", 0},
        {0, 1, "DTMF 0", "DTMFKeyPress|0", 0},
        {1, 0, "DTMF A", nullptr, 1}, // a valid key no state takes
        {1, 0, "DTMF", nullptr, 0},   // no key at all
        {1, 0, "DTMF ", nullptr, 0},
        {1, 0, "DTMF E", nullptr, 0}, // not a key
        {1, 0, "DTMF :", nullptr, 0},
        {1, 0, "DTMF !", nullptr, 0}, // below '0': no key either
        {0, 1, "DTMF /", nullptr, 0},
    };
    for (const Case &c : cases) {
        raised.clear();
        ch->voip_passwd_active = c.passwd;
        ch->dial_tone_count = c.dial_tone;
        // Reset per row, or a value left by an earlier row would hide a key that was not marked.
        ch->sip_keys_seen = 0;
        send(c.text);
        if (c.raised)
            EXPECT_EQ(raised, std::vector<std::string>{c.raised}) << c.text;
        else
            EXPECT_TRUE(raised.empty()) << c.text;
        EXPECT_EQ(ch->sip_keys_seen, c.sip_keys_seen) << c.text;
    }
}

TEST_F(IppInfo, PdialStoresTheNumberForTheNextCall)
{
    send("PDIAL   5551234");
    ASSERT_NE(ch->pdial_number, nullptr);
    EXPECT_STREQ(ch->pdial_number, "5551234");
    // An empty number keeps the stored one, while the next message replaces it. Leading blanks are
    // not part of the number.
    send("PDIAL ");
    EXPECT_STREQ(ch->pdial_number, "5551234");
    send("PDIAL 77");
    EXPECT_STREQ(ch->pdial_number, "77");
}

TEST_F(IppInfo, ControlPipeCommands)
{
    send("SVRD");
    char netdown[] = "NETDOWN";
    process_ipin_info(netdown);
    EXPECT_EQ(raised, std::vector<std::string>{"UNPLUG|(null)"});
    EXPECT_EQ(ch->login, 0);
    EXPECT_EQ(cfg("STATUS_LINE0"), "DOWN");
    EXPECT_EQ(cfg("WD_TIMER"), "100");
    EXPECT_EQ(ch->lamp->period, LED_PERIOD_LOGGED_OUT);

    raised.clear();
    // NETDOWN has just left 100 here. Setting another value first proves that PLUG writes the 100
    // itself.
    setsyscfg("WD_TIMER", "1000");
    char plug[] = "PLUG";
    process_ipin_info(plug);
    EXPECT_EQ(raised, std::vector<std::string>{"PLUG|(null)"});
    EXPECT_EQ(cfg("WD_TIMER"), "100");

    raised.clear();
    for (const char *t : {"STATE", "STATEX", "at+csq", "nothing"}) {
        std::string s = t;
        process_ipin_info(s.data()); // logs or queues; never an event
    }
    EXPECT_TRUE(raised.empty());
}

// The mask has one star for each hidden character, quotes and commas included: "1234" with its
// quotes is six characters and gives six stars. A lone key is masked too, but "12" passes
// unchanged.
TEST(AtaLogText, SecretsAreMasked)
{
    struct Case {
        const char *in;
        const char *out;
    };
    const Case cases[] = {
        {"DTMF 5", "DTMF *"},
        {"DTMF #", "DTMF *"},
        {"5", "*"},
        {"#", "*"},
        {"AT+CPIN=1234", "AT+CPIN=****"},
        {"at+cpin=\"1234\"", "at+cpin=******"},
        {"AT+CPIN2=99", "AT+CPIN2=**"},
        {"AT+CLCK=\"SC\",1,\"0000\"", "AT+CLCK=*************"},
        {"AT+VTS=7", "AT+VTS=*"},
        {"AT+CSQ", "AT+CSQ"},
        {"rg1", "rg1"},
        {"12", "12"},
        {"DTMF", "DTMF"},
    };
    for (const Case &c : cases)
        EXPECT_EQ(ata_log_text(c.in), c.out) << c.in;
    EXPECT_EQ(ata_log_text(nullptr), "(null)");
}

// The rows build on each other: slot 0 accepts the same object twice and then refuses another.
// Valid indexes run from 0 to 7, and a null object is refused even for a free slot.
TEST(Coordinator, SlotsTakeOneObjectEach)
{
    coordinator_init();
    int a = 0, b = 0;
    struct Case {
        int index;
        void *object;
        int result;
    };
    const Case cases[] = {
        {0, &a, 0}, {0, &a, 0}, {0, &b, -1}, {7, &b, 7}, {8, &b, -1}, {-1, &b, -1}, {3, nullptr, -1},
    };
    for (const Case &c : cases)
        EXPECT_EQ(register_channel(c.index, 5, c.object), c.result) << c.index;
    EXPECT_EQ(get_channel_by_id(0), &a);
    EXPECT_EQ(get_channel_by_id(7), &b);
    EXPECT_EQ(get_channel_by_id(8), nullptr);
    EXPECT_EQ(get_channel_by_id(-1), nullptr);
    // Empties the slots again, so no pointer to the local a or b outlives this test.
    coordinator_init();
    EXPECT_EQ(get_channel_by_id(0), nullptr);
}

class Telport : public AtaTest {};

// The argument 4 is the default for an unset or empty value. Other values are read with an
// optional 0x prefix and clamped to 1 to 8, so "9" gives 8 and "-3" gives 1.
TEST_F(Telport, ChannelsOneToEight)
{
    struct Case {
        const char *value; // null: unset
        int channels;
    };
    const Case cases[] = {
        {nullptr, 4}, {"", 4}, {"0x2", 2}, {"8", 8}, {"9", 8}, {"0x7fffffff", 8},
        {"0", 1},     {"-3", 1}, {"1", 1},
    };
    for (const Case &c : cases) {
        // Removes the previous row's value; otherwise a row with null would not test a missing
        // key.
        syscfg_unset("TELPORT");
        if (c.value)
            setsyscfg("TELPORT", c.value);
        EXPECT_EQ(ata_telport(4), c.channels) << (c.value ? c.value : "(unset)");
    }
}

} // namespace
