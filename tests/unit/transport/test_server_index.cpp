// Server transactions behind the index: copies of a request meet their own
// transaction among many, answered OPTIONS keep nothing, and the cap on live
// server transactions refuses new requests without a transaction.
#include "agent.h"


#include <chrono>
#include <cstring>

using namespace transport_test;

namespace {

class ServerIndex : public Agent {
protected:
    int live() { return osip_ext_server_count(a.phone.osip_ctx); }

    std::string only_answer()
    {
        auto got = peer_recv_all();
        EXPECT_EQ(got.size(), 1u);
        return got.empty() ? std::string() : got[0];
    }
};

TEST_F(ServerIndex, EveryCopyMeetsItsOwnTransactionAmongMany)
{
    add_line("100");
    gi_max_server_trans = 1000;
    // PUBLISH is refused with 501 and its transaction then waits for copies
    // (timer J): many of them stay alive side by side.
    std::vector<std::string> tags;
    for (int i = 0; i < 300; ++i) {
        peer_send(request("PUBLISH", "100", "pb" + std::to_string(i), i + 1));
        std::string got = only_answer();
        ASSERT_EQ(status_of(got), 501);
        tags.push_back(to_tag_of(got));
    }
    EXPECT_EQ(live(), 300);
    // A copy is answered by its transaction again: same answer, same tag,
    // and no new transaction. The same branch from another sent-by, or with
    // another method, is another request.
    for (int i : {0, 137, 299}) {
        SCOPED_TRACE(i);
        peer_send(request("PUBLISH", "100", "pb" + std::to_string(i), i + 1));
        std::string got = only_answer();
        EXPECT_EQ(status_of(got), 501);
        EXPECT_EQ(to_tag_of(got), tags[static_cast<size_t>(i)]);
    }
    EXPECT_EQ(live(), 300);
    std::string other = request("PUBLISH", "100", "pb5", 6);
    other.replace(other.find("127.0.0.1:" + peer_port() + ";branch"),
                  std::string("127.0.0.1:" + peer_port()).size(), "127.0.0.2:" + peer_port());
    peer_send(other);
    EXPECT_NE(to_tag_of(only_answer()), tags[5]);
    peer_send(request("UPDATE", "100", "pb7", 8));
    EXPECT_NE(to_tag_of(only_answer()), tags[7]);
    EXPECT_EQ(live(), 302);
}

TEST_F(ServerIndex, BranchWithoutCookieMatchedByTheOlderRules)
{
    add_line("100");
    std::string req = request("PUBLISH", "100", "x", 1);
    req.replace(req.find("branch=z9hG4bKx"), strlen("branch=z9hG4bKx"), "branch=1234abcd");
    peer_send(req);
    std::string first = only_answer();
    ASSERT_EQ(status_of(first), 501);
    peer_send(req);
    EXPECT_EQ(to_tag_of(only_answer()), to_tag_of(first));
    // Without any branch as well.
    std::string bare = request("PUBLISH", "100", "y", 2);
    bare.replace(bare.find(";branch=z9hG4bKy"), strlen(";branch=z9hG4bKy"), "");
    peer_send(bare);
    std::string got = only_answer();
    peer_send(bare);
    EXPECT_EQ(to_tag_of(only_answer()), to_tag_of(got));
    EXPECT_EQ(live(), 2);
}

TEST_F(ServerIndex, OptionsOutsideADialogKeepNothingOnceAnswered)
{
    add_line("100");
    for (int i = 0; i < 50; ++i) {
        peer_send(request("OPTIONS", "100", "op" + std::to_string(i), i + 1));
        ASSERT_EQ(status_of(only_answer()), 200);
        EXPECT_EQ(live(), 0) << "freed in the pass it was answered";
    }
    // A copy is simply answered again.
    peer_send(request("OPTIONS", "100", "op3", 4));
    EXPECT_EQ(status_of(only_answer()), 200);
    // In a dialog the transaction keeps its answer for the copies.
    peer_send(request("OPTIONS", "100", "od", 60, "", "dlg1"));
    only_answer();
    EXPECT_EQ(live(), 1);
}

TEST_F(ServerIndex, CapRefusesNewRequestsWith503AndStillAbsorbsCopies)
{
    add_line("100");
    gi_max_server_trans = 3;
    std::vector<std::string> tags;
    for (int i = 0; i < 3; ++i) {
        peer_send(request("PUBLISH", "100", "c" + std::to_string(i), i + 1));
        std::string got = only_answer();
        ASSERT_EQ(status_of(got), 501);
        tags.push_back(to_tag_of(got));
    }
    // Full: a new request gets 503 and no transaction, each time it comes.
    for (int round = 0; round < 2; ++round) {
        peer_send(request("MESSAGE", "100", "c9", 9));
        std::string got = only_answer();
        EXPECT_EQ(got.rfind("SIP/2.0 503 Service Unavailable\r\n", 0), 0u);
        EXPECT_NE(got.find("CSeq: 9 MESSAGE"), std::string::npos);
        EXPECT_NE(got.find("branch=z9hG4bKc9"), std::string::npos);
        EXPECT_EQ(live(), 3);
    }
    // An OPTIONS outside a dialog needs no transaction: answered even now.
    peer_send(request("OPTIONS", "100", "c10", 10));
    EXPECT_EQ(status_of(only_answer()), 200);
    EXPECT_EQ(live(), 3);
    // Copies of what is held are still answered by their transactions.
    peer_send(request("PUBLISH", "100", "c1", 2));
    std::string again = only_answer();
    EXPECT_EQ(status_of(again), 501);
    EXPECT_EQ(to_tag_of(again), tags[1]);
    // A request of a dialog (or a CANCEL) may use the reserve; an ACK is
    // never answered.
    peer_send(request("BYE", "100", "c11", 11, "", "dlg"));
    EXPECT_EQ(status_of(only_answer()), 481);
    EXPECT_EQ(live(), 4);
    peer_send(request("ACK", "100", "c12", 12));
    EXPECT_TRUE(peer_recv_all().empty());
}

TEST_F(ServerIndex, EndedTransactionsAreFreedAndTheCapRoomComesBack)
{
    add_line("100");
    set_osip_timer_value(5, 40, -1, -1); // timer J = 64 * T1 = 320 ms
    gi_max_server_trans = 2;
    for (int i = 0; i < 2; ++i) {
        peer_send(request("PUBLISH", "100", "e" + std::to_string(i), i + 1));
        only_answer();
    }
    ASSERT_EQ(live(), 2);
    auto until = std::chrono::steady_clock::now() + std::chrono::seconds(5);
    while (live() > 0 && std::chrono::steady_clock::now() < until) {
        poll(nullptr, 0, std::min(osip_timeout_ms(a.phone.osip_ctx), 50));
        pump(1);
    }
    EXPECT_EQ(live(), 0);
    EXPECT_EQ(a.phone.trans_to_free.count, 0);
    peer_send(request("PUBLISH", "100", "e9", 9));
    EXPECT_EQ(status_of(only_answer()), 501);
}

} // namespace

TEST(Logs, DigestResponseMaskedInTextsAsReceived)
{
    const std::string cases[] = {
        // folded over two lines
        "INVITE sip:a SIP/2.0\r\nAuthorization: Digest username=\"u\",\r\n response=\"c0ffee00\"\r\n\r\n",
        // blanks before the colon, lower case
        "INVITE sip:a SIP/2.0\r\nproxy-authorization  : Digest response=c0ffee00\r\n\r\n",
        // the value on the next line
        "INVITE sip:a SIP/2.0\r\nAuthorization: Digest username=\"u\", response=\r\n \"c0ffee00\"\r\n\r\n",
    };
    for (const auto &text : cases) {
        SCOPED_TRACE(text);
        std::string out = transport_log_text(text.data(), text.size());
        EXPECT_EQ(out.find("c0ffee00"), std::string::npos);
        EXPECT_NE(out.find("\"*\""), std::string::npos);
    }
}
