// The GSM module on a pseudo-terminal at the root's /dev/ttyS0, with the
// board simulator's GPIO lines and the manual clock: what is written when,
// the power sequence and the watchdog, the report table, and the checks
// that keep outside text out of the AT dialogue.
#include "ata_env.h"
#include "boardsim_run.h"
#include "channel/fxo.h"
#include "device/gpio.h"
#include "core/datalist.h"
#include "group/group.h"
#include "gsm/gsm.h"

#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <filesystem>
#include <functional>
#include <poll.h>
#include <termios.h>
#include <unistd.h>

namespace {

struct stamped {
    int64_t ms;
    std::string text;
    bool operator==(const stamped &o) const { return ms == o.ms && text == o.text; }
};
std::ostream &operator<<(std::ostream &os, const stamped &s) { return os << s.ms << ":" << s.text; }

std::vector<stamped> events; // raised on the owner channel

int record(void *, const char *event, void *)
{
    events.push_back({appfw_now_ms(), event});
    return 0;
}

constexpr ata_binding owner_bindings[] = {
    {"GSMIncoming", record}, {"GSMDropCall", record}, {"GSMIdle", record},
    {"GSMInCalling", record}, {"GSMInUsed", record},  {nullptr, nullptr},
};
const ata_state owner_state = {"OWNER", owner_bindings};

class GsmModule : public AtaTest {
protected:
    static pid_t sim;
    int master = -1;
    fxo_channel *owner = nullptr;
    std::string rx;                  // bytes from the module port not yet cut
    std::vector<stamped> written;    // commands as the module received them

    static void SetUpTestSuite()
    {
        AtaTest::SetUpTestSuite();
        sim = boardsim_spawn(1);
        ASSERT_GT(sim, 0);
    }
    static void TearDownTestSuite() { boardsim_kill(sim); }

    void SetUp() override
    {
        AtaTest::SetUp();
        ASSERT_EQ(boardsim_command("clear"), "OK");
        ASSERT_GE(gpio_init(), 0);
        ASSERT_TRUE(open_port());
        events.clear();
        owner = static_cast<fxo_channel *>(std::calloc(1, sizeof(fxo_channel)));
        ASSERT_EQ(ata_state_machine_init(&owner->sm), 0);
        _ata_load_state(owner, "OWNER", &owner_state, 0, 1, nullptr);
    }

    void TearDown() override
    {
        gsm_destroy();
        std::free(owner->caller_number);
        std::free(owner);
        close_port();
        gpio_close();
        AtaTest::TearDown();
    }

    bool open_port()
    {
        master = posix_openpt(O_RDWR | O_NOCTTY | O_NONBLOCK);
        if (master < 0 || grantpt(master) < 0 || unlockpt(master) < 0)
            return false;
        std::filesystem::create_directories(root_path("/dev"));
        std::string link = root_path("/dev/ttyS0");
        unlink(link.c_str());
        return symlink(ptsname(master), link.c_str()) == 0;
    }

    void close_port()
    {
        if (master >= 0)
            close(master);
        master = -1;
        unlink(root_path("/dev/ttyS0").c_str());
    }

    void start(const char *status_line = nullptr)
    {
        if (status_line)
            setsyscfg("GSM_ST", status_line);
        ASSERT_NE(gsm_init(owner), nullptr);
        ASSERT_EQ(gsm_init(owner), gsm); // one module per process
    }

    // What the module port received since the last look, stamped now.
    void drain()
    {
        char buf[4096];
        ssize_t n;
        while ((n = read(master, buf, sizeof buf)) > 0)
            rx.append(buf, size_t(n));
        size_t nl;
        while ((nl = rx.find("\r\n")) != std::string::npos) {
            written.push_back({appfw_now_ms(), rx.substr(0, nl)});
            rx.erase(0, nl + 2);
        }
    }

    // Moves the clock on in 10 ms steps, noting every write.
    void advance(int64_t ms)
    {
        for (int64_t t = 0; t < ms; t += 10) {
            appfw_clock_advance(std::min<int64_t>(10, ms - t));
            drain();
        }
    }

    // The module says text; the serial callback takes it in.
    void say(const std::string &text)
    {
        ASSERT_EQ(write(master, text.data(), text.size()), ssize_t(text.size()));
        struct pollfd p = {tty_fd, POLLIN, 0};
        ASSERT_EQ(poll(&p, 1, 2000), 1);
        for (int i = 0; i < 5 && appfw_run_once(20) > 0;)
            ++i;
        drain();
    }

