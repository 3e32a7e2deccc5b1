// The server's bookkeeping: entries, their expiry, the one forwarding mark
// and the rotation through free clients, on the manual clock.
#include "core/datalist.h"
#include "group/group.h"
#include "gsm/gsm.h"

#include "../ata/ata_env.h"

#include <arpa/inet.h>
#include <string>
#include <vector>

namespace {

// Feeds keep-alive texts to the server's handler and checks the client list and the commands
// queued for the GSM module afterwards. report() builds the text, parses it and passes it to
// handle_keep_alive() under the sender set by from(); list(), marks() and ccfc() then read the
// outcome from server and module. SetUp() points the globals svr and gsm at these two members, so
// functions without arguments, such as reset_cli_cf(), act on them. TearDown() frees the entries
// before it clears those pointers.
class GroupServer : public AtaTest {
protected:
    void SetUp() override
    {
        AtaTest::SetUp();
        // No socket is open: reports go straight to handle_keep_alive() and not through a
        // descriptor.
        server.fd = -1;
        server.clients = create_datalist();
        svr = &server;
        module = gsm_module{};
        gsm = &module;
        // Tests start registered, so that a report can set a mark; those for the unregistered
        // module put this to 0 first.
        gsm_login = 1;
        from("10.0.0.2");
    }
    void TearDown() override
    {
        for (datanode *n = datalist_first(server.clients); n; n = datalist_next(n)) {
            auto *e = static_cast<group_entry *>(datalist_itdata(n));
            // The timer goes first, because its handle is read from the entry that the next line
            // frees.
            destroy_timer(e->expiry);
            delete e;
        }
        datalist_free(server.clients);
        svr = nullptr;
        gsm_queue_clear(&module.queue);
        gsm = nullptr;
        gsm_login = 0;
        AtaTest::TearDown();
    }
    void from(const char *ip)
    {
        server.sender = {};
        server.sender.sin_family = AF_INET;
        inet_pton(AF_INET, ip, &server.sender.sin_addr);
        server.sender.sin_port = htons(45000);
        server.sender_len = sizeof server.sender;
    }
    // Without ip the sender of the last from() stays, which lets a test change the port alone. The
    // result is 0 for a report that was taken and -1 for a refused one.
    int report(const std::string &num, const std::string &state, const char *ip = nullptr)
    {
        if (ip)
            from(ip);
        std::string wire = "KeepAlive KeepAlive ui/1.0\nnum: " + num + "\nstate: " + state + "\n\n\n";
        conn_reader r{};
        conn_reader_load(&r, wire.data(), wire.size());
        uimsg m;
        EXPECT_EQ(receive_and_parse_uimsg(&r, &m), 1);
        int rc = handle_keep_alive(&server, &m);
        uimsg_free(&m);
        return rc;
    }
    group_entry *entry(const char *num) { return search_exist_num(server.clients, num); }
    // Numbers in list order, a "*" after a marked one.
    std::string list()
    {
        std::string out;
        for (datanode *n = datalist_first(server.clients); n; n = datalist_next(n)) {
            auto *e = static_cast<group_entry *>(datalist_itdata(n));
            out += (out.empty() ? "" : " ") + e->number + (e->forward_mark ? "*" : "");
        }
        return out;
    }
    // Adds the marks up, so the sum is the number of marked clients as long as a mark is 0 or 1.
    int marks()
    {
        int m = 0;
        for (datanode *n = datalist_first(server.clients); n; n = datalist_next(n))
            m += static_cast<group_entry *>(datalist_itdata(n))->forward_mark;
        return m;
    }
    // The forwarding commands queued for the module, in order.
    std::vector<std::string> ccfc()
    {
        std::vector<std::string> out;
        // With position 0, rfind() can match only at the start, so this is a prefix test.
        for (const gsm_cmd &c : module.queue.cmds)
            if (c.text.rfind("AT+CCFC=", 0) == 0)
                out.push_back(c.text);
        return out;
    }
    group_server server{};
    gsm_module module{};
};

TEST_F(GroupServer, FirstFreeClientIsMarkedAndKeepsTheForwarding)
{
    ASSERT_EQ(report("100", "0", "10.0.0.2"), 0);
    EXPECT_EQ(list(), "100*");
    ASSERT_EQ(report("200", "0", "10.0.0.3"), 0);
    // A free client already carries the forwarding: no new choice.
    EXPECT_EQ(list(), "100* 200");
}

// When 100 turns busy in 100* 200 300, the next free client is 200. When 200 turns busy, 300 is
// the only free one left. A client that becomes free again, as 100 does last, does not take the
// mark back.
TEST_F(GroupServer, BusyMarkedClientHandsTheForwardingOnInTurn)
{
    report("100", "0", "10.0.0.2");
    report("200", "0", "10.0.0.3");
    report("300", "0", "10.0.0.4");
    report("100", "1", "10.0.0.2");
    // The next free one in list order, moved to the end.
    EXPECT_EQ(list(), "100 300 200*");
    report("200", "1", "10.0.0.3");
    EXPECT_EQ(list(), "100 200 300*");
    report("100", "0", "10.0.0.2");
    EXPECT_EQ(list(), "100 200 300*");
}

TEST_F(GroupServer, OneMarkWhenTheMarkedClientReportsTwoThenOne)
{
    report("100", "0", "10.0.0.2");
    report("200", "0", "10.0.0.3");
    ASSERT_EQ(list(), "100* 200");
    // In use toward the fixed destination: forwarding goes to the free one,
    // and the module now forwards there only.
    report("100", "2", "10.0.0.2");
    EXPECT_EQ(list(), "100 200*");
    EXPECT_EQ(marks(), 1);
    // 1 from the no longer marked client erases nothing: 200 keeps it.
    report("100", "1", "10.0.0.2");
    EXPECT_EQ(list(), "100 200*");
    report("100", "0", "10.0.0.2");
    EXPECT_EQ(list(), "100 200*");
    EXPECT_EQ(marks(), 1);
}

// The command with 4 for the client losing the mark must stand before the one with 3 for the
// client getting it. The free report of 200 adds no command, because 100 holds the mark then.
TEST_F(GroupServer, TheModuleIsToldEachChangeInOrder)
{
    report("100", "0", "10.0.0.2");
    report("200", "0", "10.0.0.3");
    report("100", "1", "10.0.0.2");
    std::vector<std::string> want = {"AT+CCFC=0,3,\"100\"", "AT+CCFC=0,4,\"100\"", "AT+CCFC=0,3,\"200\""};
    EXPECT_EQ(ccfc(), want);
    for (const gsm_cmd &c : module.queue.cmds)
        EXPECT_EQ(c.pause_ms, GROUP_CCFC_PAUSE_MS);
}

TEST_F(GroupServer, UnregisteredAtMostOneForwardingCommandWaits)
{
    gsm_login = 0;
    // Unregistered, each report picks a free client anew and moves it to the end: 100, 100, 200,
    // 100 and so on. The twentieth picks 100, so its command is the one left.
    for (int i = 0; i < 10; ++i) {
        report("100", "0", "10.0.0.2");
        report("200", "0", "10.0.0.3");
    }
    std::vector<std::string> want = {"AT+CCFC=0,3,\"100\""};
    EXPECT_EQ(ccfc(), want);
    // Other commands of the queue stay where they are.
    gsm_push_cmd("AT+CSQ", -1);
    // This report picks 200. The waiting command for 100 is dropped and the new one appended, so
    // AT+CSQ comes first.
    report("200", "0", "10.0.0.3");
    ASSERT_EQ(module.queue.cmds.size(), 2u);
    EXPECT_EQ(module.queue.cmds[0].text, "AT+CSQ");
    EXPECT_EQ(module.queue.cmds[1].text, "AT+CCFC=0,3,\"200\"");
}

// State 2 gives up the mark only when another client is free to take it, state 1 even when there
// is none.
TEST_F(GroupServer, StateTwoAloneKeepsTheForwarding)
{
    report("100", "0", "10.0.0.2");
    report("100", "2", "10.0.0.2");
    EXPECT_EQ(list(), "100*");
    report("100", "1", "10.0.0.2");
    EXPECT_EQ(list(), "100");
}

TEST_F(GroupServer, UnregisteredModuleSetsNoMarkAndRotates)
{
    gsm_login = 0;
    report("100", "0", "10.0.0.2");
    report("200", "0", "10.0.0.3");
    EXPECT_EQ(list(), "200 100");
    report("100", "0", "10.0.0.2");
    EXPECT_EQ(list(), "100 200");
    EXPECT_EQ(marks(), 0);
    reset_cli_cf();
    gsm_login = 1;
    report("100", "0", "10.0.0.2");
    EXPECT_EQ(list(), "200 100*");
}

TEST_F(GroupServer, ResetClearsEveryMark)
{
    report("100", "0", "10.0.0.2");
    reset_cli_cf();
    EXPECT_EQ(marks(), 0);
    report("100", "0", "10.0.0.2");
    EXPECT_EQ(list(), "100*");
}

TEST_F(GroupServer, SilentClientExpiresAndItsForwardingMovesOn)
{
    report("100", "0", "10.0.0.2");
    report("200", "0", "10.0.0.3");
    appfw_clock_advance(40000);
    report("200", "0", "10.0.0.3");
    appfw_clock_advance(24000);
    // 100 has been silent for 64 seconds here and for 65 after the next step, so its expiry lies
    // between them. 200 reported at 40 seconds, so it outlives 100 and gets the mark without a new
    // report.
    EXPECT_EQ(list(), "100* 200");
    appfw_clock_advance(1000);
    EXPECT_EQ(list(), "200*");
    appfw_clock_advance(GROUP_EXPIRY_MS);
    EXPECT_EQ(list(), "");
}

struct Refused {
    const char *what;
    const char *num;
    const char *state;
};

// The quotes and commas of the first case would end the quoted number in an AT+CCFC command early.
// The long number has 21 digits, one more than group_number_valid() takes.
const Refused REFUSED[] = {
    {"quote in the number", "123\",3,\"999", "0"},
    {"semicolon", "123;D", "0"},
    {"letters", "12a", "0"},
    {"too long", "123456789012345678901", "0"},
    {"empty", "", "0"},
    {"state not a number", "555", "free"},
    {"state with tail", "555", "0;"},
};

TEST_F(GroupServer, ReportsWithInvalidNumbersOrStatesAreRefused)
{
    for (const Refused &c : REFUSED) {
        EXPECT_EQ(report(c.num, c.state, "10.0.0.9"), -1) << c.what;
        EXPECT_EQ(list(), "") << c.what;
    }
}

// A known number is tied to the address it was reported from, and the port does not count. A
// refused report must leave both state and mark as they were.
TEST_F(GroupServer, AReportForANumberFromAnotherBoxIsRefused)
{
    report("100", "0", "10.0.0.2");
    EXPECT_EQ(report("100", "1", "10.0.0.66"), -1);
    EXPECT_EQ(entry("100")->state, 0);
    EXPECT_EQ(list(), "100*");
    // The same box from another channel's port is the same box.
    from("10.0.0.2");
    server.sender.sin_port = htons(45001);
    EXPECT_EQ(report("100", "1"), 0);
    EXPECT_EQ(list(), "100");
}

TEST_F(GroupServer, TheClientListIsCapped)
{
    // Every client reports busy, so filling the list sets no mark, and 1000 gets it below as the
    // only free one.
    for (int i = 0; i < GROUP_MAX_CLIENTS; ++i)
        ASSERT_EQ(report(std::to_string(1000 + i), "1"), 0);
    EXPECT_EQ(report("99999", "0"), -1);
    EXPECT_EQ(entry("99999"), nullptr);
    EXPECT_EQ(datalist_size(server.clients), GROUP_MAX_CLIENTS);
    // Known numbers still report.
    EXPECT_EQ(report("1000", "0"), 0);
    EXPECT_EQ(entry("1000")->forward_mark, 1);
}

} // namespace
