// The agent's side of the controller link on real sockets: opening, the
// message texts of each dialect, peer text kept on one line, the words the
// controller sends, and who may send them.
#include "common/loopback.h"
#include "line/call.h"
#include "line/line_search.h"
#include "line/line_table.h"
#include "link/ui_build.h"
#include "link/ui_text.h"
#include "line_world.h"
#include "sip/alias.h"
#include "sip/contact.h"
#include "sip/sipmsg.h"

#include <osip2/osip_dialog.h>
#include <osipparser2/osip_message.h>

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <utility>

namespace {

using line_test::LineWorld;
using line_test::unix_peer;
using strings = std::vector<std::string>;

// ---- a table set that records every event it is given ----

std::vector<int> events;

template <int E> int record(line *)
{
    events.push_back(E);
    return 0;
}

template <size_t... E> constexpr auto recorder_ops(std::index_sequence<E...>)
{
    return std::array<line_op, sizeof...(E) + 1>{
        line_op{static_cast<int32_t>(E), record<static_cast<int>(E)>, LS_IDLE}..., LINE_OPS_END};
}

constexpr auto all_events = recorder_ops(std::make_index_sequence<LINE_EVENT_COUNT>{});
constexpr line_state_entry_t recorder_entries[] = {{LS_IDLE, all_events.data()}, {0, nullptr}};
constexpr line_state_handle_t recorder = {recorder_entries, nullptr};


class Link : public LineWorld {
protected:
    line *l = nullptr;
    void SetUp() override
    {
        LineWorld::SetUp();
        events.clear();
        l = add_line();
        l->line_state = LS_IDLE;
    }
};

TEST_F(Link, OpeningMessageOfEachDialect)
{
    struct {
        int dialect;
        strings opening;
    } cases[] = {
        {0, {"RSIP"}},
        {1, {}},
        {2, {std::string("STATE CCP/1.0\nphone-state: START-IN-PROGRESS\n") + '\0'}},
    };
    for (auto &c : cases) {
        gi_old_ui = c.dialect;
        line *x = add_line();
        unix_peer &ctl = link(x, true);
        EXPECT_EQ(ctl.take(), c.opening) << c.dialect;
        EXPECT_EQ(x->ui_link, UI_LINK_UNIX);
    }
}

TEST_F(Link, OwnSocketFileIsPrivateAndReplaced)
{
    std::string own = dir / "cli1";
    { unix_peer stale(own); } // leaves nothing; now a plain file in the way
    FILE *f = std::fopen(own.c_str(), "w");
    ASSERT_NE(f, nullptr);
    std::fclose(f);
    chmod(own.c_str(), 0666);
    link(l);
    struct stat st {};
    ASSERT_EQ(stat(own.c_str(), &st), 0);
    EXPECT_TRUE(S_ISSOCK(st.st_mode));
    EXPECT_EQ(st.st_mode & 0777, 0600u);
}

TEST_F(Link, MessagesAreQueuedInOrderWithTheirNul)
{
    unix_peer &ctl = link(l);
    line_ui_cmd(l, "ss");
    line_ui_cmd(l, "dl");
    line_ui_printf(l, "rg%d", 3);
    for (int i = 0; i < 8; ++i)
        ksock_run(&a.sockets, 0);
    EXPECT_EQ(ctl.take(), (strings{std::string("ss") + '\0', std::string("dl") + '\0',
                                   std::string("rg3") + '\0'}));
}

TEST_F(Link, WithoutLinkMessagesAreDropped)
{
    l->ui_path = dir / "no-such-dir/ctl";
    l->ui_cli_path = dir / "no-such-dir/cli";
    EXPECT_EQ(line_connect_ui(l, &a.sockets), -1);
    EXPECT_EQ(l->ui_link, UI_LINK_NONE);
    EXPECT_EQ(line_ui_cmd(l, "ss"), -1);
    std::string too_long = dir / std::string(200, 'p');
    EXPECT_EQ(create_ui_socket("/tmp/ctl", SOCK_DGRAM, too_long.c_str()), -1);
    EXPECT_EQ(create_ui_socket("", SOCK_DGRAM, (dir / "x").c_str()), -1);
}

TEST_F(Link, ControllerNotThereYet)
{
    // Sends fail and are dropped; later ones are still tried.
    l->ui_path = dir / "ctl1";
    l->ui_cli_path = dir / "cli1";
    ASSERT_EQ(line_connect_ui(l, &a.sockets), 0);
    line_ui_cmd(l, "lost");
    for (int i = 0; i < 4; ++i)
        ksock_run(&a.sockets, 0);
    unix_peer ctl(dir / "ctl1");
    line_ui_cmd(l, "idle");
    for (int i = 0; i < 4; ++i)
        ksock_run(&a.sockets, 0);
    EXPECT_EQ(ctl.take(), strings{std::string("idle") + '\0'});
}

// ---- message texts ----

TEST(LinkBuilders, StateReportDialect)
{
    char buf[UI_CCP_MAX];
    build_ccp_message(buf, sizeof buf, "INFO", "x: 1");
    EXPECT_STREQ(buf, "INFO CCP/1.0\nx: 1\n");
    build_state_message(buf, sizeof buf, "RINGING", "nunmber: 1\nname: A\n");
    EXPECT_STREQ(buf, "STATE CCP/1.0\nphone-state: RINGING\nnunmber: 1\nname: A\n\n\n");
    build_cdr(buf, sizeof buf, "OUT", "200", "Bob", 1700000000L, 42L);
    EXPECT_STREQ(buf, "INFO CCP/1.0\ninfo-type: CDR\ndirection: OUT\nnumber: 200\nname: Bob\n"
                      "start: 1700000000\nduration: 42\n\n");
    build_register_state(buf, sizeof buf, "LOGIN");
    EXPECT_STREQ(buf, "INFO CCP/1.0\ninfo-type: REGISTER\nstate: LOGIN\n\n");
    // Never more than 511 characters.
    std::string big(2000, 'i');
    EXPECT_EQ(build_state_message(buf, sizeof buf, "IDLE", big.c_str()), 511);
    EXPECT_EQ(std::strlen(buf), 511u);
    // Peer text in a call record stays on its line.
    build_cdr(buf, sizeof buf, "IN", "1\nphone-state: IDLE", "Eve\r\n", 0, 0);
    EXPECT_STREQ(buf, "INFO CCP/1.0\ninfo-type: CDR\ndirection: IN\nnumber: 1 phone-state: IDLE\n"
                      "name: Eve  \nstart: 0\nduration: 0\n\n");
}

TEST_F(Link, DefaultCallRecord)
{
    globals_reset();
    EXPECT_STREQ(build_cdr_1(l, "O", "200", "Bob", 1700000000L, 42L),
                 "CDR O 200 \"Bob\" 1700000000 42");
    alias acc;
    alias_init(&acc, &g.hdr);
    acc.id = 2;
    l->line_alias = &acc;
    gi_mul_svr = 1;
    EXPECT_STREQ(build_cdr_1(l, "I", "200", "Bob", 5, 6), "CDR I #1200 \"Bob\" 5 6");
    l->line_alias = nullptr;
    EXPECT_STREQ(build_cdr_1(l, "I", "200", "Bob", 5, 6), "CDR I 200 \"Bob\" 5 6");
    alias_destroy(&acc);
}

TEST_F(Link, CallRecordOfEachDialect)
{
    struct {
        int dialect;
        const char *dir;
        strings want;
    } cases[] = {
        {0, "I", {"CDR I 300 \"Ann\" 10 20"}},
        {0, "O", {"CDR O 300 \"Ann\" 10 20"}},
        {2, "I", {"INFO CCP/1.0\ninfo-type: CDR\ndirection: IN\nnumber: 300\nname: Ann\nstart: "
                  "10\nduration: 20\n\n"}},
        {2, "O", {"INFO CCP/1.0\ninfo-type: CDR\ndirection: OUT\nnumber: 300\nname: Ann\nstart: "
                  "10\nduration: 20\n\n"}},
        {1, "I", {}},
    };
    for (auto &c : cases) {
        gi_old_ui = c.dialect;
        line *x = add_line();
        unix_peer &ctl = link(x);
        x->current_call = line_test::call_with_remote(x, "\"Ann\" <sip:300@h>");
        line_send_call_record(x, c.dir, 10, 20);
        EXPECT_EQ(sent(ctl), c.want) << c.dialect << c.dir;
    }
}

TEST_F(Link, PendingDisplay)
{
    struct {
        int dialect, mul_svr, mul_num;
        bool pending, waiting, with_alias;
        strings want;
        const char *state_text;
    } cases[] = {
        {0, 0, 0, false, false, false, {"SCRI", "LED:OFF"}, ""},
        {0, 0, 0, true, false, false, {"SCRI 400 pending", "LED:ON"}, ""},
        {0, 1, 0, false, false, false, {"LINEX NOPEND"}, ""},
        {0, 1, 0, true, true, true, {"LINE2 INCOMING 400"}, ""},
        {0, 1, 0, true, false, true, {"LINE2 PENDING 400"}, ""},
        {0, 1, 0, true, false, false, {"LINE1 PENDING P2P"}, ""},
        {0, 0, 1, true, true, false, {"LINE1 INCOMING P2P"}, ""},
        {2, 0, 0, true, false, false, {}, "pending: 400\n"},
        {2, 0, 0, false, false, false, {}, "pending: \n"},
        {1, 0, 0, true, false, false, {}, ""},
    };
    alias acc;
    alias_init(&acc, &g.hdr);
    acc.id = 3;
    for (auto &c : cases) {
        globals_reset();
        gi_old_ui = c.dialect;
        gi_mul_svr = c.mul_svr;
        gi_mul_num = c.mul_num;
        line *x = add_line();
        unix_peer &ctl = link(x);
        if (c.pending) {
            call *p = line_test::call_with_remote(x, "<sip:400@h>");
            p->hold_state = c.waiting ? CALL_WAITING : CALL_HELD;
            p->call_alias = c.with_alias ? &acc : nullptr;
            klist_push_back(&x->pending_calls, p);
        }
        line_show_pending_call(x);
        EXPECT_EQ(sent(ctl), c.want) << &c - cases;
        EXPECT_STREQ(x->state_text, c.state_text) << &c - cases;
        if (call *p = static_cast<call *>(klist_first(&x->pending_calls)))
            p->call_alias = nullptr;
    }
    alias_destroy(&acc);
}

TEST_F(Link, UsedReportOnlyInMultiAccountModes)
{
    unix_peer &ctl = link(l);
    alias acc;
    alias_init(&acc, &g.hdr);
    acc.id = 4;
    contact ct;
    contact_init(&ct, &acc.hdr);
    ct.index = 1;
    l->current_call = line_test::call_with_remote(l, "<sip:500@h>");
    l->current_call->call_alias = &acc;
    l->current_call->call_contact = &ct;
    report_used_alias_state(l, "USED", "500");
    EXPECT_TRUE(sent(ctl).empty());
    gi_mul_svr = 1;
    report_used_alias_state(l, "USED", "500");
    EXPECT_EQ(sent(ctl), strings{"LINE3 USED 500"});
    gi_mul_svr = 0;
    gi_mul_num = 1;
    report_used_alias_state(l, "USED", "500\nhd");
    EXPECT_EQ(sent(ctl), strings{"LINE2 USED 500 hd"});
    l->current_call->call_contact = nullptr;
    report_used_alias_state(l, "USED", "500");
    EXPECT_TRUE(sent(ctl).empty());
    l->current_call->call_alias = nullptr;
    contact_destroy(&ct);
    alias_destroy(&acc);
}

TEST_F(Link, PeerTextNeverAddsALine)
{
    // A From whose user and display name carry line breaks (escaped in the
    // URI, raw in the name): the controller would take each line as a
    // command of its own.
    unix_peer &ctl = link(l);
    l->current_call = line_test::call_with_remote(l, "\"Eve\r\nhd\" <sip:123%0D%0Ahd%00x@example.net>");
    std::string user = line_get_user_name(l);
    EXPECT_NE(user.find_first_of("\r\n"), std::string::npos) << "the URI was not unescaped";
    line_ui_printf(l, "ci(%s,%s)", line_get_user_name(l), line_get_display_name(l));
    line_ui_printf(l, "fw%s", line_get_user_name(l));
    line_ui_printf(l, "callstate %s,%s,%ld", line_get_user_name(l), line_get_display_name(l), 0L);
    for (int i = 0; i < 8; ++i)
        ksock_run(&a.sockets, 0);
    strings got = ctl.take();
    ASSERT_EQ(got.size(), 3u);
    for (const std::string &d : got) {
        std::string t = line_test::text_of(d);
        EXPECT_EQ(t.find_first_of(std::string("\r\n\0", 3)), std::string::npos) << t;
        for (char ch : t)
            EXPECT_GE(static_cast<unsigned char>(ch), 0x20) << t;
    }
    EXPECT_EQ(line_test::text_of(got[0]).substr(0, 3), "ci(");
}

// Through the va_list form, so that the compiler does not judge the null.
void ui_vformat_test(char *out, size_t size, const char *fmt, ...)
{
    va_list ap;
    va_start(ap, fmt);
    ui_vformat(out, size, fmt, ap);
    va_end(ap);
}

TEST(LinkFormat, ConversionsAndCleaning)
{
    char out[64];
    ui_format(out, sizeof out, "%s|%5s|%-3s|%.2s", "a\nb", "x", "y", "abc");
    EXPECT_STREQ(out, "a b|    x|y  |ab");
    ui_format(out, sizeof out, "%d %ld %lld %u %x %05d %%", -1, 2L, 3LL, 4u, 255, 7);
    EXPECT_STREQ(out, "-1 2 3 4 ff 00007 %");
    ui_format(out, sizeof out, "%zu %c%c %*d|%.*s", static_cast<size_t>(9), 'k', '\n', 3, 1, 2,
              "hello");
    EXPECT_STREQ(out, "9 k    1|he");
    const char *none = nullptr;
    ui_vformat_test(out, sizeof out, "%s", none);
    EXPECT_STREQ(out, "");
    // The format's own control characters stay, the argument's go.
    ui_format(out, sizeof out, "tab\t%s\n", "\x7f\x01");
    EXPECT_STREQ(out, "tab\t  \n");
    // Cut to the buffer, always terminated.
    char small[6];
    EXPECT_EQ(ui_format(small, sizeof small, "%s-%d", "abcdef", 12), 5);
    EXPECT_STREQ(small, "abcde");
    EXPECT_EQ(ui_clean(std::string("a\0b\x1f", 4)), "a b ");
}

// ---- what the controller sends ----

struct word_case {
    const char *text; // as sent: the controller adds its newline
    std::vector<int> events;
    int select; // pending_select afterwards (-1: not looked at)
};

TEST_F(Link, WordsOfTheController)
{
    const word_case cases[] = {
        {"hd\n", {LUE_HOOK_ON}, -1},
        {"hu\n", {LUE_HOOK_OFF}, -1},
        {"hf\n", {LUE_HOOK_FLASH}, 0},
        {"hf3\n", {LUE_HOOK_FLASH}, 3},
        {"hf9\n", {LUE_HOOK_FLASH}, 0},
        {"ssack\n", {}, -1},
        {":hold\n", {LUE_HOLD}, -1},
        {":transfer\n", {LUE_TRANSFER}, -1},
        {":conf\n", {LUE_LOCAL_CONF}, -1},
        {":logout\n", {LUE_LOGOUT}, -1},
        {":login\n", {LUE_LOGIN}, -1},
        {":btransfer\n", {LUE_BLIND_TRANSFER}, -1},
        {":retrieve\n", {LUE_RETRIEVE}, 0},
        {":retrieve4\n", {LUE_RETRIEVE}, 4},
        {"ced\n", {}, -1}, // no T.38 on this line
        {"DISPATCH 3\n", {}, -1}, // dispatch mode off
        {"DND\n", {LUE_DND}, -1},
        {"HWF\n", {LNE_HW_FAIL}, -1},
        {"HW\n", {LNE_HW_OK}, -1},
        {"HWOK\n", {LNE_HW_OK}, -1},
        {"mdebug\n", {}, -1},
        {"RPID 5550100\n", {}, -1},
        {"PNUM 777\n", {}, -1},
        {"GSM 1\n", {}, -1},
        {"", {}, -1},
        {"MSG 200\nhello\n", {}, -1},
        {"NTF 200 17\n", {}, -1},
        {"MSG", {}, -1},
        {"NTF", {}, -1},
        {"201\n", {LUE_INPUT}, -1},
        {"5", {LUE_INPUT}, -1},
    };
    unix_peer &ctl = link(l);
    line_state_handle = &recorder;
    for (const word_case &c : cases) {
        events.clear();
        l->pending_select = 7;
        ctl.send_to(l->ui_cli_path, c.text);
        run();
        EXPECT_EQ(events, c.events) << c.text;
        if (c.select >= 0) {
            EXPECT_EQ(l->pending_select, c.select) << c.text;
        }
    }
}

TEST_F(Link, WordsThatDependOnSwitches)
{
    unix_peer &ctl = link(l);
    line_state_handle = &recorder;
    const struct {
        const char *text;
        int t38, dispatch;
        std::vector<int> events;
    } cases[] = {
        {"ced\n", 1, 0, {LUE_T38}},
        {"DISPATCH 1\n", 0, 1, {LUE_DISPATCH_KEEP_HOLD}},
        {"DISPATCH 2\n", 0, 1, {LUE_DISPATCH_KEEP_REJECT}},
        {"DISPATCH 3\n", 0, 1, {LUE_DISPATCH_KEEP_WAIT}},
        {"DISPATCH 4\n", 0, 1, {LUE_DISPATCH_DROP_ANSWER}},
        {"DISPATCH 5\n", 0, 1, {LUE_DISPATCH_HOLD_ANSWER}},
        {"DISPATCH 6\n", 0, 1, {}},
        {"DISPATCH 0\n", 0, 1, {}},
        {"DISPATCH\n", 0, 1, {}},
        {"DISPATCH", 0, 1, {}},
        {"DISPATCH ", 0, 1, {}},
    };
    for (auto &c : cases) {
        events.clear();
        l->t38_enabled = c.t38;
        gi_dispatch = c.dispatch;
        ctl.send_to(l->ui_cli_path, c.text);
        run();
        EXPECT_EQ(events, c.events) << c.text;
    }
}

TEST_F(Link, TextsTheLineKeeps)
{
    unix_peer &ctl = link(l);
    line_state_handle = &recorder;
    const struct {
        const char *text;
        const char *rpid, *dial_digits, *input;
    } cases[] = {
        {"RPID 5550100\n", "5550100", "", ""},
        {"RPID \n", "", "", ""},
        {"RPID", "", "", ""},
        {"RPID 42", "42", "", ""},
        {"PNUM 777\n", "", "777", ""},
        {"PNUM \n", "", "", ""},
        {"PNUM", "", "", ""},
        {"201\n", "", "", "201 "},
        {"12#\n", "", "", "12# "},
    };
    for (auto &c : cases) {
        l->rpid = "old";
        gs_dial_digits = "old";
        l->input.clear();
        ctl.send_to(l->ui_cli_path, c.text);
        run();
        std::string t = c.text;
        if (t.rfind("RPID", 0) == 0) {
            EXPECT_EQ(l->rpid, c.rpid) << c.text;
        } else if (t.rfind("PNUM", 0) == 0) {
            EXPECT_EQ(gs_dial_digits, c.dial_digits) << c.text;
        } else {
            EXPECT_EQ(l->input, c.input) << c.text;
        }
    }
    gs_dial_digits.clear();
    ctl.send_to(l->ui_cli_path, "mdebug\n");
    gi_mdebug_p = 0;
    run();
    EXPECT_EQ(gi_mdebug_p, 1);
}

TEST_F(Link, GsmReadinessOfTheController)
{
    unix_peer &ctl = link(l);
    line_state_handle = &recorder;
    EXPECT_EQ(l->gsm_ready, -1); // never told
    const struct {
        const char *text;
        int ready;
    } cases[] = {
        {"GSM 0\n", 0}, {"GSM 1\n", 1}, {"GSM 7\n", 1}, {"GSM\n", 1}, {"GSM 0", 0},
    };
    for (auto &c : cases) {
        events.clear();
        ctl.send_to(l->ui_cli_path, c.text);
        run();
        EXPECT_EQ(l->gsm_ready, c.ready) << c.text;
        EXPECT_TRUE(events.empty()) << c.text; // not a dialled number
    }
}

TEST_F(Link, NewlinesBecomeSpacesExceptInMessages)
{
    line_state_handle = &recorder;
    char msg[] = "MSG 200\nbody\n";
    line_ui_input(l, msg, sizeof msg - 1);
    EXPECT_STREQ(msg, "MSG 200\nbody\n");
    EXPECT_TRUE(events.empty());
    char two[] = "12\n34\n";
    line_ui_input(l, two, sizeof two - 1);
    EXPECT_EQ(l->input, "12 34 ");
    EXPECT_EQ(events, std::vector<int>{LUE_INPUT});
}

TEST_F(Link, OnlyTheControllerIsHeard)
{
    unix_peer &ctl = link(l);
    line_state_handle = &recorder;
    unix_peer stranger(dir / "stranger");
    unix_peer unnamed;
    stranger.send_to(l->ui_cli_path, "hd\n");
    unnamed.send_to(l->ui_cli_path, "hd\n");
    run();
    EXPECT_TRUE(events.empty());
    ctl.send_to(l->ui_cli_path, "hd\n");
    run();
    EXPECT_EQ(events, std::vector<int>{LUE_HOOK_ON});
}

// ---- the UDP link ----

struct udp_peer {
    int fd = -1;
    uint16_t port = 0;
    udp_peer()
    {
        sockaddr_in a{};
        fd = zeq_test::loopback_udp(&a, SOCK_NONBLOCK);
        port = ntohs(a.sin_port);
    }
    ~udp_peer() { close(fd); }
    strings take()
    {
        strings out;
        char buf[2048];
        ssize_t n;
        while ((n = recv(fd, buf, sizeof buf, MSG_DONTWAIT)) >= 0)
            out.emplace_back(buf, static_cast<size_t>(n));
        return out;
    }
    sockaddr_in agent_addr(line *l)
    {
        sockaddr_in a{};
        socklen_t len = sizeof a;
        getsockname(l->ui_sock, reinterpret_cast<sockaddr *>(&a), &len);
        return a;
    }
};

TEST_F(Link, UdpControllerGetsEveryMessageOnTheConnectedSocket)
{
    udp_peer ctl;
    l->ui_path = "127.0.0.1:" + std::to_string(ctl.port);
    l->ui_cli_path = dir / "cli1";
    ASSERT_EQ(line_connect_ui(l, &a.sockets), 0);
    EXPECT_EQ(l->ui_link, UI_LINK_UDP);
    line_ui_cmd(l, "SVRD");
    line_ui_printf(l, "rg%d", 1);
    for (int i = 0; i < 8; ++i)
        ksock_run(&a.sockets, 0);
    EXPECT_EQ(ctl.take(), (strings{"RSIP", std::string("SVRD") + '\0', std::string("rg1") + '\0'}));
    struct stat st {};
    EXPECT_NE(stat(l->ui_cli_path.c_str(), &st), 0) << "no socket file for a UDP link";

    // Words from the controller's address are heard.
    line_state_handle = &recorder;
    sockaddr_in agent = ctl.agent_addr(l);
    ASSERT_EQ(sendto(ctl.fd, "hd\n", 3, 0, reinterpret_cast<sockaddr *>(&agent), sizeof agent), 3);
    run();
    EXPECT_EQ(events, std::vector<int>{LUE_HOOK_ON});
}

} // namespace
