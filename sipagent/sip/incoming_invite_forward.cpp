// Call forwarding: an incoming INVITE redirected with 302 to the account's
// forward number.
#include "sip/incoming_invite.h"

#include "runtime/log.h"
#include "sip/sipmsg.h"
#include "sip/trans_handlers.h"

#include <osip2/osip.h>
#include <osipparser2/osip_parser.h>

int forward_process(osip_transaction_t *tr, alias *a, osip_message_t *req)
{
    if (!tr || !a || !req)
        return -1;
    osip_message_t *resp = nullptr;
    if (build_3xx_msg(&resp, req, a, 302) < 0) {
        LOG_ERR("build 302 error!");
        return -1;
    }
    if (resp->to)
        sipmsg_add_tag(resp->to, sipmsg_random_token());
    return trans_respond(tr, resp);
}
