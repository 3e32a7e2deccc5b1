// Registration against a scripted registrar: refresh, granted expiries,
// challenges, 423, 403, 409, time-outs, the multi-account modes, fail-over
// and fail-back, unregistration and the Date clock.
#include "reg_agent.h"

#include "runtime/globals.h"
#include "sip/alias.h"
#include "sip/contact.h"

namespace reg_test {
namespace {

class Register : public RegAgent {
protected:
    group *g = nullptr;
    alias *acc = nullptr;

    void start(const std::vector<std::string> &accounts = {"100"}, int expires = 300)
    {
        g = add_group(accounts, 2);
        for (auto *n = g->aliases.head; n; n = n->next)
            static_cast<alias *>(n->item)->cfg_expires = expires;
        acc = account(g, 0);
        group_register(g, timers());
    }
    // The one REGISTER that went out (fails the test when not exactly one).
    std::string one_register()
    {
        auto r = requests("REGISTER");
        EXPECT_EQ(r.size(), 1u);
        return r.empty() ? std::string() : r[0];
    }
    // The backup (account "200") is unregistered; only one account stays.
    void backup_given_back(alias *backup)
    {
        std::string bye = one_register();
        EXPECT_NE(bye.find("sip:200@"), std::string::npos);
        EXPECT_EQ(header(bye, "Expires"), "0");
        answer(bye, 200);
        EXPECT_EQ(backup->reg_state, ALIAS_UNREGISTERED);
        EXPECT_EQ(alias_registered_count(g), 1);
    }
    std::string contact_header(int expires)
    {
        return "Contact: <sip:100@127.0.0.1:" + agent_port() + ">;expires=" +
               std::to_string(expires) + "\r\n";
    }
};

TEST_F(Register, RegistersAndRefreshesAtHalfTheGrantedExpiry)
{
    start({"100"}, 3600);
    std::string reg = one_register();
    EXPECT_EQ(header(reg, "CSeq"), "2 REGISTER");
    EXPECT_EQ(header(reg, "Expires"), "3600");
    answer(reg, 200, "Expires: 3600\r\n");
    EXPECT_EQ(acc->reg_state, ALIAS_REGISTERED);
    EXPECT_EQ(recorder::count_event(LNE_CONNECT), 2); // both lines
    EXPECT_EQ(recorder::count_text("SVRD0"), 2);
    advance(1799 * 1000);
    EXPECT_TRUE(requests("REGISTER").empty());
    advance(1000);
    std::string refresh = one_register();
    EXPECT_EQ(header(refresh, "CSeq"), "3 REGISTER");
    EXPECT_EQ(header(refresh, "Call-ID"), header(reg, "Call-ID"));
}

TEST_F(Register, ExpModeRefreshesAtThirtyPercentAndSendsNoExpiresHeader)
{
    gi_exp_mode = 1;
    start({"100"}, 3600);
    std::string reg = one_register();
    EXPECT_EQ(header(reg, "Expires"), "");
    EXPECT_NE(header(reg, "Contact").find("expires=3600"), std::string::npos);
    answer(reg, 200, contact_header(3600));
    advance(1079 * 1000);
    EXPECT_TRUE(requests("REGISTER").empty());
    advance(1000);
    one_register();
}

TEST_F(Register, ExpiryOnlyInOurContactIsTaken)
{
    start({"100"}, 300);
    std::string reg = one_register();
    answer(reg, 200, "Contact: <sip:100@127.0.0.9:7777>;expires=999\r\n" + contact_header(120));
    EXPECT_EQ(acc->cfg_expires, 120);
    advance(59 * 1000);
    EXPECT_TRUE(requests("REGISTER").empty());
    advance(1000);
    EXPECT_EQ(header(one_register(), "Expires"), "120");
}

// A registrar that grants 0 or a few seconds would get a REGISTER storm.
TEST_F(Register, ZeroOrTinyGrantsAreFloored)
{
    for (const char *granted : {"0", "1"}) {
        SCOPED_TRACE(granted);
        recorder::clear();
        if (!g)
            start({"100"}, 300);
        else
            alias_reg_timer_restart(acc, 0);
        answer(one_register(), 200, std::string("Expires: ") + granted + "\r\n");
        EXPECT_EQ(acc->reg_state, ALIAS_REGISTERED);
        EXPECT_EQ(acc->cfg_expires, 300);
        advance(29 * 1000);
        EXPECT_TRUE(requests("REGISTER").empty());
        advance(1000);
        answer(one_register(), 200, "Expires: 300\r\n");
    }
}

TEST_F(Register, ChallengeIsAnsweredAtOnceWithTheSameFromTag)
{
    start();
    contact *c = acc->cur_contact;
    c->user_name = "alice";
    c->password = "secret";
    std::string reg = one_register();
    answer(reg, 401,
           "WWW-Authenticate: Digest realm=\"zeq\", nonce=\"abc\", qop=\"auth\", "
           "algorithm=MD5\r\n");
    std::string again = one_register();
    std::string auth = header(again, "Authorization");
    EXPECT_NE(auth.find("username=\"alice\""), std::string::npos) << auth;
    EXPECT_NE(auth.find("realm=\"zeq\""), std::string::npos);
    EXPECT_NE(auth.find("qop=auth"), std::string::npos);
    EXPECT_EQ(auth.find("secret"), std::string::npos);
    EXPECT_EQ(header(again, "From"), header(reg, "From"));
    EXPECT_EQ(header(again, "CSeq"), "3 REGISTER");
    answer(again, 200, "Expires: 300\r\n");
    EXPECT_EQ(acc->reg_state, ALIAS_REGISTERED);
    EXPECT_EQ(c->auth_count, 0);
}

TEST_F(Register, ChallengeWithoutHeaderIsAFailureAtTheEnd)
{
    start();
    answer(one_register(), 401);
    EXPECT_TRUE(requests("REGISTER").empty());
    wait_layer(5400); // timer K of the layer ends the transaction
    EXPECT_EQ(recorder::count_event(LNE_DISCONNECT), 2);
    advance(10 * 1000);
    EXPECT_EQ(requests("REGISTER").size(), 1u);
}

TEST_F(Register, MinExpiresOf423IsUsedAtOnceAndNotLoweredLater)
{
    start();
    answer(one_register(), 423, "Min-Expires: 600\r\n");
    std::string again = one_register();
    EXPECT_EQ(header(again, "Expires"), "600");
    EXPECT_EQ(acc->min_expires, 600);
    answer(again, 200, "Expires: 300\r\n");
    EXPECT_EQ(acc->cfg_expires, 600);
    EXPECT_EQ(acc->reg_state, ALIAS_REGISTERED);
}

TEST_F(Register, RepeatedTooBriefAnswersSlowDown)
{
    start();
    for (int i = 0; i < REG_423_AT_ONCE; ++i)
        answer(one_register(), 423, "Min-Expires: 600\r\n");
    answer(one_register(), 423, "Min-Expires: 600\r\n");
    EXPECT_TRUE(requests("REGISTER").empty());
    advance(gi_register_retry_interval * 1000);
    answer(one_register(), 200, "Expires: 600\r\n");
    EXPECT_EQ(acc->reg_423_count, 0);
}

TEST_F(Register, A423WithoutValueWaitsTheRetryInterval)
{
    start();
    answer(one_register(), 423);
    EXPECT_TRUE(requests("REGISTER").empty());
    advance(10 * 1000);
    one_register();
}

TEST_F(Register, Third403InPmode2RaisesOneErrid)
{
    gi_pmode = 2;
    start();
    for (int i = 0; i < 3; ++i) {
        answer(one_register(), 403);
        EXPECT_EQ(recorder::count_event(LNE_ERRID), i == 2 ? 1 : 0) << i;
        advance(REG_FINAL_RETRY_MS);
    }
    EXPECT_EQ(recorder::count_event(LNE_REAUTH), 0);
    // Only the first line hears it.
    for (auto &e : recorder::events) {
        if (e.second == LNE_ERRID) {
            EXPECT_EQ(e.first, 1);
        }
    }
}

TEST_F(Register, Refused403AfterCredentialsRaisesReauth)
{
    gi_login_logout = 1;
    start();
    acc->cur_contact->user_name = "alice";
    for (int i = 0; i < 3; ++i) {
        std::string reg = one_register();
        answer(reg, 401, "WWW-Authenticate: Digest realm=\"zeq\", nonce=\"n" +
                             std::to_string(i) + "\"\r\n");
        answer(one_register(), 403);
        advance(REG_FINAL_RETRY_MS);
    }
    EXPECT_EQ(recorder::count_event(LNE_REAUTH), 1);
    EXPECT_EQ(recorder::count_event(LNE_ERRID), 0);
}

// The end of the 403's transaction (timer K) must not undo what the answer
// did: one REGISTER 5 s after the 403, not a second one.
TEST_F(Register, EndOfAnsweredTransactionChangesNothing)
{
    set_osip_timer_value(50, 100, 8000, 8000);
    start();
    answer(one_register(), 403);
    advance(REG_FINAL_RETRY_MS);
    std::string again = one_register();
    wait_layer(5400); // the 403's transaction ends meanwhile
    answer(again, 200, "Expires: 300\r\n");
    EXPECT_EQ(acc->reg_state, ALIAS_REGISTERED);
    EXPECT_TRUE(requests("REGISTER").empty());
}

TEST_F(Register, ConflictTellsTheLinesLogout)
{
    start();
    answer(one_register(), 409);
    EXPECT_EQ(recorder::count_text("LOGOUT"), 2);
    advance(REG_FINAL_RETRY_MS);
    one_register();
}

TEST_F(Register, IgnoredConflictRetriesAtHalfTheExpiry)
{
    gi_ignore_reg_409 = 1;
    start({"100"}, 300);
    answer(one_register(), 409);
    EXPECT_EQ(recorder::count_text("LOGOUT"), 0);
    wait_layer(5400);
    advance(149 * 1000);
    EXPECT_TRUE(requests("REGISTER").empty());
    advance(1000);
    one_register();
}

// Mend: in the default mode a refresh that gets no answer reports the loss.
TEST_F(Register, RefreshWithoutAnswerDisconnectsTheLines)
{
    start({"100"}, 300);
    answer(one_register(), 200, "Expires: 300\r\n");
    recorder::clear();
    advance(150 * 1000);
    one_register(); // not answered
    wait_layer(kLayerTimedOutMs);
    EXPECT_EQ(acc->reg_state, ALIAS_UNREGISTERED);
    EXPECT_EQ(recorder::count_event(LNE_DISCONNECT), 2);
    advance(10 * 1000);
    EXPECT_EQ(requests("REGISTER").size(), 1u);
}

TEST_F(Register, RegistryFailInStateReportModeTwo)
{
    gi_old_ui = 2;
    gi_omode = 2;
    start();
    one_register();
    wait_layer(kLayerTimedOutMs);
    EXPECT_EQ(recorder::count_event(LNE_REGISTRY_FAIL), 2);
    EXPECT_EQ(recorder::count_event(LNE_DISCONNECT), 0);
}

TEST_F(Register, BackupTakesOverAndGivesBack)
{
    gi_backup_svr = 1;
    start({"100", "200"});
    alias *backup = account(g, 1);
    EXPECT_NE(one_register().find("sip:100@"), std::string::npos);
    wait_layer(kLayerTimedOutMs); // the first account's REGISTER times out
    std::string b = one_register();
    EXPECT_NE(b.find("sip:200@"), std::string::npos);
    EXPECT_EQ(recorder::count_event(LNE_DISCONNECT), 0);
    answer(b, 200, "Expires: 300\r\n");
    EXPECT_EQ(backup->reg_state, ALIAS_REGISTERED);
    // The first account comes back after the retry interval.
    advance(10 * 1000);
    std::string first = one_register();
    EXPECT_NE(first.find("sip:100@"), std::string::npos);
    answer(first, 200, "Expires: 300\r\n");
    EXPECT_EQ(acc->reg_state, ALIAS_REGISTERED);
    backup_given_back(backup);
    // The backup's refresh timer is gone.
    advance(200 * 1000);
    for (auto &r : requests("REGISTER"))
        EXPECT_EQ(r.find("sip:200@"), std::string::npos);
}

// The backup's REGISTER still under way when the first account is back:
// its end neither fails the lines nor restarts the backup, and a late
// success of it is given back at once.
class BackupLate : public Register {
protected:
    alias *backup = nullptr;
    std::string pending; // the backup's REGISTER, not answered yet

