// Answers to the message-summary SUBSCRIBE and the end of its
// transactions (with the back-off of failed subscriptions), and the one
// resend of a challenged MESSAGE.
#include "sip/nict.h"

#include "runtime/log.h"
#include "runtime/osip_ext.h"
#include "sip/alias.h"
#include "sip/auth.h"
#include "sip/contact.h"
#include "sip/group.h"
#include "sip/phone.h"
#include "sip/register.h"
#include "sip/sipmsg.h"

#include <osip2/osip.h>

#include <algorithm>
#include <climits>
#include <string>

namespace {

// Half the subscription expiry in ms (never below the refresh floor).
int sub_refresh_ms(int expires)
{
    long long ms = static_cast<long long>(std::max(expires, int(REG_MIN_REFRESH_SEC))) * 500;
    return ms > INT_MAX ? INT_MAX : static_cast<int>(ms);
}

void take_remote_tag(alias *a, const osip_message_t *resp)
{
    osip_uri_param_t *tag = nullptr;
    if (resp->to && osip_ext_get_tag(resp->to, &tag) == 0 && tag && tag->gvalue)
        a->sub_remote_tag = tag->gvalue;
}

} // namespace

void sub_response(phone *ph, osip_transaction_t *tr, osip_message_t *msg)
{
    if (!ph->mwi)
        return;
    alias *a = phone_alias_by_sub_trans(ph, tr);
    if (!a) {
        LOG("SUBSCRIBE answer for no account");
        return;
    }
    int code = msg->status_code;
    if (code >= 200 && code < 300) {
        // The To tag of a success only: a refusal's tag names no dialog.
        take_remote_tag(a, msg);
        int granted = get_expires_in_response(ph, msg, a->sub_expires);
        if (granted >= REG_MIN_REFRESH_SEC)
            a->sub_expires = granted;
        a->sub_fail_count = 0;
        alias_sub_timer_restart(a, sub_refresh_ms(granted >= 0 ? granted : a->sub_expires));
        phone_trans_free_later(ph, tr);
    } else if (code == 401 || code == 407) {
        if (build_subscribe_msg_with_auth(tr->orig_request, msg, a) == 0)
            phone_trans_free_later(ph, tr);
        // else: not resent, the end of the transaction counts a failure
    }
}

void sub_transaction_end(phone *ph, osip_transaction_t *tr)
{
    alias *a = phone_alias_by_sub_trans(ph, tr);
    if (!a)
        return;
    const osip_message_t *last = tr->last_response;
    int code = last ? last->status_code : 0;
    if (code >= 200 && code < 300) {
        a->sub_fail_count = 0;
        alias_sub_timer_restart(a, sub_refresh_ms(a->sub_expires));
    } else if (code == 403 || code == 405) {
        a->sub_fail_count = 0;
        alias_sub_timer_restart(a, -1);
        LOG_WARN("account %d: subscription refused (%d), not repeated", a->id, code);
    } else {
        if (code == 481) {
            // The server no longer knows the dialog: the next SUBSCRIBE
            // starts a new subscription instead of naming the dead one.
            a->sub_remote_tag.clear();
            a->sub_local_tag.clear();
        }
        a->sub_fail_count = std::min(a->sub_fail_count + 1, int(SUB_BACKOFF_MAX_COUNT));
        alias_sub_timer_restart(a, sub_backoff_ms(a->sub_fail_count));
    }
    a->sub_trans = nullptr;
}

int message_resend_with_auth(phone *ph, osip_transaction_t *tr, osip_message_t *resp)
{
    osip_message_t *req = tr->orig_request;
    if (!req || !req->from || !req->from->url || !req->cseq) {
        return -1;
    }
    if (request_has_credentials(req)) {
        LOG_WARN("MESSAGE challenged again, not resent");
        return -1;
    }
    const char *user = req->from->url->username;
    group *g = phone_group_by_user(ph, user);
    auto *a = g ? static_cast<alias *>(klist_search(&g->aliases, user)) : nullptr;
    auto *ct = a ? static_cast<contact *>(klist_search(&a->contacts, user)) : nullptr;
    if (!ct) {
        LOG_WARN("challenged MESSAGE of no account");
        return -1;
    }
    osip_message_t *m = nullptr;
    if (osip_ext_message_clone(req, &m) != 0)
        return -1;
    osip_free(m->cseq->number);
    m->cseq->number = osip_strdup(std::to_string(++ct->cseq).c_str());
    auto *via = static_cast<osip_via_t *>(osip_list_get(&m->vias, 0));
    osip_generic_param_t *branch = nullptr;
    if (via && osip_via_param_get_byname(via, const_cast<char *>("branch"), &branch) == 0 &&
        branch) {
        osip_free(branch->gvalue);
        branch->gvalue = osip_strdup(("z9hG4bK" + sipmsg_random_token()).c_str());
    }
    if (auth_add_from_response(m, resp, a, nullptr, ct, 0) < 0) {
        LOG_ERR("no credentials for MESSAGE");
        osip_message_free(m);
        return -1;
    }
    osip_message_force_update(m);
    return sipmsg_start_transaction(ph, m, NICT, nullptr);
}
