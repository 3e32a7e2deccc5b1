// An INVITE received: a re-INVITE of a known dialog, or a new call that
// chooses its group, line and account, and is refused, forwarded, put on
// call waiting, taken as a Replaces, or presented to the line.
#include "sip/incoming_invite.h"

#include "line/call.h"
#include "line/call_ops.h"
#include "line/call_priv.h"
#include "line/line.h"
#include "line/line_engine.h"
#include "line/line_search.h"
#include "link/ui.h"
#include "media/media_channel.h"
#include "media/media_sdp.h"
#include "media/sdp_util.h"
#include "runtime/globals.h"
#include "runtime/log.h"
#include "runtime/osip_ext.h"
#include "sip/alias.h"
#include "sip/contact.h"
#include "sip/group.h"
#include "sip/phone.h"
#include "sip/sipmsg.h"
#include "sip/trans_handlers.h"

#include <osip2/osip.h>
#include <osip2/osip_dialog.h>
#include <osipparser2/osip_parser.h>
#include <osipparser2/sdp_message.h>

#include <arpa/inet.h>

#include <cstdlib>
#include <cstring>

namespace {

const char *ruri_user(const osip_message_t *m)
{
    return m && m->req_uri && m->req_uri->username && *m->req_uri->username
               ? m->req_uri->username
               : nullptr;
}

bool to_has_tag(osip_message_t *m)
{
    osip_uri_param_t *tag = nullptr;
    return m->to && osip_ext_get_tag(m->to, &tag) == 0 && tag;
}

group *group_of_user(phone *ph, const char *user)
{
    for (klist_node *n = ph->groups.head; n; n = n->next) {
        auto *g = static_cast<group *>(n->item);
        if (klist_search(&g->aliases, user))
            return g;
    }
    return gi_p2p ? static_cast<group *>(klist_first(&ph->groups)) : nullptr;
}

// The line named by the Request-URI's "port" parameter: -1 when there is
// none, 0 with *out set when it exists and is idle, 1 when it does not or
// is busy.
int line_by_port_param(group *g, osip_message_t *req, line **out)
{
    osip_uri_param_t *p = nullptr;
    if (osip_uri_param_get_byname(&req->req_uri->url_params, const_cast<char *>("port"), &p) != 0 ||
        !p)
        return -1;
    int id = p->gvalue ? atoi(p->gvalue) : -1;
    auto *l = static_cast<line *>(klist_search_ex(&g->lines, &id, line_id_cmp));
    if (!l || (l->line_state != LS_IDLE && l->line_state != LS_IDLE_IN_HELD))
        return 1;
    *out = l;
    return 0;
}

line *idle_line(group *g)
{
    if (gi_default_line) {
        int id = gi_default_line;
        if (auto *l = static_cast<line *>(klist_search_ex(&g->lines, &id, line_search_default_and_idle)))
            return l;
    }
    return static_cast<line *>(klist_search_ex(&g->lines, nullptr, line_search_idle));
}

osip_message_t *call_response(phone *ph, call *c, osip_message_t *req, int code, alias *a,
                              group *g)
{
    return call_build_response(ph, c, req, code, a, g);
}

// Ring type from the first Alert-Info "<n>" (0 or none: 1).
int alert_info_ring(osip_message_t *req)
{
    osip_alert_info_t *ai = nullptr;
    if (osip_message_get_alert_info(req, 0, &ai) < 0 || !ai || !ai->element)
        return 1;
    const char *s = ai->element;
    if (const char *lt = strchr(s, '<'))
        s = lt + 1;
    int n = atoi(s);
    return n > 0 ? n : 1;
}

// Opens the call's media; a caller at our own signalling address must not
// be taken for our server while the channel is opened.
int open_media_for(phone *ph, call *c, sdp_message_t *offer)
{
    const char *addr = nullptr;
    for (int pos = 0; offer && pos < sdp_media_count(offer) && !addr; ++pos)
        if (sdp_media_is(offer, pos, "audio"))
            addr = sdp_media_c_addr(offer, pos);
    if (!addr && offer && offer->c_connection)
        addr = offer->c_connection->c_addr;
    std::string local = get_client_ip(ph);
    bool masked = addr && !local.empty() && strncmp(addr, local.c_str(), local.size()) == 0;
    in_addr_t saved = ph->server_addr.sin_addr.s_addr;
    if (masked)
        ph->server_addr.sin_addr.s_addr = 0;
    int rc = call_open_media(c);
    ph->server_addr.sin_addr.s_addr = saved;
    return rc;
}

// Everything about the new call's SDP; a status code on failure (the
// caller destroys the call).
int take_offer(phone *ph, line *l, call *c, osip_message_t *req)
{
    sdp_message_t *sdp = nullptr;
    int r = get_sdp(req, &sdp);
    if (r < 0)
        return 400;
    if (open_media_for(ph, c, sdp) < 0) {
        sdp_message_free(sdp);
        return 606;
    }
    if (sdp) {
        int pt = get_sdp_payload_type(sdp, "audio", "telephone-event");
        if (pt >= 0)
            c->dtmf_pt = pt;
        c->remote_sdp = sdp;
        c->offer_received = 1;
        c->local_sdp = call_create_local_sdp(c, sdp);
    } else {
        c->offer_received = 0;
        c->local_sdp = line_create_sdp_with_call(l, c);
        if (c->local_sdp) {
            int pt = get_sdp_payload_type(c->local_sdp, "audio", "telephone-event");
            if (pt >= 0)
                c->dtmf_pt = pt;
        }
    }
    return c->local_sdp ? 0 : 606;
}

// 100 with the dialog made from it, then 180 (183 with early media).
int ring_back(phone *ph, line *l, call *c, osip_transaction_t *tr, osip_message_t *req,
              alias *contact_alias, group *g)
{
    osip_message_t *trying = call_response(ph, c, req, 100, contact_alias, g);
    if (!trying)
        return -1;
    if (osip_dialog_init_as_uas(&c->call_dialog, req, trying) != 0) {
        c->call_dialog = nullptr;
        osip_message_free(trying);
        LOG_ERR("cannot make the dialog");
        return -1;
    }
    trans_respond(tr, trying);
    int code = gi_early_media ? 183 : 180;
    osip_message_t *ring = call_response(ph, c, req, code, contact_alias, g);
    if (!ring)
        return -1;
    if (gi_early_media) {
        if (call_set_sdp_body(ring, c->local_sdp) < 0)
            call_set_sdp_body(ring, nullptr);
        phone_init_media(ph, c, 1, 0);
    }
    trans_respond(tr, ring);
    c->invite_trans = tr;
    l->ring_type = 1;
    return 0;
}

// The replaced call named by the INVITE's Replaces header, when it is the
// current call of its line; *bad when a Replaces header names nothing we
// may replace.
call *replaced_call(group *g, osip_message_t *req, bool *bad)
{
    *bad = false;
    osip_header_t *h = nullptr;
    if (osip_message_header_get_byname(req, "replaces", 0, &h) < 0 || !h || !h->hvalue)
        return nullptr;
    call *c = group_search_call_by_replaces(g, h->hvalue);
    line *l = call_line(c);
    if (!c || !l || l->current_call != c) {
        *bad = true;
        return nullptr;
    }
    return c;
}

// Ends the new call before it reaches a line's place (it is in none).
int refuse(phone *ph, call *c, osip_message_t *req, osip_transaction_t *tr, int code, alias *a,
           group *g)
{
    if (c->call_dialog) {
        // Already rung: the final answer goes with the dialog's tag.
        if (osip_message_t *resp = call_response(ph, c, req, code, a, g))
            trans_respond(tr, resp);
        call_drop(c);
        return 0;
    }
    call_drop(c);
    return code;
}

} // namespace

