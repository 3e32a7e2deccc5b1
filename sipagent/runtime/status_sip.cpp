// The agent's status answer and its socket in the agent's loop.
//
// The answer (times are Unix seconds, unknown values null):
//   {"program":"sipagent","pid":N,"time":T,
//    "lines":[{"line":0,"state":"IDLE","number":"100","account":"100","server":"host:port",
//              "registration":"registered|registering|unregistered|failed|off",
//              "expires":S,"expires_in":S|null,"linked":bool}],
//    "accounts":[{"line":0,"id":0,"user":"100","display":"..","server":"..",
//                 "registration":"..","expires":S,"expires_in":S|null}],
//    "calls":[{"line":0,"id":N,"direction":"in|out","from":"..","to":"..","name":"..",
//              "state":"calling|ringing|early|connected|held|waiting|ending",
//              "start":T,"answered":T|null,"duration":S,"codec":"PCMU",
//              "rtp":{"tx":N,"rx":N,"rx_bad":N,"late":N,"updated":T,"port":P}|null}],
//    "history":[{"line":0,"direction":"in|out","from":"..","to":"..","start":T,
//                "answered":T|null,"end":T,"duration":S,
//                "result":"answered|missed|busy|failed|cancelled|rejected","code":N|null}]}
// history: the last 100 ended calls, newest first.
#include "runtime/status_sip.h"
#include "runtime/status_sip_priv.h"
#include "runtime/status_sip_rtp.h"

#include "line/call.h"
#include "line/line.h"
#include "line/line_states.h"
#include "media/mgcli.h"
#include "runtime/app.h"
#include "runtime/globals.h"
#include "runtime/ksock.h"
#include "runtime/log.h"
#include "sip/alias.h"
#include "sip/contact.h"
#include "sip/group.h"
#include "status_json.h"
#include "status_proto.h"
#include "status_server.h"
#include "zeq_root.h"

#include <osip2/osip.h>
#include <osipparser2/sdp_message.h>

#include <arpa/inet.h>

#include <cstdlib>
#include <cstring>
#include <ctime>
#include <unistd.h>

