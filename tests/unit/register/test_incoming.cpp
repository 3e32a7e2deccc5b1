// Requests received for the accounts: message-summary NOTIFY (only from
// the subscription or the account's server), other NOTIFY events, MESSAGE.
#include "reg_agent.h"

#include "sip/alias.h"
#include "sip/contact.h"
#include "sip/incoming.h"

namespace reg_test {
namespace {

const char kText[] = "Content-Type: text/plain\r\n";

// A refer NOTIFY's Subscription-State: how long the subscription lasts.
TEST(SubscriptionState, ExpiresParameterInSeconds)
{
    const struct {
        const char *header; // null: no Subscription-State at all
        int want;
    } cases[] = {
        {"active;expires=60", 60},
        {"active; Expires = 15 ;retry-after=3", 15},
        {"pending;retry-after=3;expires=7", 7},
        {"active", -1},
        {"terminated;reason=noresource", -1},
        {"active;expires=", -1},
        {"active;expires=-5", -1},
        {"active;expires=99999999999", 2147483647},
        {nullptr, -1},
    };
    for (const auto &c : cases) {
        osip_message_t *m = nullptr;
        ASSERT_EQ(osip_message_init(&m), 0);
        if (c.header)
            osip_message_set_header(m, "Subscription-State", c.header);
        EXPECT_EQ(subscription_expires(m), c.want) << (c.header ? c.header : "(none)");
        osip_message_free(m);
    }
}

TEST(MwiReport, SummaryLinesGiveTheControllerText)
{
    struct row {
        const char *body;
        int enabled;
        int account;
        const char *want;
    };
    const row rows[] = {
        {"Messages-Waiting: yes\r\n", 1, -1, "MWI1"},
        {"Messages-Waiting: no\r\nVoice-Message: 0/2 (0/0)\r\n", 1, -1, "MWI"},
        {"Messages-Waiting: no\r\n", 1, -1, "MWI"},
        {"Messages-Waiting: yes\r\nVoice-Message: 3/7\r\n", 1, -1, "MWI3"},
        {"messages-waiting:   YES\nvoicemail: 12/0\n", 1, -1, "MWI12"},
        {"Messages-Waiting: yes\r\nVoice-Message: 3/7\r\n", 0, -1, ""},
        {"Message-Account: sip:100@x\r\n", 1, -1, ""},
        {"Messages-Waiting: yes\r\n", 1, 4, "LINE4 MWI1"},
        {"Voice-Message: 2/0\r\n", 1, 0, "LINE0 MWI2"},
        {"", 1, -1, ""},
    };
    for (const auto &r : rows)
        EXPECT_EQ(mwi_report(r.body, r.enabled, r.account), r.want) << r.body;
}

class Incoming : public RegAgent {
protected:
    group *g = nullptr;
    alias *acc = nullptr;
    int stranger = -1;
    sockaddr_in stranger_addr{};

    void SetUp() override
    {
        RegAgent::SetUp();
        a.phone.mwi = 1;
        g = add_group({"100"}, 1);
        acc = account(g, 0);
        // A peer on another loopback address: not the account's server.
        stranger = socket(AF_INET, SOCK_DGRAM, 0);
        stranger_addr.sin_family = AF_INET;
        inet_pton(AF_INET, "127.0.0.2", &stranger_addr.sin_addr);
        bind(stranger, reinterpret_cast<sockaddr *>(&stranger_addr), sizeof stranger_addr);
        socklen_t len = sizeof stranger_addr;
        getsockname(stranger, reinterpret_cast<sockaddr *>(&stranger_addr), &len);
    }
    void TearDown() override
    {
        close(stranger);
        RegAgent::TearDown();
    }