    void SetUp() override
    {
        Register::SetUp();
        gi_backup_svr = 1;
        start({"100", "200"});
        backup = account(g, 1);
        one_register();
        wait_layer(kLayerTimedOutMs); // the first account times out, the backup starts
        pending = one_register();
        ASSERT_NE(pending.find("sip:200@"), std::string::npos);
        alias_register(acc, timers()); // the first account again (login)
        answer(one_register(), 200, "Expires: 300\r\n");
        ASSERT_EQ(acc->reg_state, ALIAS_REGISTERED);
        recorder::clear();
    }
};

TEST_F(BackupLate, TimeOutOfTheBackupChangesNothing)
{
    wait_layer(kLayerTimedOutMs);
    EXPECT_EQ(recorder::count_event(LNE_DISCONNECT), 0);
    advance(100 * 1000);
    EXPECT_TRUE(requests("REGISTER").empty());
    EXPECT_EQ(acc->reg_state, ALIAS_REGISTERED);
}

TEST_F(BackupLate, RefusalOfTheBackupIsNotRetried)
{
    answer(pending, 403);
    advance(100 * 1000);
    EXPECT_TRUE(requests("REGISTER").empty());
    EXPECT_EQ(recorder::count_event(LNE_DISCONNECT), 0);
}

TEST_F(BackupLate, LateSuccessOfTheBackupIsGivenBack)
{
    answer(pending, 200, "Expires: 300\r\n");
    backup_given_back(backup);
}

TEST_F(Register, LastBackupFailingDisconnects)
{
    gi_backup_svr = 1;
    start({"100", "200"});
    one_register();
    wait_layer(kLayerTimedOutMs);
    one_register();
    wait_layer(kLayerTimedOutMs);
    EXPECT_EQ(recorder::count_event(LNE_DISCONNECT), 2);
}

TEST_F(Register, MultiNumberReportsEachContact)
{
    gi_mul_num = 1;
    start({"100,101,102"});
    auto regs = requests("REGISTER");
    EXPECT_EQ(recorder::line1(), (std::vector<std::string>{"RSIP2", "RSIP3", "RSIP4"}));
    ASSERT_EQ(regs.size(), 3u);
    EXPECT_NE(header(regs[0], "Call-ID"), header(regs[1], "Call-ID"));
    for (auto &r : regs)
        answer(r, 200, "Expires: 300\r\n");
    auto texts = recorder::line1();
    EXPECT_EQ(std::vector<std::string>(texts.begin() + 3, texts.end()),
              (std::vector<std::string>{"SVRD2", "SVRD3", "SVRD4"}));
    // The refresh does not announce again.
    recorder::clear();
    advance(150 * 1000);
    EXPECT_EQ(requests("REGISTER").size(), 3u);
    EXPECT_TRUE(recorder::texts.empty());
}

TEST_F(Register, MultiServerAnnouncesEveryAccountOnce)
{
    gi_mul_svr = 1;
    start({"100", "200"});
    EXPECT_EQ(recorder::line1(), (std::vector<std::string>{"RSIP0", "RSIP1"}));
    for (auto &r : requests("REGISTER"))
        answer(r, 200, "Expires: 300\r\n");
    EXPECT_EQ(recorder::count_text("SVRD0"), 2);
    EXPECT_EQ(recorder::count_text("SVRD1"), 2);
    EXPECT_EQ(alias_registered_count(g), 2);
}

TEST_F(Register, MultiServerFailureReportsTheAccount)
{
    gi_mul_svr = 1;
    start({"100", "200"});
    auto regs = requests("REGISTER");
    ASSERT_EQ(regs.size(), 2u);
    answer(regs[1], 200, "Expires: 300\r\n");
    recorder::clear();
    wait_layer(kLayerTimedOutMs);
    EXPECT_EQ(recorder::count_text("RSIP0"), 2);
    EXPECT_EQ(recorder::count_event(LNE_DISCONNECT), 0); // account 1 still registered
}

TEST_F(Register, ExpiryZeroNeverRegisters)
{
    struct mode_case {
        int32_t *flag;
        std::vector<std::string> texts;
        int connects;
    };
    std::vector<mode_case> cases = {
        {nullptr, {}, 0}, {&gi_mul_svr, {"SVRD0"}, 1}, {&gi_mul_num, {"SVRD2", "SVRD3"}, 1}};
    for (auto &c : cases) {
        globals_reset();
        recorder::clear();
        if (c.flag)
            *c.flag = 1;
        group *grp = add_group({"100,101"}, 1);
        account(grp, 0)->cfg_expires = 0;
        group_register(grp, timers());
        EXPECT_TRUE(requests("REGISTER").empty());
        EXPECT_EQ(account(grp, 0)->reg_state, ALIAS_REGISTERED);
        EXPECT_EQ(recorder::line1(), c.texts);
        EXPECT_EQ(recorder::count_event(LNE_CONNECT), c.connects);
    }
}

TEST_F(Register, UnregistrationEndsWithLogout)
{
    start();
    answer(one_register(), 200, "Expires: 300\r\n");
    recorder::clear();
    alias_unregister(acc, timers());
    std::string bye = one_register();
    EXPECT_NE(header(bye, "Contact").find("expires=0"), std::string::npos);
    EXPECT_EQ(header(bye, "Expires"), "0");
    answer(bye, 200);
    EXPECT_EQ(acc->reg_state, ALIAS_UNREGISTERED);
    EXPECT_EQ(recorder::count_text("logout"), 2);
    EXPECT_EQ(recorder::count_event(LNE_CONNECT), 0);
    advance(400 * 1000);
    EXPECT_TRUE(requests("REGISTER").empty());
}

// Every contact of the account is unregistered: the answers after the
// first must not register the account again.
TEST_F(Register, UnregistrationOfSeveralContactsStaysUnregistered)
{
    gi_mul_num = 1;
    start({"100,101,102"});
    for (auto &r : requests("REGISTER"))
        answer(r, 200, "Expires: 300\r\n");
    recorder::clear();
    alias_unregister(acc, timers());
    auto byes = requests("REGISTER");
    ASSERT_EQ(byes.size(), 3u);
    for (auto &r : byes)
        answer(r, 200, "Expires: 0\r\n");
    EXPECT_EQ(acc->reg_state, ALIAS_UNREGISTERED);
    EXPECT_EQ(recorder::count_event(LNE_CONNECT), 0);
    EXPECT_EQ(recorder::count_text("logout"), 2);
    advance(400 * 1000);
    EXPECT_TRUE(requests("REGISTER").empty());
}

TEST_F(Register, UnregistrationOfAContactTimingOutAfterAnotherStaysUnregistered)
{
    gi_mul_num = 1;
    start({"100,101"});
    for (auto &r : requests("REGISTER"))
        answer(r, 200, "Expires: 300\r\n");
    alias_unregister(acc, timers());
    auto byes = requests("REGISTER");
    ASSERT_EQ(byes.size(), 2u);
    answer(byes[0], 200, "Expires: 0\r\n");
    recorder::clear();
    wait_layer(kLayerTimedOutMs); // the other one is never answered
    EXPECT_EQ(acc->reg_state, ALIAS_UNREGISTERED);
    EXPECT_EQ(recorder::count_event(LNE_DISCONNECT), 0);
    advance(400 * 1000);
    EXPECT_TRUE(requests("REGISTER").empty());
}

TEST_F(Register, UnregistrationWithoutAnswerSaysLOGOUT)
{
    start();
    answer(one_register(), 200, "Expires: 300\r\n");
    alias_unregister(acc, timers());
    one_register();
    wait_layer(kLayerTimedOutMs);
    EXPECT_EQ(recorder::count_text("LOGOUT"), 2);
    EXPECT_EQ(acc->reg_state, ALIAS_UNREGISTERED);
    advance(400 * 1000);
    EXPECT_TRUE(requests("REGISTER").empty());
}

TEST_F(Register, DialectsOfTheSuccessReport)
{
    struct dialect {
        int old_ui;
        std::vector<std::string> want;
    };
    for (const dialect &d : {dialect{0, {"SVRD0"}}, dialect{1, {}},
                             dialect{2, {"INFO CCP/1.0\ninfo-type: REGISTER\nstate: LOGIN\n\n"}}}) {
        globals_reset();
        set_osip_timer_value(50, 100, kLayerTimeoutMs, kLayerTimeoutMs);
        gi_old_ui = d.old_ui;
        recorder::clear();
        group *grp = add_group({"100"}, 1);
        group_register(grp, timers());
        answer(requests("REGISTER").at(0), 200, "Expires: 300\r\n");
        EXPECT_EQ(recorder::line1(), d.want) << d.old_ui;
    }
}

struct clock_spy {
    static inline std::vector<time_t> set;
    static int set_time(time_t t)
    {
        set.push_back(t);
        return 0;
    }
};

TEST_F(Register, DateOfTheRegistrarSetsTheClockThroughTheSetter)
{
    reg_clock_ops saved = g_reg_clock;
    g_reg_clock = reg_clock_ops{clock_spy::set_time};
    clock_spy::set.clear();
    struct date_case {
        int update;
        const char *date;
        bool taken;
    };
    std::vector<date_case> cases = {
        {1, "Tue, 15 Jun 2021 10:20:30 GMT", true},
        {0, "Tue, 15 Jun 2021 10:20:30 GMT", false},
        {1, "Tue, 15 Jun 1971 10:20:30 GMT", false},
        {1, "yesterday", false},
        {1, "Tue, 15 Jun 2021 10:20:30 PST", false},
    };
    start();
    for (auto &c : cases) {
        clock_spy::set.clear();
        gi_update_system_time = c.update;
        alias_reg_timer_restart(acc, 0);
        answer(one_register(), 200, std::string("Expires: 300\r\nDate: ") + c.date + "\r\n");
        EXPECT_EQ(clock_spy::set.size(), c.taken ? 1u : 0u) << c.date;
        if (c.taken && !clock_spy::set.empty()) {
            EXPECT_EQ(clock_spy::set[0], 1623752430);
        }
    }
    g_reg_clock = saved;
}

TEST_F(Register, AnswersForNoAccountAreIgnored)
{
    start();
    std::string reg = one_register();
    std::string forged = reg;
    size_t b = forged.find("branch=z9hG4bK");
    forged.replace(b + 14, 4, "XXXX");
    answer(forged, 200, "Expires: 300\r\n");
    EXPECT_EQ(acc->reg_state, ALIAS_UNREGISTERED);
    EXPECT_TRUE(recorder::events.empty());
}

} // namespace
} // namespace reg_test

