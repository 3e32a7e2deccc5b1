// Sessions, CSRF tokens and the login lock-out of the web page.
#include "web_auth.h"
#include "web_passwd.h"

#include <gtest/gtest.h>

#include <set>

namespace {

// Checks the password hashing, the random tokens, the session table and the login lock-out by
// calling them directly, with no web server in between. The AuthTest tests share one stored hash,
// but each starts with a fresh web_auth and its own clock. Time is passed in as milliseconds, so a
// test moves `now` forward instead of waiting. A login opens a session or counts a failure, and
// later lookups and lock checks are judged against the time given to them.
constexpr const char *PW = "correct horse";

// One hash for the whole file: hashing is slow on purpose.
const std::string &owner_hash()
{
    // The lambda runs at the first call and the result is kept for later ones. It uses EXPECT
    // because a gtest ASSERT returns without a value, which a function returning a string does not
    // allow.
    static std::string h = [] {
        std::string out;
        EXPECT_EQ(web_passwd_hash(PW, &out), 0);
        return out;
    }();
    return h;
}

struct AuthTest : ::testing::Test {
    web_auth a;
    int64_t now = 1'000'000;
    // The limits are in seconds, 60 idle and 300 locked, while `now` counts milliseconds. Steps in
    // the tests therefore carry three more zeros.
    void SetUp() override { web_auth_init(&a, 60, 300); }
    web_login_result login(const char *pw, web_session **s = nullptr)
    {
        web_session *tmp = nullptr;
        // A caller that does not want the session still hands over a valid place for it, through
        // tmp.
        return web_auth_login(&a, owner_hash().c_str(), pw, now, "192.0.2.1", s ? s : &tmp);
    }
};

TEST(WebPasswd, HashIsSaltedSlowAndVerifies)
{
    std::string h1, h2;
    ASSERT_EQ(web_passwd_hash(PW, &h1), 0);
    ASSERT_EQ(web_passwd_hash(PW, &h2), 0);
    EXPECT_NE(h1, h2) << "a fresh salt each time";
    // rfind with position 0 looks at the start alone, so this is a prefix test.
    EXPECT_EQ(h1.rfind("$argon2id$", 0), 0u) << h1;
    EXPECT_EQ(h1.find(PW), std::string::npos);
    EXPECT_TRUE(web_passwd_verify(h1.c_str(), PW));
    EXPECT_FALSE(web_passwd_verify(h1.c_str(), "correct horsE"));
    EXPECT_FALSE(web_passwd_verify("", PW));
    EXPECT_FALSE(web_passwd_verify("plain", PW));
    EXPECT_FALSE(web_passwd_verify(nullptr, PW));
    // Too short or too long a password is not taken.
    std::string out;
    EXPECT_EQ(web_passwd_hash("short", &out), -1);
    EXPECT_EQ(web_passwd_hash(std::string(WEB_PASSWD_MAX + 1, 'a').c_str(), &out), -1);
}

TEST(WebPasswd, RandomHexIsFreshEachTime)
{
    std::set<std::string> seen;
    for (int i = 0; i < 50; ++i) {
        std::string t = web_random_hex(WEB_TOKEN_BYTES);
        // Two hex digits stand for one byte, so 32 digits mean 16 random bytes.
        ASSERT_EQ(t.size(), 32u);
        EXPECT_EQ(t.find_first_not_of("0123456789abcdef"), std::string::npos);
        seen.insert(t);
    }
    // The set drops duplicates, so a size of 50 shows that no two tokens were equal.
    EXPECT_EQ(seen.size(), 50u);
}

TEST_F(AuthTest, NoPasswordRefusesEveryLogin)
{
    web_session *s = nullptr;
    // A null hash and an empty one both count as no password set. An empty password must not match
    // a missing hash.
    EXPECT_EQ(web_auth_login(&a, nullptr, "", now, "x", &s), WEB_LOGIN_NO_PASSWORD);
    EXPECT_EQ(web_auth_login(&a, "", "anything", now, "x", &s), WEB_LOGIN_NO_PASSWORD);
    EXPECT_EQ(s, nullptr);
    EXPECT_TRUE(a.sessions.empty());
}

TEST_F(AuthTest, LoginOpensASessionWithItsOwnCsrfToken)
{
    web_session *s = nullptr;
    ASSERT_EQ(login(PW, &s), WEB_LOGIN_OK);
    ASSERT_NE(s, nullptr);
    EXPECT_EQ(s->token.size(), WEB_TOKEN_BYTES * 2);
    EXPECT_EQ(s->csrf.size(), WEB_TOKEN_BYTES * 2);
    EXPECT_NE(s->token, s->csrf);
    // Copied as strings, so the checks below do not depend on what later calls do to the session
    // behind s.
    std::string token = s->token, csrf = s->csrf;
    web_session *found = web_auth_find(&a, token.c_str(), now + 1000);
    ASSERT_NE(found, nullptr);
    EXPECT_TRUE(web_csrf_ok(found, csrf.c_str()));
    EXPECT_FALSE(web_csrf_ok(found, token.c_str())) << "the session token is not the CSRF token";
    EXPECT_FALSE(web_csrf_ok(found, ""));
    EXPECT_FALSE(web_csrf_ok(found, nullptr));
    // 31 of the 32 digits: a correct beginning is not enough.
    EXPECT_FALSE(web_csrf_ok(found, csrf.substr(0, 31).c_str()));
    EXPECT_FALSE(web_csrf_ok(nullptr, csrf.c_str()));
    // Another session has another CSRF token.
    web_session *s2 = nullptr;
    ASSERT_EQ(login(PW, &s2), WEB_LOGIN_OK);
    EXPECT_NE(s2->csrf, csrf);
    EXPECT_FALSE(web_csrf_ok(s2, csrf.c_str()));
}

TEST_F(AuthTest, UnknownMalformedAndEndedTokensFindNothing)
{
    web_session *s = nullptr;
    ASSERT_EQ(login(PW, &s), WEB_LOGIN_OK);
    // The copy is still needed after the logout has ended the session that s points to.
    std::string token = s->token;
    for (const char *bad : {"", "0", "00000000000000000000000000000000", "zzz"})
        EXPECT_EQ(web_auth_find(&a, bad, now), nullptr) << bad;
    EXPECT_EQ(web_auth_find(&a, nullptr, now), nullptr);
    std::string upper = token;
    for (auto &c : upper)
        c = char(toupper(c));
    // A token that happens to hold digits alone has no upper-case form of its own, and the lookup
    // would rightly find it.
    if (upper != token) {
        EXPECT_EQ(web_auth_find(&a, upper.c_str(), now), nullptr);
    }
    web_auth_logout(&a, token.c_str());
    EXPECT_EQ(web_auth_find(&a, token.c_str(), now), nullptr);
}

TEST_F(AuthTest, IdleSessionsEndEachRequestRestartsTheClock)
{
    web_session *s = nullptr;
    ASSERT_EQ(login(PW, &s), WEB_LOGIN_OK);
    std::string token = s->token;
    // Requests every 50 s keep it alive past the 60 s idle time-out.
    for (int i = 1; i <= 4; ++i)
        ASSERT_NE(web_auth_find(&a, token.c_str(), now + i * 50'000), nullptr) << i;
    // 60 s without a request end it.
    EXPECT_EQ(web_auth_find(&a, token.c_str(), now + 4 * 50'000 + 60'000), nullptr);
    // The lookup at 260 s, exactly 60 s after the last request, also took the ended session out of
    // the table.
    EXPECT_TRUE(a.sessions.empty());
}

TEST_F(AuthTest, TheTableIsBoundedTheOldestSessionGoes)
{
    std::vector<std::string> tokens;
    for (size_t i = 0; i < WEB_SESSIONS_MAX + 3; ++i) {
        web_session *s = nullptr;
        // Gives every login a later time, so which session is the oldest is never a tie.
        now += 10;
        ASSERT_EQ(login(PW, &s), WEB_LOGIN_OK);
        tokens.push_back(s->token);
    }
    EXPECT_EQ(a.sessions.size(), WEB_SESSIONS_MAX);
    EXPECT_EQ(web_auth_find(&a, tokens.front().c_str(), now), nullptr);
    EXPECT_NE(web_auth_find(&a, tokens.back().c_str(), now), nullptr);
}

TEST_F(AuthTest, FiveWrongPasswordsLockTheLoginForFiveMinutes)
{
    // Runs one time fewer than WEB_LOGIN_TRIES, so the login must still be open after each of
    // these.
    for (int i = 1; i < WEB_LOGIN_TRIES; ++i) {
        EXPECT_EQ(login("wrong password"), WEB_LOGIN_WRONG) << i;
        EXPECT_FALSE(web_auth_locked(&a, now)) << i;
    }
    // The try that starts the lock is still answered as wrong; the locked answer begins with the
    // next one.
    EXPECT_EQ(login("wrong password"), WEB_LOGIN_WRONG);
    EXPECT_TRUE(web_auth_locked(&a, now));
    // Locked: even the right password is refused, without a session.
    web_session *s = nullptr;
    EXPECT_EQ(login(PW, &s), WEB_LOGIN_LOCKED);
    EXPECT_EQ(s, nullptr);
    now += 299'000;
    EXPECT_EQ(login(PW), WEB_LOGIN_LOCKED);
    // Five minutes after the fifth wrong password the login opens again.
    now += 1'000;
    // Exactly 300 s after the lock began. The two refused logins in between, at 0 and 299 s, have
    // not made it longer.
    EXPECT_FALSE(web_auth_locked(&a, now));
    EXPECT_EQ(login(PW, &s), WEB_LOGIN_OK);
    EXPECT_NE(s, nullptr);
}

TEST_F(AuthTest, ARightPasswordStartsTheCountAgain)
{
    for (int i = 0; i < WEB_LOGIN_TRIES - 1; ++i)
        EXPECT_EQ(login("nope nope"), WEB_LOGIN_WRONG);
    EXPECT_EQ(login(PW), WEB_LOGIN_OK);
    // With five tries allowed, this makes eight wrong passwords in all, but no more than four
    // since the right one.
    for (int i = 0; i < WEB_LOGIN_TRIES - 1; ++i)
        EXPECT_EQ(login("nope nope"), WEB_LOGIN_WRONG);
    EXPECT_FALSE(web_auth_locked(&a, now));
    // After a lock has run out, it takes five wrong passwords again.
    EXPECT_EQ(login("nope nope"), WEB_LOGIN_WRONG);
    EXPECT_TRUE(web_auth_locked(&a, now));
    // The lock ends and the count with it; otherwise the next wrong password would lock the login
    // at once.
    now += 300'000;
    EXPECT_EQ(login("nope nope"), WEB_LOGIN_WRONG);
    EXPECT_FALSE(web_auth_locked(&a, now));
}

TEST(WebToken, ComparesWholeTexts)
{
    EXPECT_TRUE(web_token_equal("abc", "abc"));
    EXPECT_FALSE(web_token_equal("abc", "abd"));
    EXPECT_FALSE(web_token_equal("abc", "abcd"));
    // Two empty texts are not a match, so a missing token cannot pass by meeting an empty one.
    EXPECT_FALSE(web_token_equal("", ""));
    EXPECT_FALSE(web_token_equal(nullptr, "a"));
}

} // namespace
