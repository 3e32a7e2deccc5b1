// Responses to the INVITE of an incoming call: the 200 that answers it and
// every other code (busy, do not disturb, no answer, ringing).
#include "line/call_ops.h"

#include "line/call.h"
#include "line/gw_proxy.h"
#include "line/handlers_priv.h"
#include "line/line.h"
#include "media/media_channel.h"
#include "media/media_sdp.h"
#include "net/transport.h"
#include "runtime/log.h"
#include "sip/group.h"
#include "sip/incoming_invite.h"
#include "sip/phone.h"
#include "sip/sipmsg.h"
#include "sip/trans_handlers.h"

#include <osip2/osip.h>
#include <osip2/osip_dialog.h>
#include <osipparser2/osip_parser.h>

namespace {

osip_message_t *invite_response(phone *ph, line *l, call *c, int code)
{
    osip_transaction_t *tr = c->invite_trans;
    if (!tr || !tr->orig_request) {
        LOG_ERR("call has no INVITE to answer");
        return nullptr;
    }
    return call_build_response(ph, c, tr->orig_request, code, l->line_alias,
                               group_find_parent(l));
}

} // namespace

osip_message_t *call_build_response(phone *ph, call *c, osip_message_t *req, int code, alias *a,
                                    group *g)
{
    osip_message_t *resp = nullptr;
    if (!c || build_response_msg(&resp, req, ph, code) < 0) {
        LOG_ERR("build response %d error!", code);
        return nullptr;
    }
    if (c->call_dialog && c->call_dialog->local_tag)
        sipmsg_add_tag(resp->to, c->call_dialog->local_tag);
    else
        sipmsg_add_tag(resp->to, sipmsg_random_token());
    if (a)
        set_contact_by_alias(resp, a);
    else if (g)
        set_contact(resp, g);
    return resp;
}

void call_remember_answered(phone *ph, line *l, osip_message_t *invite)
{
    // Kept with its parent the line (the phone when there is none).
    transport_keep_answered_invite(l ? &l->hdr : &ph->hdr, invite);
}

int line_forward_current(line *l)
{
    call *c = l ? l->current_call : nullptr;
    if (!c || !c->invite_trans)
        return -1;
    return forward_process(c->invite_trans, l->line_alias, c->invite_trans->orig_request);
}

int call_start_media_on_ack(call *c, int from_local)
{
    line *l = c ? line_find_parent(c->hdr.parent) : nullptr;
    phone *ph = l ? line_phone(l) : nullptr;
    if (!ph)
        return -1;
    if (c->t38_sdp)
        return phone_init_t38_media(ph, c, from_local, 0);
    return phone_init_media(ph, c, from_local, 0);
}

int call_ack_received(phone *ph, osip_message_t *ack)
{
    return call_process_ack(ph, ack, call_start_media_on_ack);
}

int phone_connect(phone *ph, line *l)
{
    call *c = l ? l->current_call : nullptr;
    if (!ph || !c)
        return -1;
    if (c->offer_received && ph->stun_server.empty()) {
        // The offer came with the INVITE: our SDP is the answer, so the
        // media start now (with STUN they wait for the ACK).
        if (c->t38_sdp)
            phone_init_t38_media(ph, c, 1, 0);
        else
            phone_init_media(ph, c, 1, 0);
    }
    osip_message_t *resp = invite_response(ph, l, c, 200);
    if (!resp)
        return -1;
    sdp_set_acrypt_key(c->local_sdp, c->remote_sdp);
    if (call_set_sdp_body(resp, c->local_sdp) < 0) {
        osip_message_free(resp);
        return -1;
    }
    if (trans_respond(c->invite_trans, resp) < 0)
        return -1;
    call_remember_answered(ph, l, c->invite_trans->orig_request);
    return 0;
}

int phone_unanswer(phone *ph, line *l, int code)
{
    call *c = l ? l->current_call : nullptr;
    if (!ph || !c)
        return -1;
    osip_message_t *resp = invite_response(ph, l, c, code);
    if (!resp)
        return -1;
    // A box that cannot take the call now says when to try it again.
    if (code == 503)
        gw_proxy_set_retry_after(resp);
    return trans_respond(c->invite_trans, resp);
}