namespace reg_test {
namespace {

TEST_F(Register, ChallengeWithoutLoginInLoginLogoutModeAsksForIt)
{
    gi_login_logout = 1;
    start();
    answer(one_register(), 401, "WWW-Authenticate: Digest realm=\"zeq\", nonce=\"a\"\r\n");
    EXPECT_EQ(recorder::events, (std::vector<std::pair<int, int>>{{1, LNE_AUTH}}));
    advance(REG_AUTH_WAIT_MS - 1000);
    EXPECT_TRUE(requests("REGISTER").empty());
    advance(1000);
    one_register();
}

TEST_F(Register, ExpModeNeverTakesMoreThanAsked)
{
    gi_exp_mode = 1;
    start({"100"}, 300);
    answer(one_register(), 200, contact_header(7200));
    EXPECT_EQ(acc->cfg_expires, 300);
    advance(89 * 1000); // 30 % of 300
    EXPECT_TRUE(requests("REGISTER").empty());
    advance(1000);
    one_register();
}

TEST_F(Register, PeerToPeerStartsRegisteredWithoutServer)
{
    gi_p2p = 2;
    start();
    EXPECT_TRUE(requests("REGISTER").empty());
    p2p_send_dumy_login_state(&a.phone);
    EXPECT_EQ(recorder::line1(), (std::vector<std::string>{"SVRD2"}));
}

} // namespace
} // namespace reg_test

namespace reg_test {
namespace {

TEST_F(Register, WildcardFirstThenTheBindingOnceChallenged)
{
    gi_reg_send_star = 1;
    start({"100"}, 300);
    acc->cur_contact->user_name = "alice";
    std::string star = one_register();
    EXPECT_EQ(header(star, "Contact"), "*");
    EXPECT_EQ(header(star, "Expires"), "0");
    answer(star, 401, "WWW-Authenticate: Digest realm=\"zeq\", nonce=\"w\"\r\n");
    std::string real = one_register();
    EXPECT_EQ(header(real, "Contact"), "<sip:100@127.0.0.1:" + agent_port() + ">");
    EXPECT_EQ(header(real, "Expires"), "300");
    EXPECT_NE(header(real, "Authorization"), "");
    answer(real, 200, "Expires: 300\r\n");
    EXPECT_EQ(gi_reg_send_star, 0);
    advance(150 * 1000);
    EXPECT_NE(header(one_register(), "Contact"), "*");
}

} // namespace
} // namespace reg_test
