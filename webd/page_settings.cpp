// The settings page: every setting with its meaning, default and value
// (secrets only as "set" / "not set"), written after every change passed its
// rule; "apply" restarts what the changes need.
#include "web_pages.h"

#include "boxact.h"
#include "syscfg.h"
#include "web_html.h"
#include "web_log.h"
#include "web_passwd.h"
#include "web_settings.h"

#include <algorithm>
#include <csignal>
#include <cstring>

namespace {

constexpr const char *GROUPS[] = {
    "Accounts and servers", "Lines", "Forwarding and fixed destinations", "Passwords",
    "Dial plans", "SMS", "Guards", "Web page",
};

std::string current(const std::string &key)
{
    const char *v = getsyscfg(key.c_str());
    return v ? v : "";
}

std::string field_html(const web_setting &s, const std::string &key, const std::string &shown,
                       const std::map<std::string, std::string> &errors)
{
    std::string id = html_escape(key);
    std::string h = "<tr><th><label for=\"f-" + id + "\">" + id + "</label></th><td>";
    if (web_setting_secret(s)) {
        bool set = !current(key).empty();
        h += "<span class=\"secret\" id=\"s-" + id + "\">" + (set ? "set" : "not set") + "</span> ";
        h += "<input type=\"password\" autocomplete=\"new-password\" id=\"f-" + id + "\" name=\"" + id +
             "\" placeholder=\"new value\">";
        if (set)
            h += " <label class=\"inline\"><input type=\"checkbox\" name=\"clear:" + id +
                 "\" value=\"1\"> clear</label>";
    } else if (s.kind == WK_CHOICE) {
        h += "<select id=\"f-" + id + "\" name=\"" + id + "\"><option value=\"\"" +
             (shown.empty() ? " selected" : "") + ">(default)</option>";
        std::string c = s.choices;
        size_t i = 0;
        while (i <= c.size()) {
            size_t bar = std::min(c.find('|', i), c.size());
            std::string opt = c.substr(i, bar - i);
            h += "<option value=\"" + html_escape(opt) + "\"" + (opt == shown ? " selected" : "") + ">" +
                 html_escape(opt) + "</option>";
            i = bar + 1;
        }
        h += "</select>";
    } else {
        h += "<input id=\"f-" + id + "\" name=\"" + id + "\" value=\"" + html_escape(shown) + "\">";
    }
    auto e = errors.find(key);
    if (e != errors.end())
        h += "<div class=\"error\" id=\"e-" + id + "\">" + html_escape(e->second) + "</div>";
    h += "<div class=\"meaning\">" + html_escape(s.meaning) + ". Default: " + html_escape(s.deflt);
    if (*s.restart)
        h += std::string(". Takes effect when ") + s.restart + " restarts";
    h += ".</div></td></tr>";
    return h;
}

std::string settings_body(web_ctx *w, const web_session *sess, const std::string &message,
                          const std::map<std::string, std::string> &errors,
                          const std::map<std::string, std::string> &typed)
{
    std::string b;
    if (!message.empty())
        b += "<p class=\"" + std::string(errors.empty() ? "msg" : "error") + "\" id=\"settings-result\">" +
             html_escape(message) + "</p>";
    if (!w->pending_restart.empty()) {
        std::string names;
        for (auto &p : w->pending_restart)
            names += (names.empty() ? "" : ", ") + p;
        b += "<form method=\"post\" action=\"/apply\" class=\"apply\">" + web_csrf_field(sess->csrf) +
             "<span>Changes wait for a restart of " + html_escape(names) +
             ".</span> <button type=\"submit\" id=\"apply\">Apply</button></form>";
    }
    b += "<form method=\"post\" action=\"/settings\" id=\"settings\">" + web_csrf_field(sess->csrf);
    const int lines = web_setting_lines();
    auto rows = [&](const char *g, web_scope scope, int n) {
        std::string r;
        for (size_t i = 0; i < web_settings_count; ++i) {
            const web_setting &s = web_settings[i];
            if (s.scope != scope || std::strcmp(s.group, g) != 0)
                continue;
            std::string key = web_setting_key(s, n);
            auto t = typed.find(key);
            std::string shown = t != typed.end() && !web_setting_secret(s) ? t->second : current(key);
            r += field_html(s, key, shown, errors);
        }
        return r;
    };
    // Box-wide settings first, then those of each line (1..) and account
    // (0..) under a heading of their own.
    for (const char *g : GROUPS) {
        b += "<section><h2>" + html_escape(g) + "</h2><table class=\"settings\">" + rows(g, WS_BOX, 0);
        if (std::strcmp(g, "Passwords") == 0)
            b += std::string("<tr><th>" WEB_PASSWD_KEY "</th><td><span class=\"secret\" id=\"s-" WEB_PASSWD_KEY
                             "\">") +
                 (web_passwd_stored() ? "set" : "not set") +
                 "</span><div class=\"meaning\">the owner's password of this page, kept as a salted slow "
                 "hash; set it on the box with zeqctl passwd. Default: not set (every login refused)."
                 "</div></td></tr>";
        for (int n = 0; n < lines; ++n) {
            for (web_scope scope : {WS_LINE, WS_ACCOUNT}) {
                int index = scope == WS_LINE ? n + 1 : n;
                std::string r = rows(g, scope, index);
                if (!r.empty())
                    b += std::string("<tr class=\"sub\"><th colspan=\"2\">") +
                         (scope == WS_LINE ? "Line " : "Account ") + std::to_string(index) + "</th></tr>" + r;
            }
        }
        b += "</table></section>";
    }
    b += "<p><button type=\"submit\" id=\"save\">Save</button></p></form>";
    return b;
}

} // namespace