namespace {

status_server g_srv;
app *g_app = nullptr;
bool g_sweeping = false; // the sweep timer runs while there are clients

int64_t now_ms()
{
    timespec ts{};
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return static_cast<int64_t>(ts.tv_sec) * 1000 + ts.tv_nsec / 1000000;
}

template <typename T, typename F> void each(klist *list, F fn)
{
    for (auto *n = list->head; n; n = n->next)
        fn(static_cast<T *>(n->item));
}

const char *reg_text(const alias *a, const line *l)
{
    if (a->cfg_expires == 0 || gi_p2p)
        return "off";
    if (a->reg_state == ALIAS_REGISTERED)
        return "registered";
    if (l && l->line_state == LS_REGISTRY_FAIL)
        return "failed";
    for (auto *n = a->contacts.head; n; n = n->next)
        if (static_cast<const contact *>(n->item)->reg_trans)
            return "registering";
    return "unregistered";
}

const char *alias_user(const alias *a)
{
    return a && a->cur_contact ? a->cur_contact->dial_digits.c_str() : "";
}

void put_registration(status_json &j, const alias *a, const line *l, time_t now)
{
    const char *reg = reg_text(a, l);
    bool up = std::strcmp(reg, "registered") == 0 && a->cfg_expires != 0;
    j.str("server", a->server).str("registration", reg);
    j.num("expires", up ? a->expires : 0);
    j.num_or_null("expires_in", up ? status_sip_expires_in(a, now) : -1);
}

// The account a line calls and is called by: its current one, else the
// group's first.
const alias *line_account(const line *l, group *g)
{
    if (l->line_alias)
        return l->line_alias;
    return g->aliases.head ? static_cast<const alias *>(g->aliases.head->item) : nullptr;
}

// Name of a payload type of an SDP's first audio stream: its rtpmap, else
// the static assignment.
std::string sdp_codec(sdp_message_t *sdp)
{
    if (!sdp)
        return "";
    for (int m = 0; !osip_list_eol(&sdp->m_medias, m); ++m) {
        const char *media = sdp_message_m_media_get(sdp, m);
        if (!media || std::strcmp(media, "audio") != 0)
            continue;
        const char *pt = sdp_message_m_payload_get(sdp, m, 0);
        if (!pt)
            return "";
        for (int k = 0;; ++k) {
            sdp_attribute_t *at = sdp_message_attribute_get(sdp, m, k);
            if (!at)
                break;
            if (!at->a_att_field || std::strcmp(at->a_att_field, "rtpmap") != 0 || !at->a_att_value)
                continue;
            std::string v = at->a_att_value;
            size_t sp = v.find(' ');
            if (sp != std::string::npos && v.compare(0, sp, pt) == 0) {
                std::string name = v.substr(sp + 1);
                size_t slash = name.find('/');
                return name.substr(0, slash);
            }
        }
        static const struct {
            const char *pt, *name;
        } fixed[] = {{"0", "PCMU"}, {"3", "GSM"}, {"4", "G723"}, {"8", "PCMA"},
                     {"9", "G722"}, {"18", "G729"}};
        for (const auto &f : fixed)
            if (std::strcmp(f.pt, pt) == 0)
                return f.name;
        return pt;
    }
    return "";
}

// The codec the call's voice uses: the answer's first audio format.
std::string call_codec(const call *c, bool incoming)
{
    std::string name = sdp_codec(incoming ? c->local_sdp : c->remote_sdp);
    if (name.empty() && c->local_sdp && c->remote_sdp)
        name = sdp_codec(incoming ? c->remote_sdp : c->local_sdp);
    return name;
}

const char *call_state_text(const call *c, const line *l)
{
    if (c->hold_state & CALL_WAITING)
        return "waiting";
    if (c->hold_state & CALL_HELD)
        return "held";
    if (c->start_time)
        return "connected";
    if (l->current_call == c) {
        switch (l->line_state) {
        case LS_RINGING: return "ringing";
        case LS_REMOTE_RINGING: return "ringing";
        case LS_REMOTE_IN_PROG: return "early";
        case LS_CALL_END: return "ending";
        default: break;
        }
    }
    return c->early_media ? "early" : "calling";
}

// The local RTP port of the call's channel in mg (host order), or -1.
int call_rtp_port(const call *c, const line *l)
{
    mgcli *cli = l->mg_client;
    if (!cli || c->channel < 0 || c->channel >= MGCLI_MAX_SESSIONS || c->mg_serial != cli->serial)
        return -1;
    const mgcli_session *s = cli->sessions[c->channel];
    if (!s || s->info.channels.empty())
        return -1;
    const sockaddr_in &a = s->info.channels.front().addr[MG_LOCAL_RTP];
    return a.sin_family == AF_INET ? ntohs(a.sin_port) : -1;
}

void put_rtp(status_json &j, const call *c, const line *l)
{
    sip_rtp_counters rc;
    int port = call_rtp_port(c, l);
    if (port < 0 || !status_sip_rtp_of(port, &rc)) {
        j.null("rtp");
        return;
    }
    j.begin_obj("rtp").num_or_null("tx", rc.tx).num_or_null("rx", rc.rx);
    j.num_or_null("rx_bad", rc.rx_bad).num_or_null("late", rc.late).num("updated", rc.updated);
    j.num("port", port).end_obj();
}

void put_call(status_json &j, const call *c, const line *l, time_t now)
{
    sip_call_record r = sip_call_record_of(c);
    j.begin_obj();
    j.num("line", r.line).num("id", c->serial).str("direction", r.incoming ? "in" : "out");
    j.str("from", r.from).str("to", r.to).str("name", r.name);
    j.str("state", call_state_text(c, l)).num("start", r.made);
    j.num_or_null("answered", r.answered ? r.answered : -1);
    j.num("duration", r.answered && now > r.answered ? now - r.answered : 0);
    j.str("codec", call_codec(c, r.incoming));
    put_rtp(j, c, l);
    j.end_obj();
}

void put_lines(status_json &j, phone *ph, time_t now)
{
    j.begin_arr("lines");
    each<group>(&ph->groups, [&](group *g) {
        each<line>(&g->lines, [&](line *l) {
            const alias *a = line_account(l, g);
            j.begin_obj().num("line", l->line_id - 1);
            j.str("state", line_state_report_name(l->line_state));
            j.str("number", alias_user(a)).str("account", alias_user(a));
            if (a) {
                put_registration(j, a, l, now);
            } else {
                j.str("server", "").str("registration", "off").num("expires", 0).null("expires_in");
            }
            j.boolean("linked", l->ui_link != 0);
            j.end_obj();
        });
    });
    j.end_arr();
}

void put_accounts(status_json &j, phone *ph, time_t now)
{
    j.begin_arr("accounts");
    each<group>(&ph->groups, [&](group *g) {
        each<alias>(&g->aliases, [&](alias *a) {
            const line *served = nullptr;
            each<line>(&g->lines, [&](line *l) {
                if (!served && line_account(l, g) == a)
                    served = l;
            });
            j.begin_obj().num("line", served ? served->line_id - 1 : -1).num("id", a->id);
            j.str("user", alias_user(a));
            j.str("display", a->cur_contact ? a->cur_contact->display_name : std::string());
            put_registration(j, a, served, now);
            j.end_obj();
        });
    });
    j.end_arr();
}

// The number of calls put.
int put_calls(status_json &j, phone *ph, time_t now)
{
    int n = 0;
    j.begin_arr("calls");
    each<group>(&ph->groups, [&](group *g) {
        each<line>(&g->lines, [&](line *l) {
            if (l->current_call) {
                put_call(j, l->current_call, l, now);
                ++n;
            }
            each<call>(&l->pending_calls, [&](call *c) {
                if (c != l->current_call) {
                    put_call(j, c, l, now);
                    ++n;
                }
            });
        });
    });
    j.end_arr();
    return n;
}

void put_history(status_json &j)
{
    j.begin_arr("history");
    for (const auto &r : sip_call_history()) {
        j.begin_obj().num("line", r.line).str("direction", r.incoming ? "in" : "out");
        j.str("from", r.from).str("to", r.to).num("start", r.made);
        j.num_or_null("answered", r.answered ? r.answered : -1).num("end", r.end);
        j.num("duration", r.answered && r.end > r.answered ? r.end - r.answered : 0);
        j.str("result", r.result).num_or_null("code", r.code ? r.code : -1);
        j.end_obj();
    }
    j.end_arr();
}

void answer(void *ctx, const std::string &request, std::string *out)
{
    auto *a = static_cast<app *>(ctx);
    status_sip_answer(&a->phone, a, request, out);
}

int on_recv(ksock *e)
{
    status_server_readable(&g_srv, e->fd, now_ms());
    return 0;
}

int on_send(ksock *e)
{
    // The queue holds only empty markers asking for writability.
    while (auto *b = static_cast<send_buf *>(klist_pop(&e->queue)))
        send_buf_destroy(b);
    status_server_writable(&g_srv, e->fd, now_ms());
    return 0;
}

int sweep(void *);

void watch(void *ctx, int fd, status_fd_op op)
{
    auto *a = static_cast<app *>(ctx);
    switch (op) {
    case STATUS_FD_ADD:
        ksock_register(&a->sockets, fd, on_send, on_recv, on_recv, a);
        if (fd != g_srv.fd && !g_sweeping)
            g_sweeping = ktimer_set(&a->timers, 1000, sweep, &g_srv) == 0;
        break;
    case STATUS_FD_REMOVE:
        ksock_unregister(&a->sockets, fd);
        break;
    case STATUS_FD_WRITE:
        if (ksock *e = ksock_find(&a->sockets, fd); e && e->queue.count == 0)
            ksock_send(&a->sockets, fd, "", 0);
        break;
    }
}

int sweep(void *)
{
    status_server_sweep(&g_srv, now_ms());
    g_sweeping = !g_srv.clients.empty();
    return g_sweeping ? 1 : 0;
}

} // namespace

