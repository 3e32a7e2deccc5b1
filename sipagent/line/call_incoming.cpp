// The call side of a new incoming INVITE: the line chosen by the SIP side
// takes the call (record, caller information, offer and media channel, 100
// and 180 or 183), then replaces the call a Replaces header named, puts the
// call on waiting behind the current one, or rings the line.
#include "line/call_incoming.h"

#include "cipher/vos.h"
#include "line/call.h"
#include "line/call_caller.h"
#include "line/call_ops.h"
#include "line/line.h"
#include "line/line_engine.h"
#include "line/line_search.h"
#include "link/ui.h"
#include "media/media_channel.h"
#include "media/media_sdp.h"
#include "media/sdp_util.h"
#include "runtime/globals.h"
#include "runtime/log.h"
#include "sip/alias.h"
#include "sip/contact.h"
#include "sip/group.h"
#include "sip/phone.h"
#include "sip/trans_handlers.h"

#include <osip2/osip.h>
#include <osip2/osip_dialog.h>
#include <osipparser2/osip_parser.h>
#include <osipparser2/sdp_message.h>

#include <cstdlib>
#include <cstring>
#include <ctime>

namespace {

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
// be taken for our server when the channel is opened.
int open_media_for(call *c, sdp_message_t *offer, const std::string &own_host)
{
    const char *addr = sdp_audio_c_addr(offer);
    bool caller_is_local =
        addr && !own_host.empty() && strncmp(addr, own_host.c_str(), own_host.size()) == 0;
    return call_open_media(c, caller_is_local);
}

// Everything about the new call's SDP; a status code on failure (the
// caller destroys the call).
int take_offer(line *l, call *c, osip_message_t *req, const std::string &own_host)
{
    sdp_message_t *sdp = nullptr;
    int r = get_sdp(req, &sdp);
    if (r < 0)
        return 400;
    if (open_media_for(c, sdp, own_host) < 0) {
        sdp_message_free(sdp);
        return 606;
    }
    if (sdp) {
        // Of several telephone-events (one per rate) the 8000 Hz one goes
        // with our voice codecs.
        int pt = sdp_telephone_event_pt(sdp, 8000);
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

int line_take_incoming_call(phone *ph, const incoming_choice &ch)
{
    osip_transaction_t *tr = ch.tr;
    osip_message_t *req = ch.req;
    group *g = ch.g;
    line *l = ch.l;
    alias *a = ch.a;
    const char *user = ch.user;
    call *replaced = ch.replaced;
    call *c = call_new(l);
    if (!c)
        return 500;
    get_vos_key(req, c);
    get_remote_party_id(req, c);
    get_p_asserted_identity(req, c);
    get_remote_party_outband_dtmf_type(req, c);

    contact *ct = ch.call_contact;
    c->call_alias = ch.call_alias;
    call_set_contact(c, ct);
    if (gi_gateway && ct && ct->dial_digits != user)
        c->forward_info = user;

    if (int code = take_offer(l, c, req, ch.own_host); code != 0)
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
    if (ch.waiting) {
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
            line_ui_printf(l, "PEND%d%s", a->id - 1, ch.from_user.c_str());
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
