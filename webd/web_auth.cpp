// Sessions, CSRF tokens and the login lock-out.
#include "web_auth.h"

#include "web_log.h"
#include "web_passwd.h"

#include <sodium.h>

#include <algorithm>
#include <cstring>

namespace {

void drop_idle(web_auth *a, int64_t now_ms)
{
    const int64_t idle_ms = int64_t(a->idle_s) * 1000;
    std::erase_if(a->sessions, [&](const web_session &s) { return now_ms - s.last_ms >= idle_ms; });
}

web_session *open_session(web_auth *a, int64_t now_ms)
{
    drop_idle(a, now_ms);
    if (a->sessions.size() >= WEB_SESSIONS_MAX) {
        auto oldest = std::min_element(a->sessions.begin(), a->sessions.end(),
                                       [](const web_session &x, const web_session &y) {
                                           return x.last_ms < y.last_ms;
                                       });
        a->sessions.erase(oldest);
    }
    web_session s;
    s.token = web_random_hex(WEB_TOKEN_BYTES);
    s.csrf = web_random_hex(WEB_TOKEN_BYTES);
    s.last_ms = now_ms;
    if (s.token.empty() || s.csrf.empty())
        return nullptr;
    a->sessions.push_back(std::move(s));
    return &a->sessions.back();
}

} // namespace

void web_auth_init(web_auth *a, int idle_s, int lock_s)
{
    *a = web_auth{};
    a->idle_s = idle_s > 0 ? idle_s : WEB_IDLE_S;
    a->lock_s = lock_s > 0 ? lock_s : WEB_LOCK_S;
}

bool web_auth_locked(const web_auth *a, int64_t now_ms)
{
    return a->locked_until != 0 && now_ms < a->locked_until;
}

web_login_result web_auth_login(web_auth *a, const char *hash, const char *password, int64_t now_ms,
                                const char *peer, web_session **out)
{
    *out = nullptr;
    if (!peer)
        peer = "?";
    if (web_auth_locked(a, now_ms)) {
        WEB_LOG("login from %s refused: locked for %lld s more", peer,
                static_cast<long long>((a->locked_until - now_ms + 999) / 1000));
        return WEB_LOGIN_LOCKED;
    }
    if (a->locked_until != 0) {
        a->locked_until = 0;
        a->wrong = 0;
    }
    if (!hash || !*hash) {
        WEB_LOG("login from %s refused: the owner's password is not set (zeqctl passwd)", peer);
        return WEB_LOGIN_NO_PASSWORD;
    }
    if (!web_passwd_verify(hash, password ? password : "")) {
        ++a->wrong;
        WEB_LOG("login from %s: wrong password (%d in a row)", peer, a->wrong);
        if (a->wrong >= WEB_LOGIN_TRIES) {
            a->locked_until = now_ms + int64_t(a->lock_s) * 1000;
            WEB_LOG("login locked for %d s after %d wrong passwords (last from %s)", a->lock_s,
                    a->wrong, peer);
        }
        return WEB_LOGIN_WRONG;
    }
    a->wrong = 0;
    *out = open_session(a, now_ms);
    if (!*out)
        return WEB_LOGIN_WRONG;
    WEB_LOG("login from %s", peer);
    return WEB_LOGIN_OK;
}

web_session *web_auth_find(web_auth *a, const char *token, int64_t now_ms)
{
    drop_idle(a, now_ms);
    if (!token || std::strlen(token) != WEB_TOKEN_BYTES * 2)
        return nullptr;
    for (web_session &s : a->sessions) {
        if (web_token_equal(s.token.c_str(), token)) {
            s.last_ms = now_ms;
            return &s;
        }
    }
    return nullptr;
}

void web_auth_logout(web_auth *a, const char *token)
{
    if (!token)
        return;
    std::erase_if(a->sessions,
                  [&](const web_session &s) { return web_token_equal(s.token.c_str(), token); });
}

bool web_token_equal(const char *a, const char *b)
{
    if (!a || !b)
        return false;
    size_t n = std::strlen(a);
    if (n == 0 || n != std::strlen(b))
        return false;
    return sodium_memcmp(a, b, n) == 0;
}

bool web_csrf_ok(const web_session *s, const char *token)
{
    return s && web_token_equal(s->csrf.c_str(), token);
}
