// Sessions, CSRF tokens and the login lock-out of the web page.
//
// A session is a random 128-bit token (32 hex digits) that the browser keeps
// in an HttpOnly, SameSite=Strict cookie; it ends after idle_s seconds
// without a request, at logout, or when the table is full and a newer login
// takes the oldest slot. Each session has its own CSRF token, which every
// state-changing request (always a POST) must carry. After WEB_LOGIN_TRIES
// wrong passwords in a row the login is locked for lock_s seconds: every
// login is then refused without looking at the password. Nothing here reads
// a clock: the caller passes the time in milliseconds.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

constexpr int WEB_LOGIN_TRIES = 5;
constexpr int WEB_LOCK_S = 300;
constexpr int WEB_IDLE_S = 900;
constexpr size_t WEB_SESSIONS_MAX = 8;
constexpr size_t WEB_TOKEN_BYTES = 16;

struct web_session {
    std::string token;
    std::string csrf;
    int64_t last_ms = 0;
};

struct web_auth {
    std::vector<web_session> sessions;
    int wrong = 0;             // wrong passwords in a row
    int64_t locked_until = 0;  // ms; 0 when not locked
    int idle_s = WEB_IDLE_S;
    int lock_s = WEB_LOCK_S;
};

enum web_login_result {
    WEB_LOGIN_OK = 0,
    WEB_LOGIN_WRONG,       // wrong password (counted)
    WEB_LOGIN_LOCKED,      // locked out: the password was not looked at
    WEB_LOGIN_NO_PASSWORD, // the owner's password is not set
};

void web_auth_init(web_auth *a, int idle_s, int lock_s);

// Checks password against hash (null: not set) and on success opens a
// session (*out, valid until the next call that changes the table). peer is
// the client's address, for the log only. Wrong passwords and the lock are
// logged, never the password.
web_login_result web_auth_login(web_auth *a, const char *hash, const char *password, int64_t now_ms,
                                const char *peer, web_session **out);
// True while the login is locked.
bool web_auth_locked(const web_auth *a, int64_t now_ms);
// The live session of token (its idle time restarted), or null; sessions
// idle for too long are dropped on the way.
web_session *web_auth_find(web_auth *a, const char *token, int64_t now_ms);
// Ends the session of token.
void web_auth_logout(web_auth *a, const char *token);
// True when token is the session's CSRF token (compared in constant time).
bool web_csrf_ok(const web_session *s, const char *token);
// Constant-time comparison of two texts (different lengths never match).
bool web_token_equal(const char *a, const char *b);
