// The call side of an ACK that completes an answered incoming call: the
// media that waited for it are started, from our own answer (STUN) or from
// the answer the ACK carries (the INVITE had no offer).
#include "line/call_ops.h"

#include "line/call.h"
#include "line/line.h"
#include "line/line_states.h"
#include "media/sdp_util.h"
#include "runtime/log.h"
#include "sip/group.h"
#include "sip/phone.h"

#include <osip2/osip_dialog.h>
#include <osipparser2/sdp_message.h>

#include <cstring>
#include <strings.h>

namespace {

call *find_call_by_dialog(phone *ph, osip_message_t *msg)
{
    for (auto *gn = ph->groups.head; gn; gn = gn->next) {
        auto *g = static_cast<group *>(gn->item);
        for (auto *ln = g->lines.head; ln; ln = ln->next) {
            auto *l = static_cast<line *>(ln->item);
            if (l->current_call && call_dialog_uas_cmp(l->current_call, msg) == 0)
                return l->current_call;
            if (auto *c = static_cast<call *>(
                    klist_search_ex(&l->pending_calls, msg, call_dialog_uas_cmp)))
                return c;
        }
    }
    return nullptr;
}

} // namespace

int call_process_ack(phone *ph, osip_message_t *ack, call_ack_media_fn start_media)
{
    if (!ph || !ack)
        return 0;
    call *c = find_call_by_dialog(ph, ack);
    line *l = call_line(c);
    if (c && l && l->current_call == c && c->offer_received && !ph->stun_server.empty() &&
        l->line_state != LS_HELD) {
        if (start_media)
            start_media(c, 1);
        return 1;
    }

    osip_body_t *body = nullptr;
    if (osip_message_get_body(ack, 0, &body) != 0 || !body || !body->body)
        return 0;
    osip_content_type_t *ct = osip_message_get_content_type(ack);
    if (!ct || !ct->type || !ct->subtype || strcasecmp(ct->type, "application") != 0 ||
        strcasecmp(ct->subtype, "sdp") != 0) {
        LOG("no sdp in message for ack!");
        return 1;
    }
    sdp_message_t *sdp = sdp_parse(body->body);
    if (!sdp) {
        LOG_ERR("sdp errror!");
        return 0;
    }
    LOG("%s", body->body);
    if (!c || !l) {
        LOG("can't find call!");
        sdp_message_free(sdp);
        return 0;
    }
    LOG("line addr:%p", static_cast<void *>(l));
    LOG("current call addr:%p", static_cast<void *>(l->current_call));
    LOG("line state is %d", l->line_state);
    if (l->current_call != c) {
        LOG("call is not current call");
        sdp_message_free(sdp);
        return 0;
    }
    if (c->offer_received) {
        sdp_message_free(sdp);
        return 1;
    }
    sdp_message_free(c->remote_sdp);
    c->remote_sdp = sdp;
    if (start_media)
        start_media(c, 0);
    return 0;
}
