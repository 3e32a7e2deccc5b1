// A re-INVITE in the dialog of one of our calls: hold by the far end,
// resume, and media changes (new address or codec, T.38 fax).
#include "line/call_incoming.h"

#include "line/call.h"
#include "line/call_caller.h"
#include "line/call_ops.h"
#include "line/line.h"
#include "line/line_engine.h"
#include "link/ui.h"
#include "media/media_channel.h"
#include "media/media_sdp.h"
#include "media/sdp_util.h"
#include "net/transport.h"
#include "runtime/globals.h"
#include "runtime/log.h"
#include "sip/group.h"
#include "sip/incoming_invite.h"
#include "sip/phone.h"
#include "sip/sipmsg.h"
#include "sip/trans_handlers.h"

#include <osip2/osip.h>
#include <osip2/osip_dialog.h>
#include <osipparser2/osip_parser.h>
#include <osipparser2/sdp_message.h>

#include <cstring>

namespace {

osip_message_t *dialog_response(phone *ph, line *l, call *c, osip_message_t *req, int code)
{
    return call_build_response(ph, c, req, code, l->line_alias, group_find_parent(l));
}

// The call still exists as this line's current call (handlers may end it).
bool still_current(line *l, uint32_t serial)
{
    return l->current_call && l->current_call->serial == serial;
}

// The connected call's media follow the new offer. A status code on
// failure, else 0.
int connected_media_change(phone *ph, line *l, call *c, bool t38)
{
    phone_disable_media(ph, c);
    if (t38) {
        if (phone_set_t38_channel_info(ph, c, 0) < 0)
            return 403;
        line_ui_cmd(l, "T38");
        phone_enable_media(ph, c);
        return 0;
    }
    phone_init_media(ph, c, 1, 0);
    return 0;
}

} // namespace

int reinvite_process(call *c, osip_transaction_t *tr, osip_message_t *req)
{
    line *l = call_line(c);
    phone *ph = trans_phone(tr);
    if (!l || !ph)
        return 481;
    get_remote_party_outband_dtmf_type(req, c);
    bool from_pending = false;
    if (l->current_call != c) {
        if (l->current_call || klist_unlink(&l->pending_calls, c) != 0)
            return 403;
        l->current_call = c;
        c->invite_trans = tr;
        from_pending = true;
    }
    const uint32_t serial = c->serial;

    sdp_message_t *offer = nullptr;
    int sdp_rc = get_sdp(req, &offer);
    if (sdp_rc < 0) {
        line_proc_event(l, LNE_RETRIEVE_FAIL);
        return 400;
    }
    if (osip_message_t *trying = dialog_response(ph, l, c, req, 100))
        trans_respond(tr, trying);
    get_p_asserted_identity(req, c);

    bool t38 = false;
    const std::string media_before = call_media_key(c);
    if (!offer) {
        sdp_message_free(c->remote_sdp);
        c->remote_sdp = nullptr;
        c->offer_received = 0;
        sdp_message_t *local = line_create_sdp_with_call(l, c);
        if (!local) {
            line_proc_event(l, LNE_RETRIEVE_FAIL);
            return 606;
        }
        sdp_message_free(c->local_sdp);
        c->local_sdp = local;
    } else {
        t38 = l->t38_enabled && is_t38(l, offer);
        // The new offer is the far end's SDP from now on.
        sdp_message_free(c->remote_sdp);
        c->remote_sdp = offer;
        c->offer_received = 1;
        sdp_message_t *local = t38 ? call_create_t38_sdp(c) : call_create_local_sdp(c, offer);
        if (!local) {
            line_proc_event(l, LNE_RETRIEVE_FAIL);
            return 606;
        }
        sdp_message_free(c->local_sdp);
        c->local_sdp = local;
    }

    int event_rc = 0;
    if (offer && sdp_is_hold(offer)) {
        event_rc = line_proc_event(l, LNE_HELD);
    } else {
        switch (l->line_state) {
        case LS_HOLDING:
        case LS_HELD:
        case LS_HELD_ON_DIALING:
        case LS_HELD_ON_REMOTE_RINGING:
        case LS_IDLE:
        case LS_CALL_END:
            event_rc = line_proc_event(l, LNE_RETRIEVE);
            break;
        case LS_DIAL:
            phone_enable_media(ph, c);
            event_rc = line_proc_event(l, LNE_RETRIEVE);
            break;
        case LS_CONNECTED:
            // A refresh that changes nothing leaves the channel as it is
            // (switching it off and on would cut the voice).
            if (!t38 && !media_before.empty() && media_before == call_media_key(c))
                LOG("media unchanged");
            else if (int code = connected_media_change(ph, l, c, t38); code != 0)
                return code;
            line_proc_event(l, LNE_REFRESH);
            break;
        default:
            event_rc = -1;
            break;
        }
    }
    // A held call made current for its re-INVITE goes back when the line
    // did not take it up.
    if (from_pending && event_rc < 0 && still_current(l, serial)) {
        l->current_call = nullptr;
        klist_push(&l->pending_calls, c);
    }

    // The handlers may have ended the call meanwhile: answer with what is left.
    if (!still_current(l, serial)) {
        LOG("call ended while its re-INVITE was handled");
        return 481;
    }
    osip_message_t *resp = dialog_response(ph, l, c, req, 200);
    if (!resp)
        return 500;
    if ((gi_link_test && !offer) || call_set_sdp_body(resp, c->local_sdp) < 0)
        call_set_sdp_body(resp, nullptr);
    trans_respond(tr, resp);
    call_remember_answered(ph, l, req);
    return 0;
}
