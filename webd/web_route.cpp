// Routing of the requests with the login and CSRF rules.
#include "web_pages.h"

#include "web_assets.h"
#include "web_html.h"
#include "web_log.h"

#include <cstring>
#include <ctime>

namespace {

using page_fn = void (*)(web_ctx *, const web_request &, web_reply *, const web_session *);

struct route {
    const char *method;
    const char *path;
    page_fn fn;
};

void page_logout(web_ctx *w, const web_request &rq, web_reply *rp, const web_session *)
{
    auto it = rq.cookies.find(WEB_SESSION_COOKIE);
    if (it != rq.cookies.end())
        web_auth_logout(&w->auth, it->second.c_str());
    rp->headers.emplace_back("Set-Cookie", std::string(WEB_SESSION_COOKIE) +
                                               "=; Path=/; Max-Age=0; HttpOnly; SameSite=Strict");
    web_redirect(rp, "/login");
}

// Every page and request of a session. Only POST changes anything.
constexpr route ROUTES[] = {
    {"GET", "/", page_dashboard},
    {"GET", "/calls", page_calls},
    {"GET", "/sms", page_sms},
    {"POST", "/sms", page_sms_send},
    {"GET", "/settings", page_settings},
    {"POST", "/settings", page_settings_post},
    {"POST", "/apply", page_apply},
    {"GET", "/api/status", api_status},
    {"POST", "/logout", page_logout},
};

const char *form_value(const web_request &rq, const char *name)
{
    auto it = rq.form.find(name);
    return it == rq.form.end() ? nullptr : it->second.c_str();
}

const char *cookie(const web_request &rq, const char *name)
{
    auto it = rq.cookies.find(name);
    return it == rq.cookies.end() ? nullptr : it->second.c_str();
}

bool is_api(const std::string &path) { return path.rfind("/api/", 0) == 0; }

} // namespace

int64_t web_now_ms()
{
    timespec ts;
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return int64_t(ts.tv_sec) * 1000 + ts.tv_nsec / 1000000;
}

std::string web_csrf_field(std::string_view csrf)
{
    return "<input type=\"hidden\" name=\"csrf\" value=\"" + html_escape(csrf) + "\">";
}

void web_redirect(web_reply *rp, const char *location)
{
    rp->status = 303;
    rp->headers.emplace_back("Location", location);
    rp->body = "<!DOCTYPE html><p><a href=\"" + html_escape(location) + "\">continue</a></p>\n";
}

void web_error(web_reply *rp, int status, const char *message)
{
    rp->status = status;
    rp->type = "text/html; charset=utf-8";
    rp->body = "<!DOCTYPE html>\n<html lang=\"en\"><head><meta charset=\"utf-8\"><title>" +
               std::to_string(status) + "</title></head><body><p>" + html_escape(message) +
               "</p></body></html>\n";
}

void web_route(web_ctx *w, const web_request &rq, web_reply *rp)
{
    const int64_t now = w->clock_ms ? w->clock_ms() : web_now_ms();
    if (rq.body_too_large) {
        web_error(rp, 413, "Request too large.");
        return;
    }
    if (rq.path == "/login") {
        if (rq.method == "GET")
            page_login_get(w, rq, rp, nullptr);
        else if (rq.method == "POST")
            page_login_post(w, rq, rp);
        else
            web_error(rp, 405, "Method not allowed.");
        return;
    }
    const char *token = cookie(rq, WEB_SESSION_COOKIE);
    web_session *s = token ? web_auth_find(&w->auth, token, now) : nullptr;
    if (!s) {
        if (rq.method == "POST")
            web_error(rp, 403, "Not logged in.");
        else if (is_api(rq.path))
            web_error(rp, 401, "Not logged in.");
        else
            web_redirect(rp, "/login");
        return;
    }
    if (rq.method == "GET" || rq.method == "HEAD") {
        if (const web_asset *a = web_asset_find(rq.path.c_str())) {
            rp->type = web_asset_type(a->path);
            rp->body.assign(a->data, a->size);
            return;
        }
    }
    for (const route &r : ROUTES) {
        if (rq.path != r.path)
            continue;
        if (rq.method != r.method && !(rq.method == "HEAD" && !std::strcmp(r.method, "GET")))
            continue;
        if (rq.method == "POST" && !web_csrf_ok(s, form_value(rq, "csrf"))) {
            WEB_LOG("POST %s from %s without a valid CSRF token: refused", rq.path.c_str(),
                    rq.peer.c_str());
            web_error(rp, 403, "Missing or wrong CSRF token.");
            return;
        }
        r.fn(w, rq, rp, s);
        return;
    }
    web_error(rp, 404, "No such page.");
}
