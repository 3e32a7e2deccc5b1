// The rules every request of the web page follows: the login, the session
// cookie, the CSRF token on every POST, the headers of every answer, and
// escaping of what the pages show.
#include "common/test_root.h"
#include "syscfg.h"
#include "web_html.h"
#include "web_pages.h"
#include "web_passwd.h"
#include "web_server.h"

#include <gtest/gtest.h>

namespace {

// Sends requests straight into web_route, without a socket, and checks the status, headers and
// body that come back. The fixture stores the owner's password once in a test configuration and
// gives each test a new web_ctx with a fixed clock. log_in walks through the real login form and
// hands back the session and CSRF tokens that later requests need. Settings written by one test
// stay in the shared store for the next, so tests set the keys they rely on. The last test leaves
// the routes aside and checks how webd loads its own configuration.
constexpr const char *PW = "owner password";

// Milliseconds, as web_auth expects. The tests leave it unchanged, so no session goes idle during
// a test.
int64_t fake_now = 5'000'000;
int64_t fake_clock() { return fake_now; }

// The web_ctx belongs to one test, so sessions and failed logins do not carry over, while the
// configuration store is shared by the whole suite.
struct RouteTest : ::testing::Test {
    web_ctx w;
    static void SetUpTestSuite()
    {
        // The root comes first because the path of the settings file is asked for after it. The
        // file is removed before the cache is dropped, so that old values are not read back, and
        // the password is stored last, into the empty store.
        zeq_test::test_root("zeq-web-route");
        unlink(syscfg_file_path().c_str());
        syscfg_invalidate();
        ASSERT_EQ(web_passwd_store(PW), 0);
    }
    void SetUp() override
    {
        // 900 s idle time and a 300 s lock.
        web_auth_init(&w.auth, 900, 300);
        w.clock_ms = fake_clock;
    }
    // An empty sid sends no cookie at all, which is the case of a visitor who is not logged in.
    web_reply get(const std::string &path, const std::string &sid = "")
    {
        web_request rq;
        rq.method = "GET";
        rq.path = path;
        rq.peer = "127.0.0.1";
        if (!sid.empty())
            rq.cookies[WEB_SESSION_COOKIE] = sid;
        web_reply rp;
        web_route(&w, rq, &rp);
        return rp;
    }
    // `cookies` is for others than the session cookie, such as the one of the login form. A sid is
    // put in last and replaces an entry of the same name.
    web_reply post(const std::string &path, std::map<std::string, std::string> form,
                   const std::string &sid = "", std::map<std::string, std::string> cookies = {})
    {
        web_request rq;
        rq.method = "POST";
        rq.path = path;
        rq.peer = "127.0.0.1";
        rq.form = std::move(form);
        rq.cookies = std::move(cookies);
        if (!sid.empty())
            rq.cookies[WEB_SESSION_COOKIE] = sid;
        web_reply rp;
        web_route(&w, rq, &rp);
        return rp;
    }
    // Gives the first header with exactly this name, or an empty text if there is none. Where an
    // answer may set several cookies, a test has to walk the headers itself.
    static std::string header(const web_reply &rp, const std::string &name)
    {
        for (auto &[k, v] : rp.headers)
            if (k == name)
                return v;
        return "";
    }
    // Logs in through the login form; the session token and CSRF token.
    std::pair<std::string, std::string> log_in()
    {
        web_reply form = get("/login");
        // The login form hands out a token in a cookie, and the POST must bring it back twice, as
        // a form field and as that cookie.
        std::string pre = cookie_value(header(form, "Set-Cookie"), WEB_PRE_COOKIE);
        web_reply rp = post("/login", {{"pre", pre}, {"password", PW}}, "", {{WEB_PRE_COOKIE, pre}});
        EXPECT_EQ(rp.status, 303);
        EXPECT_EQ(header(rp, "Location"), "/");
        // This works as long as the session cookie is the first Set-Cookie of the answer; for
        // another cookie cookie_value returns an empty text.
        std::string sid = cookie_value(header(rp, "Set-Cookie"), WEB_SESSION_COOKIE);
        // The CSRF token is taken from the session table, not read out of a page. EXPECT does not
        // stop the function, hence the null check in the return.
        web_session *s = web_auth_find(&w.auth, sid.c_str(), fake_now);
        EXPECT_NE(s, nullptr);
        return {sid, s ? s->csrf : ""};
    }
    // Takes the value between "name=" and the first semicolon. For "sid=abc; Path=/" and the name
    // "sid", the semicolon is at 7, so 7 - 3 - 1 = 3 characters are taken from position 4: "abc".
    // Without a semicolon the length becomes huge and substr stops at the end of the text.
    static std::string cookie_value(const std::string &set_cookie, const std::string &name)
    {
        if (set_cookie.rfind(name + "=", 0) != 0)
            return "";
        return set_cookie.substr(name.size() + 1, set_cookie.find(';') - name.size() - 1);
    }
};

TEST_F(RouteTest, NothingButTheLoginWithoutASession)
{
    // The script, the style sheet and a path that does not exist get the same redirect as real
    // pages.
    for (const char *page : {"/", "/calls", "/sms", "/settings", "/app.js", "/app.css", "/nothing"}) {
        web_reply rp = get(page);
        EXPECT_EQ(rp.status, 303) << page;
        EXPECT_EQ(header(rp, "Location"), "/login") << page;
        EXPECT_EQ(rp.body.find("csrf"), std::string::npos) << page;
    }
    // The status call answers 401 where a page would redirect to the login form.
    EXPECT_EQ(get("/api/status").status, 401);
    EXPECT_EQ(get("/", "0123456789abcdef0123456789abcdef").status, 303) << "an unknown session";
    // A POST without a session is refused outright, not sent to the login form.
    for (const char *page : {"/settings", "/sms", "/apply", "/logout"})
        EXPECT_EQ(post(page, {{"csrf", "x"}}).status, 403) << page;
    EXPECT_EQ(get("/login").status, 200);
}

TEST_F(RouteTest, TheLoginSetsAStrictHttpOnlyCookie)
{
    web_reply form = get("/login");
    std::string pre_cookie = header(form, "Set-Cookie");
    EXPECT_NE(pre_cookie.find("HttpOnly"), std::string::npos);
    EXPECT_NE(pre_cookie.find("SameSite=Strict"), std::string::npos);
    std::string pre = cookie_value(pre_cookie, WEB_PRE_COOKIE);
    ASSERT_EQ(pre.size(), 32u);
    // The form's own token must come back, in the form and in the cookie.
    EXPECT_EQ(post("/login", {{"password", PW}}, "", {{WEB_PRE_COOKIE, pre}}).status, 403);
    // The field without its cookie; the next case has both, but the field is one digit too long.
    EXPECT_EQ(post("/login", {{"pre", pre}, {"password", PW}}).status, 403);
    EXPECT_EQ(post("/login", {{"pre", pre + "0"}, {"password", PW}}, "", {{WEB_PRE_COOKIE, pre}}).status, 403);
    web_reply wrong = post("/login", {{"pre", pre}, {"password", "not it!"}}, "", {{WEB_PRE_COOKIE, pre}});
    EXPECT_EQ(wrong.status, 403);
    // A wrong password and a bad form token both give 403, so the text is what shows that the
    // password was really checked.
    EXPECT_NE(wrong.body.find("Wrong password"), std::string::npos);
    // The same form token works again after the wrong password: a failed try does not use it up.
    web_reply ok = post("/login", {{"pre", pre}, {"password", PW}}, "", {{WEB_PRE_COOKIE, pre}});
    ASSERT_EQ(ok.status, 303);
    std::string sid_cookie;
    // Looks through all headers, since header() would stop at the first Set-Cookie, which need not
    // be the session cookie.
    for (auto &[k, v] : ok.headers)
        if (k == "Set-Cookie" && v.rfind(WEB_SESSION_COOKIE, 0) == 0)
            sid_cookie = v;
    EXPECT_NE(sid_cookie.find("HttpOnly"), std::string::npos) << sid_cookie;
    EXPECT_NE(sid_cookie.find("SameSite=Strict"), std::string::npos) << sid_cookie;
    EXPECT_NE(sid_cookie.find("Path=/"), std::string::npos) << sid_cookie;
    // Browsers send a Secure cookie back over HTTPS, so with plain HTTP the login would not hold.
    EXPECT_EQ(sid_cookie.find("Secure"), std::string::npos) << "plain HTTP";
    EXPECT_EQ(cookie_value(sid_cookie, WEB_SESSION_COOKIE).size(), 32u);
}

TEST_F(RouteTest, EveryPostNeedsTheSessionsCsrfToken)
{
    auto [sid, csrf] = log_in();
    EXPECT_EQ(get("/", sid).status, 200);
    EXPECT_EQ(get("/settings", sid).status, 200);
    for (const char *page : {"/settings", "/sms", "/apply", "/logout"}) {
        // A valid session cookie is sent each time, so it is the missing, empty or wrong CSRF
        // token that causes the refusal.
        EXPECT_EQ(post(page, {}, sid).status, 403) << page;
        EXPECT_EQ(post(page, {{"csrf", ""}}, sid).status, 403) << page;
        EXPECT_EQ(post(page, {{"csrf", sid}}, sid).status, 403) << page << ": the session token";
    }
    EXPECT_EQ(post("/settings", {{"csrf", csrf}}, sid).status, 200);
    // A GET never changes anything: the state-changing pages take no GET.
    EXPECT_EQ(get("/apply", sid).status, 404);
    EXPECT_EQ(get("/logout", sid).status, 404);
    // Log out ends the session.
    EXPECT_EQ(post("/logout", {{"csrf", csrf}}, sid).status, 303);
    // The old cookie is sent again and leads back to the login.
    EXPECT_EQ(get("/", sid).status, 303);
}

TEST_F(RouteTest, PagesCarryTheTokenOnlyForTheirSession)
{
    auto [sid, csrf] = log_in();
    web_reply rp = get("/", sid);
    EXPECT_NE(rp.body.find("<meta name=\"csrf\" content=\"" + csrf + "\">"), std::string::npos);
    // The cookie is HttpOnly so that scripts cannot read it; a copy in the page would undo that.
    EXPECT_EQ(rp.body.find(sid), std::string::npos) << "the session token is never in a page";
    EXPECT_EQ(get("/app.js", sid).type, "text/javascript; charset=utf-8");
}

TEST_F(RouteTest, EveryAnswerForbidsFramingCachingAndForeignScripts)
{
    auto hs = web_security_headers("");
    // The list of pairs becomes a map for lookup by name. A missing header reads as an empty text,
    // which fails the checks that expect something in it.
    std::map<std::string, std::string> h(hs.begin(), hs.end());
    EXPECT_EQ(h["X-Frame-Options"], "DENY");
    EXPECT_EQ(h["Cache-Control"], "no-store");
    EXPECT_NE(h["Content-Security-Policy"].find("default-src 'none'"), std::string::npos);
    EXPECT_NE(h["Content-Security-Policy"].find("script-src 'self'"), std::string::npos);
    EXPECT_NE(h["Content-Security-Policy"].find("frame-ancestors 'none'"), std::string::npos);
    EXPECT_EQ(h["Content-Security-Policy"].find("unsafe-inline"), std::string::npos);
    auto login = web_security_headers("abc");
    std::map<std::string, std::string> l(login.begin(), login.end());
    // The argument is the nonce, which must turn up in the style rule as given.
    EXPECT_NE(l["Content-Security-Policy"].find("style-src 'nonce-abc'"), std::string::npos);
}

TEST(WebHtml, EscapesEverythingThatCouldBeMarkup)
{
    // Pairs of input and expected output. "<" must become "&lt;" and not "&amp;lt;", so nothing is
    // escaped twice. Control bytes are dropped, except tab and newline, and the two bytes of a
    // UTF-8 letter pass through unchanged.
    struct {
        const char *in, *out;
    } cases[] = {
        {"plain", "plain"},
        {"<script>alert(1)</script>", "&lt;script&gt;alert(1)&lt;/script&gt;"},
        {"a & b", "a &amp; b"},
        {"\"quoted\" 'single'", "&quot;quoted&quot; &#39;single&#39;"},
        {"x\x01y\x1bz\x7f", "xyz"},
        {"tab\tline\n", "tab\tline\n"},
        {"caf\xc3\xa9", "caf\xc3\xa9"},
    };
    for (auto &c : cases)
        EXPECT_EQ(html_escape(c.in), c.out) << c.in;
}

TEST_F(RouteTest, SettingsShowValuesEscapedAndSecretsOnlyAsSetOrNotSet)
{
    // Written straight to the store, past the rules of the page, so the checks below depend on the
    // escaping alone.
    ASSERT_EQ(setsyscfg("SIP_CONTACT0_DISPLAY_NAME", "<script>alert(1)</script>"), 0);
    ASSERT_EQ(setsyscfg("SIP_CONTACT0_PASSWD", "sip-secret-42"), 0);
    ASSERT_EQ(setsyscfg("ADMIN_PASSWORD", ""), 0);
    auto [sid, csrf] = log_in();
    web_reply rp = get("/settings", sid);
    ASSERT_EQ(rp.status, 200);
    EXPECT_EQ(rp.body.find("<script>alert"), std::string::npos);
    EXPECT_NE(rp.body.find("&lt;script&gt;alert(1)&lt;/script&gt;"), std::string::npos);
    EXPECT_EQ(rp.body.find("sip-secret-42"), std::string::npos);
    EXPECT_EQ(rp.body.find("$argon2id$"), std::string::npos) << "the owner's hash is never shown";
    // The text between ">" and "<" must be exactly "set"; "not set" would not match.
    EXPECT_NE(rp.body.find("id=\"s-SIP_CONTACT0_PASSWD\">set<"), std::string::npos);
    EXPECT_NE(rp.body.find("id=\"s-ADMIN_PASSWORD\">not set<"), std::string::npos);
    EXPECT_NE(rp.body.find("id=\"s-WEB_PASSWD_HASH\">set<"), std::string::npos);
    // An empty secret field leaves the secret alone; "clear" removes it.
    EXPECT_EQ(post("/settings", {{"csrf", csrf}, {"SIP_CONTACT0_PASSWD", ""}}, sid).status, 200);
    EXPECT_STREQ(getsyscfg("SIP_CONTACT0_PASSWD"), "sip-secret-42");
    EXPECT_EQ(post("/settings", {{"csrf", csrf}, {"clear:SIP_CONTACT0_PASSWD", "1"}}, sid).status, 200);
    EXPECT_EQ(getsyscfg("SIP_CONTACT0_PASSWD"), nullptr);
}

TEST_F(RouteTest, AnInvalidSettingWritesNothing)
{
    ASSERT_EQ(setsyscfg("L1_FW_NUM_TO_PSTN", "5550100"), 0);
    auto [sid, csrf] = log_in();
    // One good value and one bad, as 70000 is above the highest port, 65535. The good one must not
    // be written either.
    web_reply rp = post("/settings",
                        {{"csrf", csrf}, {"L1_FW_NUM_TO_PSTN", "5550199"}, {"SIP_LOCAL_PORT", "70000"}}, sid);
    EXPECT_EQ(rp.status, 400);
    // The page that comes back marks the faulty setting with an element named after its key.
    EXPECT_NE(rp.body.find("id=\"e-SIP_LOCAL_PORT\""), std::string::npos);
    EXPECT_STREQ(getsyscfg("L1_FW_NUM_TO_PSTN"), "5550100");
    rp = post("/settings", {{"csrf", csrf}, {"L1_FW_NUM_TO_PSTN", "5550199"}}, sid);
    EXPECT_EQ(rp.status, 200);
    EXPECT_STREQ(getsyscfg("L1_FW_NUM_TO_PSTN"), "5550199");
    // A key the page does not know is refused, not written.
    rp = post("/settings", {{"csrf", csrf}, {"WEB_PASSWD_HASH", "x"}}, sid);
    EXPECT_EQ(rp.status, 400);
    // Needed next to the check below, because gtest takes a null pointer as different from "x" and
    // a removed hash would pass.
    EXPECT_NE(getsyscfg("WEB_PASSWD_HASH"), nullptr);
    EXPECT_STRNE(getsyscfg("WEB_PASSWD_HASH"), "x");
}

} // namespace