int invite_process(osip_transaction_t *tr, osip_message_t *req)
{
    phone *ph = trans_phone(tr);
    if (!ph || !req || !req->req_uri)
        return 400;
    const char *user = ruri_user(req);
    if (to_has_tag(req) || !user)
        return 400;
    if (!sip_peer_allowed(ph, req))
        return 403;
    group *g = group_of_user(ph, user);
    if (!g)
        return 404;

    line *l = nullptr;
    int port_rc = line_by_port_param(g, req, &l);
    if (port_rc == 1)
        return 403;
    if (port_rc < 0)
        l = idle_line(g);
    auto *a = static_cast<alias *>(klist_search(&g->aliases, user));
    if (a && l)
        l->line_alias = a;

    if (a && a->forward_type != FORWARD_NONE && !a->forward_number.empty() &&
        (a->forward_type == FORWARD_ALWAYS ||
         (!l && (a->forward_type == FORWARD_BUSY || a->forward_type == FORWARD_BUSY_NO_ANSWER)))) {
        forward_process(tr, a, req);
        return 0;
    }

    bool bad_replaces = false;
    call *replaced = replaced_call(g, req, &bad_replaces);
    if (bad_replaces)
        return 481;
    if (replaced)
        l = call_line(replaced);

    bool waiting = false;
    if (!l) {
        if (gi_p2p) {
            l = static_cast<line *>(klist_search_ex(&g->lines, nullptr, line_search_error_idle));
            if (l && a)
                l->line_alias = a;
        }
        if (!l) {
            if (gi_omode == 5)
                return INVITE_RING_THEN_BUSY;
            if (a ? a->call_waiting == 0 : gi_is_waiting == 0)
                return 486;
            klist_do(&g->lines, &l, line_search_min_pending);
            if (!l)
                return 486;
            waiting = true;
        }
    }
    if (!waiting && !replaced && l->current_call)
        waiting = true; // a line idle in name with a call still on it

    call *c = call_new(l);
    if (!c)
        return 500;
    get_remote_party_id(req, c);
    get_p_asserted_identity(req, c);
    get_remote_party_outband_dtmf_type(req, c);

    alias *ca = a;
    contact *ct = a ? get_contact_by_dial_digits(a, user) : nullptr;
    if (!ca && gi_p2p) {
        ca = static_cast<alias *>(klist_first(&g->aliases));
        l->line_alias = ca;
    }
    if (ca && !ct)
        ct = static_cast<contact *>(klist_first(&ca->contacts));
    c->call_alias = ca;
    call_set_contact(c, ct);
    if (gi_gateway && ct && ct->dial_digits != user)
        c->forward_info = user;

    if (int code = take_offer(ph, l, c, req); code != 0)
        return refuse(ph, c, req, tr, code, a, g);
    if (ring_back(ph, l, c, tr, req, a, g) < 0)
        return refuse(ph, c, req, tr, 500, a, g);

    if (replaced) {
        phone_bye(ph, replaced);
        l->current_call = c;
        if (l->line_alias)
            l->line_alias->cur_contact = c->call_contact;
        phone_connect(ph, l);
        c->start_time = time(nullptr);
        line_proc_event(l, LNE_REFRESH);
        return 0;
    }
    if (waiting) {
        bool busy;
        if (gi_pending_lbc)
            busy = ct && ct->call_count > 1 &&
                   klist_search_ex(&l->pending_calls, ct, pending_call_contact_cmp);
        else
            busy = l->pending_calls.count >= gi_max_pending_call - 1;
        if (busy)
            return refuse(ph, c, req, tr, 486, a, g);
        c->hold_state = CALL_WAITING;
        klist_push_back(&l->pending_calls, c);
        if (gi_dispatch && a)
            line_ui_printf(l, "PEND%d%s", a->id - 1, get_username_from_msg(req).c_str());
        else
            line_proc_event(l, LNE_REFRESH);
        return 0;
    }
    l->ring_type = alert_info_ring(req);
    l->current_call = c;
    if (l->line_alias)
        l->line_alias->cur_contact = c->call_contact;
    if (line_proc_event(l, LNE_CALL_IN) < 0) {
        // The line would not take it: the call goes again, with its channel.
        LOG_WARN("line %d refused the incoming call", l->line_id);
        if (l->current_call == c) {
            l->current_call = nullptr;
            return refuse(ph, c, req, tr, 486, a, g);
        }
    }
    return 0;
}

void ist_invite_received(int, osip_transaction_t *tr, osip_message_t *msg)
{
    LOG("INVITE received");
    phone *ph = trans_phone(tr);
    if (!ph || !msg)
        return;
    int code;
    if (call *c = phone_search_call_by_dialog_uas(ph, msg)) {
        code = reinvite_process(c, tr, msg);
        if (code <= 0)
            return;
    } else {
        code = invite_process(tr, msg);
        if (code == 0)
            return;
        if (code < 0)
            code = 500; // never leave the transaction without an answer
    }
    if (code == INVITE_RING_THEN_BUSY) {
        trans_answer(tr, msg, 180);
        if (gi_omode == 5)
            trans_answer(tr, msg, 486);
        return;
    }
    trans_answer(tr, msg, code);
}
