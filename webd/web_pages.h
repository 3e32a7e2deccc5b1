// The requests webd answers: what a request and its answer are, the routing
// with its login and CSRF rules, and the pages.
//
// Rules of every request: only GET /login and POST /login are answered
// without a session; any other request without a live session cookie gets
// a redirect to /login (a page) or 401 (/api/...). Every state change is a
// POST carrying the session's CSRF token in the form field "csrf" (403
// otherwise); GET changes nothing. POST /login carries the token of the
// login form (double-submitted: the field "pre" equals the cookie).
#pragma once

#include "web_auth.h"

#include <cstdint>
#include <map>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#define WEB_SESSION_COOKIE "zeq_sid"
#define WEB_PRE_COOKIE "zeq_pre"

struct web_request {
    std::string method; // "GET", "POST", ...
    std::string path;   // without the query
    std::string peer;   // client address, for logs
    std::map<std::string, std::string> form;   // POST fields (urlencoded body)
    std::map<std::string, std::string> query;  // query arguments
    std::map<std::string, std::string> cookies;
    bool body_too_large = false;
};

struct web_reply {
    int status = 200;
    std::string type = "text/html; charset=utf-8";
    std::string body;
    std::vector<std::pair<std::string, std::string>> headers;
    // A page with its own inline style (the login page, fetched before any
    // session may load /app.css) names it by this nonce.
    std::string style_nonce;
};

// What the pages act on; made by webd_create.
struct web_ctx {
    web_auth auth;
    bool tls = false;
    int64_t (*clock_ms)() = nullptr; // monotonic milliseconds
    // Restarts that the settings written since the last "apply" need
    // (program names), shown on the settings page.
    std::vector<std::string> pending_restart;
};

// Monotonic milliseconds of the process.
int64_t web_now_ms();

// Answers one request: the login and CSRF rules above, then the page.
void web_route(web_ctx *w, const web_request &rq, web_reply *rp);

// The hidden form field carrying the CSRF token.
std::string web_csrf_field(std::string_view csrf);
// Sets a redirect (303 See Other) to location.
void web_redirect(web_reply *rp, const char *location);
// A short page with one message (status code given).
void web_error(web_reply *rp, int status, const char *message);

// Pages (web_route has checked the session and, for POST, the CSRF token).
void page_login_get(web_ctx *w, const web_request &rq, web_reply *rp, const char *message);
void page_login_post(web_ctx *w, const web_request &rq, web_reply *rp);
void page_dashboard(web_ctx *w, const web_request &rq, web_reply *rp, const web_session *s);
void page_calls(web_ctx *w, const web_request &rq, web_reply *rp, const web_session *s);
void page_sms(web_ctx *w, const web_request &rq, web_reply *rp, const web_session *s);
void page_sms_send(web_ctx *w, const web_request &rq, web_reply *rp, const web_session *s);
void page_settings(web_ctx *w, const web_request &rq, web_reply *rp, const web_session *s);
void page_settings_post(web_ctx *w, const web_request &rq, web_reply *rp, const web_session *s);
void page_apply(web_ctx *w, const web_request &rq, web_reply *rp, const web_session *s);
void api_status(web_ctx *w, const web_request &rq, web_reply *rp, const web_session *s);
