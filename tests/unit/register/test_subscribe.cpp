// The message-summary subscription, the OPTIONS keep-alive of reg-mode
// and the MESSAGE / message-status NOTIFY requests of the controller.
#include "reg_agent.h"

#include "line/line.h"
#include "runtime/globals.h"
#include "sip/alias.h"
#include "sip/contact.h"

namespace reg_test {
namespace {

// Shared state for the tests on a registered account: g is the group and acc its first account,
// both null until start() or the test itself creates them. Time moves only when a test advances
// it, so timers can be checked just before and just after they are due.
class Subscribe : public RegAgent {
protected:
    group *g = nullptr;
    alias *acc = nullptr;

    // A registered account with message waiting on, its subscription started.
    void start(bool subscribe = true)
    {
        a.phone.mwi = 1;
        g = add_group({"100"}, 1);
        acc = account(g, 0);
        group_register(g, timers());
        // at(0) throws if no REGISTER went out, which ends the test here. The 200 is what makes
        // the account registered, and the subscription needs that.
        answer(requests("REGISTER").at(0), 200, "Expires: 3600\r\n");
        // Passing false leaves a registered account without a subscription, so no SUBSCRIBE mixes
        // with the requests a test looks for.
        if (subscribe)
            group_subscriber(g, timers());
    }
    // Expects exactly one new request of the method and returns its text. Tests call it again for
    // each later request, so it counts on requests() leaving out what was already fetched. On a
    // mismatch it records a failure and returns the first request or an empty string, since ASSERT
    // cannot be used in a function that returns a value.
    std::string one(const char *method)
    {
        auto r = requests(method);
        EXPECT_EQ(r.size(), 1u) << method;
        return r.empty() ? std::string() : r[0];
    }
};

TEST_F(Subscribe, SubscribesTwoSecondsLaterAndRefreshesInTheDialog)
{
    start();
    advance(1900);
    EXPECT_TRUE(requests("SUBSCRIBE").empty());
    // This brings the total to 2000 ms; the 1900 ms before it show that the request does not come
    // early.
    advance(100);
    std::string sub = one("SUBSCRIBE");
    EXPECT_EQ(header(sub, "Event"), "message-summary");
    EXPECT_EQ(header(sub, "To").find("tag="), std::string::npos);
    answer(sub, 202, "Expires: 600\r\n", "mwi9");
    EXPECT_EQ(acc->sub_remote_tag, "mwi9");
    EXPECT_EQ(acc->sub_expires, 600);
    // The refresh is due at half the granted time: 600 seconds give 300, so nothing may go out at
    // 299 and one request must at 300.
    advance(299 * 1000);
    EXPECT_TRUE(requests("SUBSCRIBE").empty());
    advance(1000);
    std::string refresh = one("SUBSCRIBE");
    EXPECT_NE(header(refresh, "To").find("tag=mwi9"), std::string::npos);
    // An unchanged From, tag included, together with the To tag learned from the 202 keeps the
    // refresh in the same dialog.
    EXPECT_EQ(header(refresh, "From"), header(sub, "From"));
}

TEST_F(Subscribe, WaitsForTheRegistration)
{
    a.phone.mwi = 1;
    g = add_group({"100"}, 1);
    acc = account(g, 0);
    // The subscriber starts with no REGISTER sent. Its first timer, after 2000 ms, finds the
    // account unregistered and only waits for another SUB_NOT_REGISTERED_MS.
    alias_subscriber(acc, timers());
    advance(2000);
    EXPECT_TRUE(requests("SUBSCRIBE").empty());
    acc->reg_state = ALIAS_REGISTERED;
    advance(SUB_NOT_REGISTERED_MS);
    one("SUBSCRIBE");
}

// Mend: only a success names the subscription's dialog.
TEST_F(Subscribe, RefusalTagIsNotTheDialogs)
{
    start();
    advance(2000);
    // The refusal carries a tag of its own. Had it been stored, the next attempt would name a
    // dialog that was never set up.
    answer(one("SUBSCRIBE"), 404, "", "bad1");
    EXPECT_EQ(acc->sub_remote_tag, "");
    wait_layer(5400);
    advance(SUB_BACKOFF_STEP_MS);
    EXPECT_EQ(header(one("SUBSCRIBE"), "To").find("tag="), std::string::npos);
}

// A server that lost the subscription (481 to the refresh, after its
// restart) gets a new one, not the dead dialog's tag again and again.
TEST_F(Subscribe, LostSubscriptionStartsAnew)
{
    start();
    advance(2000);
    answer(one("SUBSCRIBE"), 202, "Expires: 600\r\n", "mwi9");
    advance(300 * 1000);
    std::string refresh = one("SUBSCRIBE");
    ASSERT_NE(header(refresh, "To").find("tag=mwi9"), std::string::npos);
    // The 481 comes with a different tag, so the next request must carry neither the old mwi9 nor
    // the new gone1.
    answer(refresh, 481, "", "gone1");
    wait_layer(5400);
    advance(SUB_BACKOFF_STEP_MS);
    std::string anew = one("SUBSCRIBE");
    EXPECT_EQ(header(anew, "To").find("tag="), std::string::npos);
    EXPECT_EQ(acc->sub_remote_tag, "");
}

TEST_F(Subscribe, MethodNotAllowedStopsForGood)
{
    start();
    for (int code : {405}) {
        advance(2000);
        answer(one("SUBSCRIBE"), code);
        wait_layer(5400);
        // Two hours is longer than the longest back-off of one hour, so a retry still pending at
        // any step would show up here.
        advance(2 * 3600 * 1000);
        EXPECT_TRUE(requests("SUBSCRIBE").empty());
    }
}

TEST_F(Subscribe, BadEventBacksOffStepByStep)
{
    start();
    advance(2000);
    answer(one("SUBSCRIBE"), 489);
    wait_layer(5400);
    EXPECT_EQ(acc->sub_fail_count, 1);
    // The first failure waits one step of 10 seconds: 9900 ms pass in silence and the next 100 ms
    // bring the retry.
    advance(SUB_BACKOFF_STEP_MS - 100);
    EXPECT_TRUE(requests("SUBSCRIBE").empty());
    advance(100);
    one("SUBSCRIBE");
    wait_layer(kLayerTimedOutMs); // no answer at all this time
    EXPECT_EQ(acc->sub_fail_count, 2);
    // A timeout counts like a refusal, so this second failure in a row waits two steps, 20
    // seconds.
    advance(2 * SUB_BACKOFF_STEP_MS);
    one("SUBSCRIBE");
}

// Mend: the thirtieth failure waits an hour, not 3.6 seconds.
TEST(SubscribeBackoff, GrowsByTenSecondsUpToAnHour)
{
    struct step {
        int count;
        int ms;
    };
    // Up to 29 the wait is the count times 10 seconds. At 30 it jumps to the full hour instead of
    // 300 seconds, and it stays there at 31.
    for (auto s : {step{1, 10000}, step{2, 20000}, step{29, 290000}, step{30, 3600000},
                   step{31, 3600000}}) {
        EXPECT_EQ(sub_backoff_ms(s.count), s.ms) << s.count;
    }
}

TEST_F(Subscribe, ChallengeIsAnsweredWithCredentials)
{
    start();
    // The credentials are set after the registration is done, so they are first needed when the
    // 407 arrives.
    acc->cur_contact->user_name = "alice";
    acc->cur_contact->password = "pw";
    advance(2000);
    answer(one("SUBSCRIBE"), 407, "Proxy-Authenticate: Digest realm=\"zeq\", nonce=\"x1\"\r\n");
    // No time is advanced before this, so the answer to the challenge must go out at once and not
    // through the back-off, which is why the failure count stays 0 below.
    std::string again = one("SUBSCRIBE");
    EXPECT_NE(header(again, "Proxy-Authorization").find("username=\"alice\""), std::string::npos);
    answer(again, 200, "Expires: 600\r\n");
    EXPECT_EQ(acc->sub_fail_count, 0);
    EXPECT_EQ(acc->sub_trans, nullptr);
}

TEST_F(Subscribe, OptionsKeepAliveWhileRegistered)
{
    gi_reg_mode = 1;
    g = add_group({"100"}, 1);
    acc = account(g, 0);
    group_register(g, timers());
    // The REGISTER is fetched but left unanswered, so the first keep-alive timer fires while the
    // account is still unregistered. It then tries again after REG_OPTIONS_RETRY_MS, and only
    // later follows the regular period.
    std::string reg = requests("REGISTER").at(0);
    advance(REG_OPTIONS_FIRST_MS);
    EXPECT_TRUE(requests("OPTIONS").empty()); // not registered yet
    answer(reg, 200, "Expires: 3600\r\n");
    advance(REG_OPTIONS_RETRY_MS);
    one("OPTIONS");
    advance(REG_OPTIONS_PERIOD_MS - 100);
    EXPECT_TRUE(requests("OPTIONS").empty());
    advance(100);
    one("OPTIONS");
}

class Message : public Subscribe {
protected:
    // Gives the group's first line, on whose behalf messages are sent. g must have been set by
    // start() or add_group() before this is called.
    line *first() { return static_cast<line *>(klist_first(&g->lines)); }
};

TEST_F(Message, TextWithoutTargetLineSendsNothing)
{
    start(false);
    // The target ends at a newline, not at a space, so this text has no target line and the call
    // fails with a negative value.
    EXPECT_LT(alias_message(first(), "200 hello"), 0);
    EXPECT_TRUE(requests("MESSAGE").empty());
}

// Mend: the REGISTER's credentials never go on a MESSAGE; a challenge to
// the MESSAGE is answered once, for the MESSAGE itself.
TEST_F(Message, CarriesNoRegisterCredentialsAndAnswersItsOwnChallengeOnce)
{
    gi_auth_mode = 1;
    a.phone.mwi = 0;
    g = add_group({"100"}, 1);
    acc = account(g, 0);
    acc->cur_contact->user_name = "alice";
    acc->cur_contact->password = "pw";
    group_register(g, timers());
    answer(requests("REGISTER").at(0), 401, "WWW-Authenticate: Digest realm=\"zeq\", nonce=\"r\"\r\n");
    // The challenged REGISTER is sent again at once, so this at(0) is the second one, with
    // credentials.
    answer(requests("REGISTER").at(0), 200, "Expires: 3600\r\n");
    // Without stored credentials on the contact, the two checks below for missing headers would
    // pass without proving anything.
    ASSERT_NE(acc->cur_contact->authorization, nullptr);

    ASSERT_EQ(alias_message(first(), "200\nhello there"), 0);
    std::string msg = one("MESSAGE");
    EXPECT_EQ(header(msg, "Authorization"), "");
    EXPECT_EQ(header(msg, "Proxy-Authorization"), "");
    EXPECT_NE(msg.find("\r\n\r\nhello there"), std::string::npos);
    answer(msg, 407, "Proxy-Authenticate: Digest realm=\"zeq\", nonce=\"m1\"\r\n");
    std::string again = one("MESSAGE");
    EXPECT_NE(header(again, "Proxy-Authorization").find("nonce=\"m1\""), std::string::npos);
    // The retry is a new transaction, so CSeq and Via must both change. With the old values a
    // server could take it for a retransmission of the first MESSAGE.
    EXPECT_NE(header(again, "CSeq"), header(msg, "CSeq"));
    EXPECT_NE(header(again, "Via"), header(msg, "Via"));
    // A new nonce after the retry must not start another round, or a server that keeps refusing
    // would get MESSAGE requests without end.
    answer(again, 407, "Proxy-Authenticate: Digest realm=\"zeq\", nonce=\"m2\"\r\n");
    EXPECT_TRUE(requests("MESSAGE").empty());
}

TEST_F(Message, HashDigitPicksTheAccountOrTheContact)
{
    gi_mul_svr = 1;
    g = add_group({"100", "200", "300"}, 1);
    // The one digit after the hash picks the account and the rest is the target: "#1555" means
    // digit 1 and number 555. None of the accounts is registered here, yet the message goes out,
    // unlike in the next test, where no account is picked.
    ASSERT_EQ(alias_message(first(), "#1555\nhi"), 0);
    std::string msg = one("MESSAGE");
    EXPECT_NE(msg.find("MESSAGE sip:555@"), std::string::npos);
    EXPECT_NE(header(msg, "From").find("sip:300@"), std::string::npos); // id 1 + 1
}

TEST_F(Message, NoRegisteredAccountSendsNothing)
{
    g = add_group({"100"}, 1);
    EXPECT_LT(alias_message(first(), "555\nhi"), 0);
    EXPECT_TRUE(requests("MESSAGE").empty());
}

TEST_F(Message, AnsweredMessageEndsAtOnce)
{
    start(false);
    const int before = osip_ext_count(a.phone.osip_ctx, NICT);
    ASSERT_EQ(alias_message(first(), "555\nhi"), 0);
    std::string msg = one("MESSAGE");
    EXPECT_EQ(osip_ext_count(a.phone.osip_ctx, NICT), before + 1);
    answer(msg, 200);
    step();
    // Not kept for timer K: nothing is left of it once answered.
    EXPECT_EQ(osip_ext_count(a.phone.osip_ctx, NICT), before);
    EXPECT_TRUE(a.phone.ctl_requests_out.empty());
}

TEST_F(Message, RequestsOutAndWaitingAreBoundedAndGoInOrder)
{
    start(false);
    const int total = PHONE_CTL_REQUESTS_OUT + PHONE_CTL_REQUESTS_WAITING + 20;
    int refused = 0;
    for (int i = 0; i < total; ++i)
        refused += alias_message(first(), ("555\nm" + std::to_string(i)).c_str()) < 0;
    EXPECT_EQ(refused, 20);
    auto out = requests("MESSAGE");
    ASSERT_EQ(out.size(), size_t{PHONE_CTL_REQUESTS_OUT});
    EXPECT_EQ(a.phone.ctl_requests_waiting.size(), size_t{PHONE_CTL_REQUESTS_WAITING});
    // As the far end answers, the waiting ones follow, oldest first.
    for (const auto &m : out)
        answer(m, 200);
    for (int i = 0; i < 20; ++i)
        step();
    auto next = requests("MESSAGE");
    ASSERT_EQ(next.size(), size_t{PHONE_CTL_REQUESTS_OUT});
    EXPECT_NE(next[0].find("\r\n\r\nm" + std::to_string(PHONE_CTL_REQUESTS_OUT)),
              std::string::npos);
    EXPECT_EQ(a.phone.ctl_requests_waiting.size(),
              size_t{PHONE_CTL_REQUESTS_WAITING - PHONE_CTL_REQUESTS_OUT});
}

TEST_F(Message, MessageStatusNotify)
{
    start(false);
    // Target and message id are separated by a space here, where alias_message() expects a
    // newline. Without an id the call fails, as the last check shows.
    ASSERT_EQ(alias_notify(first(), "555 m-42"), 0);
    std::string n = one("NOTIFY");
    EXPECT_EQ(header(n, "Event"), "message-status");
    EXPECT_EQ(header(n, "Content-Type"), "application/simple-message-status");
    EXPECT_NE(n.find("Messages-Read: yes\r\nMessage-ID: m-42"), std::string::npos);
    EXPECT_LT(alias_notify(first(), "555"), 0);
}

} // namespace
} // namespace reg_test

namespace reg_test {
namespace {

TEST_F(Message, HashDigitPicksTheContactInMultiNumberMode)
{
    gi_mul_num = 1;
    // One account with three comma-separated numbers, each a contact. The digit counts from 1
    // here: in "#3777" the 3 picks index 2, which is 102, and 777 is the target.
    g = add_group({"100,101,102"}, 1);
    ASSERT_EQ(alias_notify(first(), "#3777 m1"), 0);
    std::string n = one("NOTIFY");
    EXPECT_NE(n.find("NOTIFY sip:777@"), std::string::npos);
    EXPECT_NE(header(n, "From").find("sip:102@"), std::string::npos); // index 3 - 1
}

} // namespace
} // namespace reg_test