void page_settings(web_ctx *w, const web_request &, web_reply *rp, const web_session *s)
{
    rp->body = html_page("Settings", "settings", s->csrf, settings_body(w, s, "", {}, {}));
}

void page_settings_post(web_ctx *w, const web_request &rq, web_reply *rp, const web_session *s)
{
    std::map<std::string, std::string> changes, typed;
    for (auto &[k, v] : rq.form) {
        if (k == "csrf")
            continue;
        if (k.rfind("clear:", 0) == 0) {
            changes[k.substr(6)] = "";
            continue;
        }
        int index = 0;
        const web_setting *set = web_setting_find(k, &index);
        if (set && web_setting_secret(*set) && v.empty())
            continue; // an empty secret field leaves the secret as it is
        typed[k] = v;
        if (v != current(k))
            changes[k] = v;
    }
    std::map<std::string, std::string> errors;
    std::vector<std::string> restart;
    if (web_settings_write(changes, &errors, &restart) != 0) {
        rp->status = 400;
        auto g = errors.find("");
        std::string msg = g != errors.end() ? "Nothing saved: " + g->second
                                            : "Nothing saved: " + std::to_string(errors.size()) +
                                                  " setting(s) are not valid (see below).";
        rp->body = html_page("Settings", "settings", s->csrf, settings_body(w, s, msg, errors, typed));
        return;
    }
    for (auto &p : restart)
        if (std::find(w->pending_restart.begin(), w->pending_restart.end(), p) == w->pending_restart.end())
            w->pending_restart.push_back(p);
    std::string msg = changes.empty() ? "Nothing changed."
                                      : "Saved " + std::to_string(changes.size()) + " setting(s).";
    if (!changes.empty())
        WEB_LOG("%zu setting(s) written from %s", changes.size(), rq.peer.c_str());
    rp->body = html_page("Settings", "settings", s->csrf, settings_body(w, s, msg, {}, {}));
}

void page_apply(web_ctx *w, const web_request &rq, web_reply *rp, const web_session *s)
{
    std::string done, later;
    for (auto &p : w->pending_restart) {
        if (p == "webd") {
            later += " webd (restart it to use the page's new settings)";
            continue;
        }
        std::string pidfile = "/var/run/" + p + ".pid";
        if (boxact_kill_pidfile(pidfile.c_str(), SIGTERM) == 1) {
            done += (done.empty() ? "" : ", ") + p;
            WEB_LOG("apply from %s: %s restarted through %s", rq.peer.c_str(), p.c_str(), pidfile.c_str());
        } else {
            later += " " + p + " (no live pid in " + pidfile + ")";
        }
    }
    w->pending_restart.clear();
    std::string msg = done.empty() ? "Restarted nothing." : "Restarted " + done + ".";
    if (!later.empty())
        msg += " Not restarted:" + later + ".";
    rp->body = html_page("Settings", "settings", s->csrf, settings_body(w, s, msg, {}, {}));
}
