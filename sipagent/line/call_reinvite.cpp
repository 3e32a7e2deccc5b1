// re-INVITE of the line's current call: hold, retrieve, conference and the
// switch to T.38 fax.
#include "line/call_ops.h"

#include "line/call.h"
#include "line/line.h"
#include "media/media_channel.h"
#include "media/media_sdp.h"
#include "media/sdp_util.h"
#include "runtime/log.h"
#include "sip/alias.h"
#include "sip/group.h"
#include "sip/phone.h"
#include "sip/sipmsg.h"

#include <osip2/osip.h>
#include <osipparser2/sdp_message.h>

namespace {

struct sdp_guard {
    sdp_message_t *sdp = nullptr;
    ~sdp_guard() { sdp_message_free(sdp); }
};

// Media change and body of each kind. *body is the SDP to send; a new one
// goes into owned. -1 after logging.
int reinvite_media(phone *ph, line *l, call *c, int kind, sdp_message_t **body, sdp_guard *owned)
{
    switch (kind) {
    case REINVITE_HOLD:
        if (phone_disable_media(ph, c) < 0) {
            LOG_ERR("disable media error!");
            return -1;
        }
        owned->sdp = line_create_hold_sdp(c->local_sdp);
        *body = owned->sdp;
        c->hold_offered = 1;
        return 0;
    case REINVITE_RETRIEVE:
        if (phone_enable_media(ph, c) < 0) {
            LOG_ERR("enable media error!");
            return -1;
        }
        if (c->local_sdp && sdp_message_clone(c->local_sdp, &owned->sdp) == 0 && owned->sdp)
            sdp_attr_add(owned->sdp, -1, "sendrecv", nullptr);
        *body = owned->sdp;
        return 0;
    case REINVITE_CONF:
        if (phone_enable_media_conf(ph, c) < 0) {
            LOG_ERR("enable media error!");
            return -1;
        }
        *body = c->local_sdp;
        return 0;
    case REINVITE_T38: {
        if (phone_disable_media(ph, c) < 0) {
            LOG_ERR("disable media error!");
            return -1;
        }
        sdp_message_t *t38 = line_create_t38_sdp(l);
        if (t38) {
            sdp_message_free(c->local_sdp);
            c->local_sdp = t38;
        }
        *body = t38;
        return 0;
    }
    default:
        LOG_ERR("unknown re-INVITE kind %d", kind);
        return -1;
    }
}

} // namespace

int phone_reinvite(phone *ph, line *l, int kind)
{
    call *c = l ? l->current_call : nullptr;
    if (!ph || !c)
        return -1;
    alias *a = l->line_alias ? l->line_alias : get_registered_alias(group_find_parent(l));
    if (!a)
        return -1;
    osip_message_t *msg = nullptr;
    if (build_reinvite_msg(&msg, ph, l, a) < 0) {
        LOG_ERR("build reinvite message error!");
        return -1;
    }
    c->hold_offered = 0;
    c->reinvite_pending = 1;
    sdp_message_t *body = nullptr;
    sdp_guard owned;
    if (reinvite_media(ph, l, c, kind, &body, &owned) < 0 || call_set_sdp_body(msg, body) < 0) {
        osip_message_free(msg);
        return -1;
    }
    copy_call_credentials(c, msg);
    osip_transaction_t *tr = nullptr;
    if (call_send_request(ph, msg, ICT, &tr) < 0)
        return -1;
    a->inv_trans = tr;
    c->reinvite_trans = tr;
    return 0;
}