    std::string notify(const std::string &event, const std::string &body,
                       const std::string &to_tag = "", const std::string &extra = "")
    {
        int n = ++n_;
        return request("NOTIFY", "100", "n" + std::to_string(n), n, "", to_tag,
                       "Event: " + event + "\r\nContent-Type: application/simple-message-summary\r\n" +
                           extra,
                       body);
    }
    // The answer the far end (or the stranger) got.
    std::string answer_to(int fd)
    {
        step();
        char buf[4096];
        for (int i = 0; i < 50; ++i) {
            pollfd p{fd, POLLIN, 0};
            if (poll(&p, 1, 10) > 0) {
                ssize_t n = recv(fd, buf, sizeof buf, 0);
                std::string d(buf, n > 0 ? static_cast<size_t>(n) : 0);
                if (status_of(d) >= 200)
                    return d;
            }
            step();
        }
        return std::string();
    }
    std::string from_stranger(std::string text)
    {
        // The same request, sent and addressed from 127.0.0.2.
        size_t via = text.find("127.0.0.1:" + peer_port());
        text.replace(via, 10 + peer_port().size(),
                     "127.0.0.2:" + std::to_string(ntohs(stranger_addr.sin_port)));
        sendto(stranger, text.data(), text.size(), 0, reinterpret_cast<sockaddr *>(&agent_addr),
               sizeof agent_addr);
        return answer_to(stranger);
    }
    std::string from_server(const std::string &text)
    {
        sendto(peer, text.data(), text.size(), 0, reinterpret_cast<sockaddr *>(&agent_addr),
               sizeof agent_addr);
        return answer_to(peer);
    }
    int n_ = 0;
};

TEST_F(Incoming, SummaryFromTheServerIsReported)
{
    std::string resp = from_server(notify("message-summary", "Messages-Waiting: yes\r\n"));
    EXPECT_EQ(status_of(resp), 200);
    EXPECT_NE(header(resp, "Date").find(" GMT"), std::string::npos);
    EXPECT_EQ(recorder::line1(), (std::vector<std::string>{"MWI1"}));
}

// Mend: a summary from anyone else is not believed...
TEST_F(Incoming, SummaryFromAStrangerIsRefused)
{
    std::string resp = from_stranger(notify("message-summary", "Voice-Message: 5/0\r\n"));
    EXPECT_EQ(status_of(resp), 481);
    EXPECT_TRUE(recorder::texts.empty());
}

// ... unless it is inside the account's subscription.
TEST_F(Incoming, SummaryInsideTheSubscriptionIsBelieved)
{
    acc->sub_local_tag = "loc7";
    acc->cur_contact->callid_number = "4242";
    std::string text = notify("message-summary", "Voice-Message: 5/0\r\n", "loc7");
    size_t cid = text.find("Call-ID: call-1@127.0.0.1");
    text.replace(cid, 25, "Call-ID: 4242@127.0.0.1");
    EXPECT_EQ(status_of(from_stranger(text)), 200);
    EXPECT_EQ(recorder::line1(), (std::vector<std::string>{"MWI5"}));
    // A wrong tag is outside it.
    recorder::clear();
    std::string wrong = text;
    wrong.replace(wrong.find("tag=loc7"), 8, "tag=loc8");
    wrong.replace(wrong.find("z9hG4bKn"), 8, "z9hG4bKw");
    EXPECT_EQ(status_of(from_stranger(wrong)), 481);
    EXPECT_TRUE(recorder::texts.empty());
}

TEST_F(Incoming, SummaryReportsNothingInTheOldDialects)
{
    gi_old_ui = 1;
    EXPECT_EQ(status_of(from_server(notify("message-summary", "Messages-Waiting: yes\r\n"))), 200);
    EXPECT_TRUE(recorder::texts.empty());
}

TEST_F(Incoming, MultiServerSummaryNamesTheAccount)
{
    gi_mul_svr = 1;
    acc->id = 3;
    from_server(notify("message-summary", "Voice-Message: 2/9\r\n"));
    EXPECT_EQ(recorder::line1(), (std::vector<std::string>{"LINE2 MWI2"}));
}

// Mend: no NOTIFY waits for ever in the transaction layer.
TEST_F(Incoming, UnknownEventIsAnswered489)
{
    EXPECT_EQ(status_of(from_server(notify("presence", ""))), 489);
    EXPECT_EQ(status_of(from_server(notify("message-summary;x=1", "Messages-Waiting: no\r\n"))),
              200);
    EXPECT_EQ(status_of(from_server(notify("refer", ""))), 200);
}

TEST_F(Incoming, MessageTextGoesToTheController)
{
    std::string msg = request("MESSAGE", "100", "m1", 1, "", "",
                              "Content-Type: text/plain\r\nMessage-ID: id77\r\n", "13800\r\nhi there");
    std::string resp = from_server(msg);
    EXPECT_EQ(status_of(resp), 200);
    EXPECT_FALSE(transport_test::to_tag_of(resp).empty());
    EXPECT_EQ(recorder::line1(), (std::vector<std::string>{"MSG far id77 13800\nhi there"}));
}

// Mend: peer fields cannot add fields or lines of their own.
TEST_F(Incoming, MessageFieldsAreCleaned)
{
    std::string body = std::string("555\r\nline\x01two", 13);
    std::string msg = request("MESSAGE", "100", "m2", 1, "", "",
                              "Content-Type: text/plain\r\nMessage-ID: a b\tc\r\n", body);
    EXPECT_EQ(status_of(from_server(msg)), 200);
    ASSERT_EQ(recorder::line1().size(), 1u);
    EXPECT_EQ(recorder::line1()[0], "MSG far a_b_c 555\nline two");
}

TEST_F(Incoming, MessageWithoutBodyOrUserIsBad)
{
    EXPECT_EQ(status_of(from_server(request("MESSAGE", "100", "m3", 1))), 400);
    EXPECT_EQ(status_of(from_server(request("MESSAGE", "999", "m4", 1, "", "", kText, "x"))), 400);
    EXPECT_TRUE(recorder::texts.empty());
}

// Unsafe ask made safe: a MESSAGE may become an SMS, so only the account's
// server may hand one in.
TEST_F(Incoming, MessageFromAStrangerIsRefused)
{
    std::string msg = request("MESSAGE", "100", "m5", 1, "", "", kText, "555\nbuy");
    EXPECT_EQ(status_of(from_stranger(msg)), 403);
    EXPECT_TRUE(recorder::texts.empty());
}

// A stranger cannot pass for the server by writing the server's address
// into the received parameter of its own Via.
TEST_F(Incoming, ForgedReceivedDoesNotPassForTheServer)
{
    struct row {
        const char *method;
        const char *extra;
        const char *body;
        int want;
    };
    const row rows[] = {
        {"MESSAGE", kText, "555\nbuy", 403},
        {"NOTIFY",
         "Event: message-summary\r\nContent-Type: application/simple-message-summary\r\n",
         "Voice-Message: 5/0\r\n", 481},
    };
    int n = 0;
    for (const auto &r : rows) {
        for (const char *forged : {";received=127.0.0.1", ";received=127.0.0.1;received=127.0.0.1"}) {
            ++n;
            std::string text = request(r.method, "100", "fr" + std::to_string(n), n, "", "",
                                       r.extra, r.body);
            size_t branch = text.find(";branch=");
            text.insert(branch, forged);
            EXPECT_EQ(status_of(from_stranger(text)), r.want) << r.method << forged;
        }
    }
    EXPECT_TRUE(recorder::texts.empty());
}

TEST_F(Incoming, MultiAccountMessageForms)
{
    gi_mul_svr = 1;
    acc->id = 2;
    from_server(request("MESSAGE", "100", "m6", 1, "", "", kText, "x"));
    gi_mul_svr = 0;
    gi_mul_num = 1;
    from_server(request("MESSAGE", "100", "m7", 2, "", "", kText, "y"));
    EXPECT_EQ(recorder::line1(), (std::vector<std::string>{"MSG#1 far 0 x", "MSG#1 far 0 y"}));
}

} // namespace
} // namespace reg_test
