// What the status answer tells about the past: ended call records and when
// each account's registration was granted.
#include "runtime/status_sip.h"
#include "runtime/status_sip_priv.h"

#include "line/call.h"
#include "line/line.h"
#include "line/line_search.h"
#include "link/ui_build.h"
#include "sip/alias.h"
#include "sip/contact.h"
#include "status_proto.h"

#include <deque>
#include <map>

namespace {

// Far-end texts come from the network: kept at this many bytes, so that a
// hundred records stay small whatever the peers sent.
constexpr size_t FIELD_MAX = 128;

std::deque<sip_call_record> g_history; // newest first

std::string cut(std::string s)
{
    if (s.size() > FIELD_MAX)
        s.resize(FIELD_MAX);
    return s;
}

struct reg_grant {
    time_t at = 0;
    int expires = 0;
};
std::map<const alias *, reg_grant> g_grants;

} // namespace

const char *sip_call_local_user(const call *c)
{
    if (c && c->call_contact)
        return c->call_contact->dial_digits.c_str();
    line *l = c ? call_line(c) : nullptr;
    if (l && l->line_alias && l->line_alias->cur_contact)
        return l->line_alias->cur_contact->dial_digits.c_str();
    return "";
}

sip_call_record sip_call_record_of(const call *c)
{
    sip_call_record r;
    line *l = call_line(c);
    r.line = l ? l->line_id - 1 : -1;
    r.incoming = call_direction(c)[0] == 'I';
    std::string remote = call_get_user_name(const_cast<call *>(c));
    std::string local = sip_call_local_user(c);
    if (!r.incoming && remote.empty() && l)
        remote = l->dialed;
    r.from = cut(r.incoming ? remote : local);
    r.to = cut(r.incoming ? local : remote);
    r.name = cut(call_get_display_name(const_cast<call *>(c)));
    r.made = c->made_time;
    r.answered = c->start_time;
    r.code = r.answered ? 200 : c->final_status;
    return r;
}

void status_sip_call_ended(const call *c)
{
    if (!c || !call_line(c) || c->made_time == 0)
        return;
    sip_call_record r = sip_call_record_of(c);
    r.end = time(nullptr);
    if (r.answered)
        r.result = "answered";
    else if (r.code == 486 || r.code == 600)
        r.result = "busy";
    else if (r.code == 603 || r.code == 403)
        r.result = "rejected";
    else if (r.incoming)
        r.result = "missed";
    else if (r.code >= 300)
        r.result = "failed";
    else
        r.result = "cancelled";
    g_history.push_front(std::move(r));
    while (g_history.size() > static_cast<size_t>(STATUS_HISTORY_MAX))
        g_history.pop_back();
}

const std::deque<sip_call_record> &sip_call_history() { return g_history; }

void status_sip_registered(const alias *a, int expires)
{
    if (a)
        g_grants[a] = {time(nullptr), expires};
}

long status_sip_expires_in(const alias *a, time_t now)
{
    auto it = g_grants.find(a);
    if (it == g_grants.end() || it->second.expires <= 0)
        return -1;
    long left = static_cast<long>(it->second.at + it->second.expires - now);
    return left < 0 ? 0 : left;
}

void status_sip_reset()
{
    g_history.clear();
    g_grants.clear();
}