    std::vector<std::string> texts() const
    {
        std::vector<std::string> out;
        for (const stamped &s : written)
            out.push_back(s.text);
        return out;
    }

    // Stamp of the first write of text at or after from (-1: none).
    int64_t when(const std::string &text, int64_t from = 0) const
    {
        for (const stamped &s : written)
            if (s.text == text && s.ms >= from)
                return s.ms;
        return -1;
    }

    static int level(int line)
    {
        std::string a = boardsim_command("gpio " + std::to_string(line));
        size_t i = a.find("level=");
        return i == std::string::npos ? -1 : std::atoi(a.c_str() + i + 6);
    }

    static std::string cfg(const char *key)
    {
        const char *v = getsyscfg(key);
        return v ? v : "(none)";
    }

    // Starts, lets the power sequence run and registers.
    void start_registered()
    {
        start();
        advance(5000);
        say("\r\n+CREG: 0,1\r\n\r\nGTM900B\r\n");
        ASSERT_EQ(gsm_login, 1);
        ASSERT_EQ(ata_current_state(gsm), &gsm_idle_state);
    }
};
pid_t GsmModule::sim = -1;

TEST_F(GsmModule, StartUpQueriesTheModelAndPulsesThePowerKey)
{
    start();
    EXPECT_EQ(boardsim_command("gpiolog"), "OK 6=1 5=0"); // reset released, power key low
    EXPECT_STREQ(gsm_state_label(), "GSM INIT STATE");
    advance(5000);
    EXPECT_EQ(when("AT+CGMM"), 1000);
    // No answer: the key was pulsed to switch the module on.
    EXPECT_EQ(boardsim_command("gpiolog"), "OK 6=1 5=0 5=1 5=0");
    EXPECT_EQ(level(5), 0);
    EXPECT_STREQ(gsm_state_label(), "GSM IDLE STATE");
    say("\r\nGTM900B\r\n\r\nOK\r\n");
    EXPECT_EQ(cfg("GSM_MODEL"), "GTM900B");
}

// A module that answers the model query is on already: a pulse of its key
// would switch it off. The answer ends the power sequence; when it comes
// while the key is pressed, the key is let go at once.
TEST_F(GsmModule, AModuleThatAnswersIsNeverPulsed)
{
    struct Case {
        int64_t answer_at; // ms after the start
        const char *gpiolog;
    };
    const Case cases[] = {
        {1100, "OK 6=1 5=0"},
        {3500, "OK 6=1 5=0 5=1 5=0"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.answer_at);
        ASSERT_EQ(boardsim_command("clear"), "OK");
        written.clear();
        start();
        advance(c.answer_at);
        say("\r\nGTM900B rev.2 \r\n\r\nOK\r\n");
        EXPECT_STREQ(gsm_state_label(), "GSM IDLE STATE");
        EXPECT_EQ(level(5), 0);
        advance(8000);
        EXPECT_EQ(boardsim_command("gpiolog"), c.gpiolog);
        EXPECT_EQ(level(5), 0);
        EXPECT_STREQ(gsm_state_label(), "GSM IDLE STATE");
        // The model as the module sent it, less its line end.
        EXPECT_EQ(cfg("GSM_MODEL"), "GTM900B rev.2 ");
        gsm_destroy();
        syscfg_unset("GSM_MODEL");
    }
    // Another model is not the one recognised: the sequence runs on.
    ASSERT_EQ(boardsim_command("clear"), "OK");
    start();
    advance(1100);
    say("\r\nMC55i\r\n\r\nOK\r\n");
    EXPECT_STREQ(gsm_state_label(), "GSM INIT STATE");
    advance(4000);
    EXPECT_EQ(boardsim_command("gpiolog"), "OK 6=1 5=0 5=1 5=0");
    EXPECT_EQ(cfg("GSM_MODEL"), "(none)");
}

TEST_F(GsmModule, PowerPulseTiming)
{
    start();
    advance(2990);
    EXPECT_EQ(level(5), 0);
    advance(10);
    EXPECT_EQ(level(5), 1);
    advance(1990);
    EXPECT_EQ(level(5), 1);
    advance(10);
    EXPECT_EQ(level(5), 0);
}

TEST_F(GsmModule, EachCommandIsFollowedByItsPause)
{
    start();
    advance(1000); // AT+CGMM at 1000, then the default pause
    ASSERT_EQ(gsm_push_cmd("AT+A", 300), 0);
    ASSERT_EQ(gsm_push_cmd("AT+B", 2500), 0);
    ASSERT_EQ(gsm_push_cmd("AT+C\r\n", -1), 0); // its own line end is not doubled
    advance(5000);
    std::vector<stamped> want = {{1000, "AT+CGMM"}, {2000, "AT+A"}, {2300, "AT+B"},
                                 {4800, "AT+C"},    {5800, "AT+CREG?"}};
    EXPECT_EQ(written, want);
    // The information poll alternates, every 5 s.
    say("GTM900B\r\n");
    advance(10000);
    // (each on the next expiry of the send timer, 1 s apart while idle)
    EXPECT_EQ(when("AT+CSQ"), 10800);
    EXPECT_EQ(when("AT+CREG?", 6000), 15800);
}

TEST_F(GsmModule, SmsSetUpOncePerRegistrationAndAgainAfterAPowerCycle)
{
    start_registered();
    advance(5000); // the information timer at 10 s queues the set-up
    advance(30000);
    const std::vector<std::pair<const char *, int>> setup = {
        {"AT+CSQ", 10000},      {"AT+CMGF=1", 3000}, {"AT+CNMI=2,2,,1", 2000}, {"AT+CSQ", 1000},
        {"AT%NFI=0,-12,1", 1000}, {"AT+CLIP=1", 1000}, {"AT+CCFC=0,4", 5000},   {"AT+CSQ", 1000},
    };
    int64_t t = when("AT+CSQ", 10000);
    ASSERT_GE(t, 10000);
    for (auto &[text, pause] : setup) {
        EXPECT_EQ(when(text, t), t) << text;
        t += pause;
    }
    auto count = [&](const char *text) {
        return std::count_if(written.begin(), written.end(), [&](const stamped &s) { return s.text == text; });
    };
    EXPECT_EQ(count("AT+CMGF=1"), 1);
    say("+CREG: 0,1\r\n");
    advance(10000);
    EXPECT_EQ(count("AT+CMGF=1"), 1); // still registered: not again

    // A lost module: logged out, power cycled 1 s later, set-up again.
    emit_event_to_gsm("OnTimedOut", nullptr);
    EXPECT_EQ(cfg("GSM_STATUS"), "LOGOUT");
    EXPECT_EQ(gsm_login, 0);
    int64_t lost = appfw_now_ms();
    advance(990);
    EXPECT_EQ(level(5), 0);
    advance(10);
    EXPECT_EQ(level(5), 1);
    advance(2000);
    EXPECT_EQ(level(5), 0);
    say("+CREG: 0,5\r\n");
    advance(20000);
    EXPECT_EQ(count("AT+CMGF=1"), 2);
    EXPECT_GT(when("AT+CMGF=1", lost), lost);
}

TEST_F(GsmModule, CallControlGoesAheadOfTheSmsSetUp)
{
    start_registered();
    advance(5000);
    int64_t csq = when("AT+CSQ", 10000); // followed by a 10 s pause
    ASSERT_GE(csq, 10000);
    advance(200);
    ASSERT_EQ(gsm_dial("5551234"), 0);
    advance(12000);
    EXPECT_EQ(when("ATD5551234;"), csq + 1000);
    // The call-activity poll follows the dial ahead of the set-up too.
    EXPECT_EQ(when("AT+CPAS"), csq + 2000);
    // The set-up goes on after the pause it was given (and the default pause
    // of a poll written meanwhile).
    EXPECT_GE(when("AT+CMGF=1"), csq + 10000);
    EXPECT_LE(when("AT+CMGF=1"), csq + 11000);
    EXPECT_EQ(gsm_call_direction(), GSM_CALL_OUTGOING);
}

TEST_F(GsmModule, ModelQueriesDoNotPileUpWhileTheModuleIsSilent)
{
    start();
    advance(5000);
    // A module of another model (or none at all): every heartbeat wants the
    // model, while a long pause holds the queue.
    ASSERT_EQ(gsm_push_cmd("AT+SLOW", 30000), 0);
    advance(35000);
    int cgmm = 0;
    for (const gsm_cmd &c : gsm->queue.cmds)
        cgmm += c.text == "AT+CGMM";
    EXPECT_EQ(cgmm, 1);
    EXPECT_EQ(cfg("GSM_MODEL"), "(none)");
}

TEST_F(GsmModule, SilentModuleIsPowerCycledByTheWatchdog)
{
    start("7");
    EXPECT_EQ(heart_beat_enable, 1);
    std::string irq = boardsim_command("irqcfg");
    EXPECT_NE(irq.find("mask=0x80 edge=1 debounce=10"), std::string::npos) << irq;
    advance(5000);
    // Heartbeats by interrupt keep it idle.
    for (int i = 0; i < 3; ++i) {
        advance(15000);
        ASSERT_EQ(boardsim_command("irq 7 1"), "OK sent=1");
        struct pollfd p = {gpio_fd(), POLLIN, 0};
        ASSERT_EQ(poll(&p, 1, 2000), 1);
        appfw_run_once(20);
    }
    EXPECT_STREQ(gsm_state_label(), "GSM IDLE STATE");
    EXPECT_EQ(level(5), 0);
    // +CSQ and +CPAS count as heartbeats too.
    advance(15000);
    say("+CSQ: 9,99\r\n");
    advance(15000);
    say("+CPAS: 0\r\n");
    EXPECT_STREQ(gsm_state_label(), "GSM IDLE STATE");
    // Then nothing for 20 s.
    int64_t last = appfw_now_ms();
    advance(19990);
    EXPECT_STREQ(gsm_state_label(), "GSM IDLE STATE");
    advance(10);
    EXPECT_EQ(cfg("GSM_STATUS"), "LOGOUT");
    advance(1000);
    EXPECT_EQ(level(5), 1);
    advance(2000);
    EXPECT_EQ(level(5), 0);
    EXPECT_EQ(appfw_now_ms() - last, 23000);
}

TEST_F(GsmModule, ReportTable)
{
    start_registered();
    struct Case {
        const char *line;
        int login;
        const char *status;
        const char *signal;
        const char *event;
    };
    const Case cases[] = {
        {"+CREG: 0,5\r", 1, "LOGIN", nullptr, nullptr},
        {"+CREG: 0,2\r", 0, "LOGOUT", nullptr, nullptr},
        {"+CREG: 1\r", 0, "LOGOUT", nullptr, nullptr}, // no comma: unchanged
        {"+creg: 0,1\r", 1, "LOGIN", nullptr, nullptr},
        {"+CSQ: 18,99\r", 1, "LOGIN", " 18", nullptr},
        {"+CSQ: 5\r", 1, "LOGIN", " 18", nullptr},     // no comma: unchanged
        {"+CPAS: 0\r", 1, "LOGIN", " 18", "GSMIdle"},
        {"+CPAS: 3\r", 1, "LOGIN", " 18", "GSMInUsed"},
        {"+CPAS: 4\r", 1, "LOGIN", " 18", "GSMInCalling"},
        {"+CPAS\r", 1, "LOGIN", " 18", nullptr},
        {"NO CARRIER\r", 1, "LOGIN", " 18", "GSMDropCall"},
        {"BUSY\r", 1, "LOGIN", " 18", "GSMDropCall"},
        {"NO ANSWER\r", 1, "LOGIN", " 18", "GSMDropCall"},
        {"OK\r", 1, "LOGIN", " 18", nullptr},
    };
    for (const Case &c : cases) {
        events.clear();
        say(std::string(c.line) + "\n");
        EXPECT_EQ(gsm_login, c.login) << c.line;
        EXPECT_EQ(cfg("GSM_STATUS"), c.status) << c.line;
        if (c.signal) {
            EXPECT_EQ(cfg("GSM_SIGNAL"), c.signal) << c.line;
        }
        if (c.event) {
            ASSERT_EQ(events.size(), 1u) << c.line;
            EXPECT_EQ(events[0].text, c.event) << c.line;
        } else {
            EXPECT_TRUE(events.empty()) << c.line;
        }
    }
}

TEST_F(GsmModule, RingsReachTheChannelAfterTheCallerNumber)
{
    start_registered();
    events.clear();
    int64_t t0 = appfw_now_ms();
    say("\r\nRING\r\n");
    say("\r\n+CLIP: \"+4930123\",145,,,,0\r\n");
    advance(3000);
    say("\r\nRING\r\n\r\n+CLIP: \"+4930123\",145,,,,0\r\n");
    advance(1000);
    std::vector<stamped> want = {{t0 + 200, "GSMIncoming"}, {t0 + 3200, "GSMIncoming"}};
    EXPECT_EQ(events, want);
    ASSERT_NE(owner->caller_number, nullptr);
    EXPECT_STREQ(owner->caller_number, "+4930123");
    EXPECT_STREQ(gsm_state_label(), "GSM PRE IN CALL STATE");
    EXPECT_EQ(gsm_call_direction(), GSM_CALL_INCOMING);

    ASSERT_EQ(gsm_answer_call(), 0);
    advance(1000);
    EXPECT_GE(when("ATA"), 0);
    EXPECT_STREQ(gsm_state_label(), "GSM IN CALL STATE");
    // A ring during the call is another call: no new incoming call.
    events.clear();
    say("\r\nRING\r\n\r\n+CLIP: \"+4930999\",145\r\n");
    advance(500);
    EXPECT_TRUE(events.empty());
    ASSERT_EQ(gsm_hang_up(), 0);
    advance(1000);
    EXPECT_GE(when("ATH"), 0);
    EXPECT_EQ(gsm_call_direction(), GSM_CALL_NONE);
}

// A call that ends within the ring delay never reaches the channel: the
// delay stops with the call, whichever side ends it.
TEST_F(GsmModule, ACallEndedWithinTheRingDelayIsNoCall)
{
    start_registered();
    struct Case {
        const char *name;
        bool ringing_before; // a ring came earlier: the channel has the call
        std::function<void()> end;
        std::vector<std::string> events;
    };
    const Case cases[] = {
        {"NO CARRIER", false, [&] { say("\r\nNO CARRIER\r\n"); }, {"GSMDropCall"}},
        {"BUSY", false, [&] { say("\r\nBUSY\r\n"); }, {"GSMDropCall"}},
        {"rejected by the channel", true, [&] { ASSERT_EQ(gsm_hang_up(), 0); }, {}},
        {"given up by the channel", true, [&] { emit_event_to_gsm("GSMOutCall", nullptr); }, {}},
        {"NO CARRIER after rings", true, [&] { say("\r\nNO CARRIER\r\n"); }, {"GSMDropCall"}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        if (c.ringing_before) {
            say("\r\nRING\r\n");
            advance(3000);
            ASSERT_STREQ(gsm_state_label(), "GSM PRE IN CALL STATE");
        }
        events.clear();
        say("\r\nRING\r\n");
        advance(50);
        c.end();
        advance(1000);
        std::vector<std::string> got;
        for (const stamped &e : events)
            got.push_back(e.text);
        EXPECT_EQ(got, c.events);
        EXPECT_STREQ(gsm_state_label(), "GSM IDLE STATE");
        EXPECT_EQ(gsm_call_direction(), GSM_CALL_NONE);
    }
}

// The module's word that the call is gone ends the channel's call: ATA or
// ATD answered ERROR, or +CPAS telling that nothing is going on while the
// module carries a call. No ATH follows: there is no call to hang up.
TEST_F(GsmModule, ACallWhoseGsmSideIsGoneEndsOnTheChannel)
{
    start_registered();
    advance(40000); // past the SMS set-up
    struct Case {
        const char *name;
        std::function<void()> call;
        const char *cmd;   // the command answered
        const char *reply;
        bool ends;
        std::vector<std::string> events; // when it ends
    };
    auto incoming = [&] {
        say("\r\nRING\r\n");
        advance(300);
        ASSERT_EQ(gsm_answer_call(), 0);
    };
    auto outgoing = [&] { ASSERT_EQ(gsm_dial("5551234"), 0); };
    const Case cases[] = {
        {"ATA refused", incoming, "ATA", "ERROR", true, {"GSMDropCall"}},
        {"ATA refused, extended", incoming, "ATA", "+CME ERROR: 3", true, {"GSMDropCall"}},
        {"ATD refused", outgoing, "ATD5551234;", "ERROR", true, {"GSMDropCall"}},
        {"no activity during an answered call", incoming, "AT+CPAS", "+CPAS: 0", true,
         {"GSMDropCall", "GSMIdle"}},
        {"no activity during a dialled call", outgoing, "AT+CPAS", "+CPAS: 0", true, {"GSMDropCall", "GSMIdle"}},
        {"ringing far end", outgoing, "AT+CPAS", "+CPAS: 3", false, {}},
        {"a key refused", outgoing, "AT+VTS=1", "ERROR", false, {}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        written.clear();
        c.call();
        if (std::string(c.cmd) == "AT+VTS=1") {
            ASSERT_EQ(gsm_send_dtmf('1'), 0);
        }
        for (int i = 0; i < 40 && when(c.cmd) < 0; ++i)
            advance(100);
        ASSERT_GE(when(c.cmd), 0);
        events.clear();
        say(std::string("\r\n") + c.reply + "\r\n");
        std::vector<std::string> got;
        for (const stamped &e : events)
            got.push_back(e.text);
        if (c.ends) {
            EXPECT_EQ(got, c.events);
            EXPECT_STREQ(gsm_state_label(), "GSM IDLE STATE");
            EXPECT_EQ(gsm_call_direction(), GSM_CALL_NONE);
            written.clear();
            advance(4000);
            EXPECT_EQ(when("ATH"), -1);
            EXPECT_EQ(when("AT+CPAS"), -1); // the activity poll stopped
        } else {
            EXPECT_NE(std::string(gsm_state_label()), "GSM IDLE STATE");
            EXPECT_EQ(std::count(got.begin(), got.end(), "GSMDropCall"), 0);
            ASSERT_EQ(gsm_hang_up(), 0);
            advance(1500);
        }
    }
    // An error answer outside a call changes nothing.
    events.clear();
    ASSERT_EQ(gsm_push_cmd("AT+CSQ", -1), 0);
    advance(1500);
    say("\r\nERROR\r\n");
    EXPECT_TRUE(events.empty());
    EXPECT_STREQ(gsm_state_label(), "GSM IDLE STATE");
}

// A poll answered before the call's dial was written (a poll an earlier
// offer left in the queue) does not end the call being dialled.
TEST_F(GsmModule, AnActivityAnswerBeforeTheDialLeavesTheCall)
{
    start_registered();
    advance(40000); // past the SMS set-up
    ASSERT_EQ(gsm_dial("5551234"), 0);
    ASSERT_TRUE(gsm_queue_has(&gsm->queue, "ATD5551234;"));
    events.clear();
    say("\r\n+CPAS: 0\r\n");
    for (const stamped &e : events)
        EXPECT_NE(e.text, "GSMDropCall");
    EXPECT_STREQ(gsm_state_label(), "GSM IN CALL STATE");
    ASSERT_EQ(gsm_hang_up(), 0);
    advance(1500);
}

// A ring while a call is up is ignored as a call, but it still tells that
// the module forwards nothing: the group's forwarding marks are cleared.
TEST_F(GsmModule, ARingDuringACallClearsTheGroupsForwardingMarks)
{
    group_server server{};
    server.fd = -1;
    server.clients = create_datalist();
    auto *e = new group_entry{};
    e->number = "5550001";
    e->forward_mark = 1;
    ASSERT_EQ(datalist_append(server.clients, e), 0);
    svr = &server;
    start_registered();
    ASSERT_EQ(gsm_dial("5551234"), 0);
    advance(1500);
    events.clear();
    say("\r\nRING\r\n");
    advance(500);
    EXPECT_TRUE(events.empty());
    EXPECT_STREQ(gsm_state_label(), "GSM IN CALL STATE");
    EXPECT_EQ(e->forward_mark, 0);
    svr = nullptr;
    delete e;
    datalist_free(server.clients);
}

TEST_F(GsmModule, CallerNumbersAreChecked)
{
    start_registered();
    const char *bad[] = {"+49;ATH", "12<sip:x>", "12,ATH", "", "123456789012345678901234567890123"};
    for (const char *b : bad) {
        say("RING\r\n+CLIP: \"" + std::string(b) + "\",145\r\n");
        EXPECT_EQ(owner->caller_number, nullptr) << b;
    }
    say("RING\r\n+CLIP: \"*31#+1\",145\r\n");
    EXPECT_EQ(owner->caller_number, nullptr);
    say("RING\r\n+CLIP: \"*31#1\",145\r\n");
    ASSERT_NE(owner->caller_number, nullptr);
    EXPECT_STREQ(owner->caller_number, "*31#1");
}

TEST_F(GsmModule, RingsAreIgnoredWhenIncomingCallsAreOff)
{
    setsyscfg("L1_DISABLE_IN", "1");
    start_registered();
    events.clear();
    say("RING\r\n+CLIP: \"5551234\",145\r\n");
    advance(500);
    EXPECT_TRUE(events.empty());
    EXPECT_STREQ(gsm_state_label(), "GSM IDLE STATE");
}

TEST_F(GsmModule, TheLineAfterAnSmsHeaderIsOnlyText)
{
    start_registered();
    say("\r\n+CMT: \"+4930555\",,\"26/12/25,12:00:00+00\"\r\n");
    ASSERT_NE(p_num, nullptr);
    EXPECT_STREQ(p_num, "\"+4930555\"");
    say("hello\r\n");
    events.clear();
    for (const char *text : {"RING\r\n", "NO CARRIER\r\n", "+CREG: 0,0\r\n"}) {
        say("+CMT: \"+4930555\",,\"26/12/25,12:00:00+00\"\r\n");
        say(text);
    }
    advance(500);
    EXPECT_TRUE(events.empty());
    EXPECT_EQ(gsm_login, 1);
    EXPECT_STREQ(gsm_state_label(), "GSM IDLE STATE");
    // The line after the text is a report again.
    say("RING\r\n");
    advance(300);
    ASSERT_EQ(events.size(), 1u);
    EXPECT_EQ(events[0].text, "GSMIncoming");
}

TEST_F(GsmModule, AnOutgoingCallIsNeverAnswered)
{
    start_registered();
    ASSERT_EQ(gsm_dial("+4930123"), 0);
    EXPECT_EQ(gsm_answer_call(), -1);
    EXPECT_EQ(emit_event_to_gsm("GSMAnswer", nullptr), -1);
    auto polls = [&] {
        return std::count_if(written.begin(), written.end(), [](auto &s) { return s.text == "AT+CPAS"; });
    };
    advance(3100);
    EXPECT_GE(when("ATD+4930123;"), 0);
    EXPECT_EQ(polls(), 2); // every 1.5 s
    say("+CPAS: 4\r\n");
    EXPECT_EQ(gsm_answer_call(), -1);
    // +CPAS: 4 stopped the call-activity poll.
    advance(6000);
    EXPECT_EQ(when("ATA"), -1);
    EXPECT_EQ(polls(), 2);
    // The far end hangs up: the channel hears of it with the module idle
    // already, so its own end of the call writes no ATH (which would hang up
    // a call ringing next).
    events.clear();
    say("NO CARRIER\r\n");
    ASSERT_EQ(events.size(), 1u);
    EXPECT_EQ(events[0].text, "GSMDropCall");
    EXPECT_STREQ(gsm_state_label(), "GSM IDLE STATE");
    EXPECT_EQ(emit_event_to_gsm("GSMOutCall", nullptr), -1);
    say("RING\r\n");
    advance(3000);
    EXPECT_EQ(when("ATH"), -1);
    EXPECT_STREQ(gsm_state_label(), "GSM PRE IN CALL STATE");
}

TEST_F(GsmModule, OutsideTextNeverChainsCommands)
{
    start_registered();
    advance(40000); // past the SMS set-up
    written.clear();
    events.clear();
    // A dial refused: nothing queued, the channel's call ends on the next pass.
    EXPECT_EQ(gsm_dial("123;+CCFC=0,3,\"999\""), -1);
    EXPECT_TRUE(events.empty());
    appfw_run_once(0);
    ASSERT_EQ(events.size(), 1u);
    EXPECT_EQ(events[0].text, "GSMDropCall");
    EXPECT_STREQ(gsm_state_label(), "GSM IDLE STATE");
    EXPECT_EQ(emit_event_to_gsm("GSMDial", const_cast<char *>("1\r\nATH")), -1);
    EXPECT_EQ(gsm_send_dtmf('E'), -1);
    EXPECT_EQ(gsm_send_dtmf(';'), -1);
    EXPECT_EQ(gsm_push_cmd("AT+CSQ\rAT+CCFC=0,3,\"1\"", -1), -1);
    EXPECT_EQ(gsm_push_cmd("AT\x1b", -1), -1);
    EXPECT_EQ(gsm_push_cmd(std::string(GSM_WRITE_MAX + 1, 'A').c_str(), -1), -1);
    // SMS: a bad number or text queues nothing at all.
    EXPECT_EQ(gsm_push_sms("+49;H", "hi", 1), -1);
    EXPECT_EQ(gsm_push_sms("+4930", "hi\x1a" "AT+CCFC=0,3,\"1\"", 1), -1);
    EXPECT_EQ(gsm_push_sms("+4930", std::string(GSM_SMS_MAX + 1, 'x').c_str(), 1), -1);
    EXPECT_EQ(gsm_queue_size(&gsm->queue), 0);
    advance(3000);
    for (auto &s : written)
        EXPECT_TRUE(s.text == "AT+CREG?" || s.text == "AT+CSQ") << s.text;

    // The longest text goes out whole, its Ctrl-Z with it; numbers that carry
    // their quotes keep them once.
    std::string text(GSM_SMS_MAX, 'x');
    text[10] = '\n';
    ASSERT_EQ(gsm_push_sms("+4930", text.c_str(), 1), 0);
    ASSERT_EQ(gsm_push_sms("\"+4931\"", "b", 0), 0);
    ASSERT_EQ(gsm_push_sms("4932", "c", 0), 0);
    advance(15000);
    std::vector<std::string> sms;
    for (auto &s : written)
        if (s.text.compare(0, 7, "AT+CMGS") == 0 || s.text.back() == '\x1a')
            sms.push_back(s.text);
    EXPECT_EQ(sms, (std::vector<std::string>{"AT+CMGS=\"+4930\"", text + "\x1a", "AT+CMGS=\"+4931\"", "b\x1a",
                                             "AT+CMGS=4932", "c\x1a"}));
    for (auto &s : written)
        EXPECT_EQ(s.text.find("999"), std::string::npos) << s.text;
}

TEST_F(GsmModule, AHungUpPortIsClosedAndOpenedAgain)
{
    start_registered();
    ASSERT_GE(tty_fd, 0);
    close_port(); // the module's end goes away
    struct pollfd p = {tty_fd, POLLIN, 0};
    ASSERT_EQ(poll(&p, 1, 2000), 1);
    appfw_run_once(0);
    EXPECT_EQ(tty_fd, -1);
    // Nothing left that is ready for ever.
    EXPECT_EQ(appfw_run_once(0), 0);
    EXPECT_EQ(appfw_run_once(0), 0);
    // The module comes back on a new port.
    ASSERT_TRUE(open_port());
    advance(1000);
    ASSERT_GE(tty_fd, 0);
    rx.clear();
    written.clear();
    ASSERT_EQ(gsm_push_cmd("AT+CSQ", -1), 0);
    advance(3000);
    EXPECT_GE(when("AT+CSQ"), 0);
    say("+CREG: 0,0\r\n");
    EXPECT_EQ(gsm_login, 0);
}

TEST_F(GsmModule, NothingToReadIsNoErrorButARealErrorClosesThePort)
{
    start_registered();
    int port = tty_fd;
    ASSERT_GE(port, 0);
    // Readable by the loop's word, nothing there after all (EAGAIN).
    EXPECT_EQ(tty_callback(owner, APPFW_FD_READ, port), 0);
    EXPECT_EQ(tty_fd, port);
    // A real read error: the port is closed and looked for again.
    int p[2];
    ASSERT_EQ(pipe(p), 0);
    EXPECT_EQ(tty_callback(owner, APPFW_FD_READ, p[1]), -1); // EBADF: the write end
    close(p[0]);
    close(p[1]);
    EXPECT_EQ(tty_fd, -1);
    advance(1000);
    ASSERT_GE(tty_fd, 0);
    say("+CREG: 0,2\r\n");
    EXPECT_EQ(gsm_login, 0);
}

TEST_F(GsmModule, KeysFasterThanTheModuleTakesThemStayBounded)
{
    start_registered();
    ASSERT_EQ(gsm_dial("5551234"), 0);
    int taken = 0;
    for (int i = 0; i < 1000; ++i)
        taken += gsm_send_dtmf('1') == 0;
    EXPECT_LE(taken, GSM_QUEUE_MAX);
    EXPECT_LE(gsm_queue_size(&gsm->queue), GSM_QUEUE_MAX);
    EXPECT_EQ(gsm_push_sms("+4930", "x", 1), -1);
    // The end of the call still gets through; the keys for it go.
    advance(3000);
    ASSERT_EQ(gsm_hang_up(), 0);
    EXPECT_FALSE(gsm_queue_has(&gsm->queue, "AT+VTS=1"));
    EXPECT_TRUE(gsm_queue_has(&gsm->queue, "ATH"));
    advance(3000);
    EXPECT_GE(when("ATH"), 0);
}

TEST_F(GsmModule, APortThatIsNotThereYetIsFoundLater)
{
    close_port();
    start();
    EXPECT_EQ(tty_fd, -1);
    advance(1000); // AT+CGMM is dropped
    advance(1000);
    EXPECT_EQ(tty_fd, -1);
    ASSERT_TRUE(open_port());
    advance(1000);
    ASSERT_GE(tty_fd, 0);
    advance(2000);
    say("+CREG: 0,1\r\n");
    EXPECT_EQ(gsm_login, 1);
}

} // namespace