namespace {

// webd reads its own keys with the rules of the settings page.
TEST(WebConfig, ValuesThatBreakTheRulesGiveTheDefaults)
{
    // This test does not use the fixture, so it sets the test root itself, under the same name.
    zeq_test::test_root("zeq-web-route");
    // Stored directly, past the rules: a host name instead of an address, a port above 65535 and
    // an idle time below 60 s. Loading still succeeds, with a default in place of each.
    ASSERT_EQ(setsyscfg("WEB_ADDR", "localhost"), 0);
    ASSERT_EQ(setsyscfg("WEB_PORT", "99999"), 0);
    ASSERT_EQ(setsyscfg("WEB_IDLE_S", "5"), 0);
    webd_config cfg;
    ASSERT_EQ(webd_config_load(&cfg), 0);
    EXPECT_EQ(cfg.addr, "127.0.0.1");
    EXPECT_EQ(cfg.port, 8080);
    EXPECT_EQ(cfg.idle_s, WEB_IDLE_S);
    ASSERT_EQ(setsyscfg("WEB_ADDR", "::1"), 0);
    ASSERT_EQ(setsyscfg("WEB_PORT", "8443"), 0);
    ASSERT_EQ(setsyscfg("WEB_IDLE_S", "120"), 0);
    ASSERT_EQ(webd_config_load(&cfg), 0);
    EXPECT_EQ(cfg.addr, "::1");
    EXPECT_EQ(cfg.port, 8443);
    EXPECT_EQ(cfg.idle_s, 120);
    // A certificate without its key, or one that cannot be read: no start.
    ASSERT_EQ(setsyscfg("WEB_TLS_CERT", "/etc/zeq/none.pem"), 0);
    // Unlike a bad address or port, a fault in the certificate settings is not replaced by a
    // default; the load fails.
    EXPECT_EQ(webd_config_load(&cfg), -1);
    ASSERT_EQ(setsyscfg("WEB_TLS_KEY", "/etc/zeq/none.key"), 0);
    EXPECT_EQ(webd_config_load(&cfg), -1);
    // Takes the keys out of the store again, so they do not reach other tests that use the same
    // root.
    for (const char *k : {"WEB_ADDR", "WEB_PORT", "WEB_IDLE_S", "WEB_TLS_CERT", "WEB_TLS_KEY"})
        syscfg_unset(k);
}

} // namespace