void status_sip_answer(phone *ph, app *a, const std::string &request, std::string *out)
{
    status_json j;
    if (request != STATUS_REQ_STATUS && request != STATUS_REQ_TEXTS) {
        j.begin_obj().str("error", "unknown request").end_obj();
        *out = std::move(j.out);
        return;
    }
    time_t now = time(nullptr);
    j.out.reserve(4096);
    j.begin_obj().str("program", "sipagent").num("pid", getpid()).num("time", now);
    put_lines(j, ph, now);
    put_accounts(j, ph, now);
    if (put_calls(j, ph, now) > 0 && a)
        status_sip_rtp_refresh(a);
    put_history(j);
    j.end_obj();
    *out = std::move(j.out);
}

int status_sip_open(app *a)
{
    if (!a)
        return -1;
    std::string path = zeq_path(STATUS_SOCK_SIP);
    if (status_server_open(&g_srv, path, answer, watch, a) < 0) {
        LOG_ERR("status socket %s: %s", path.c_str(), std::strerror(errno));
        return -1;
    }
    g_app = a;
    return 0;
}

void status_sip_close()
{
    if (!g_app)
        return;
    ktimer_reset(&g_app->timers, sweep, &g_srv);
    g_sweeping = false;
    status_server_close(&g_srv);
    status_sip_rtp_close(g_app);
    g_app = nullptr;
}
