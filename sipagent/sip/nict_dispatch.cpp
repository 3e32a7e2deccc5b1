// The transaction callbacks of non-INVITE responses and of every
// transaction's end: the account side is handled here, the call side by the
// call handlers of sip/ict.h. Every ended transaction is queued for freeing.
#include "sip/nict.h"

#include "line/call.h"
#include "line/ct_session.h"
#include "line/line.h"
#include "runtime/log.h"
#include "sip/alias.h"
#include "sip/contact.h"
#include "sip/group.h"
#include "sip/ict.h"
#include "sip/phone.h"
#include "sip/trans_handlers.h"

#include <osip2/osip.h>

#include <cstring>


namespace {

bool is(const osip_transaction_t *tr, const char *method)
{
    return strcmp(trans_method(tr), method) == 0;
}

void forget_call(call *c, osip_transaction_t *tr)
{
    if (!c)
        return;
    if (c->invite_trans == tr) {
        c->invite_trans = nullptr;
        c->invite_request = nullptr; // held by the transaction
    }
    if (c->reinvite_trans == tr)
        c->reinvite_trans = nullptr;
}

} // namespace

const char *trans_method(const osip_transaction_t *tr)
{
    if (tr && tr->orig_request && tr->orig_request->sip_method)
        return tr->orig_request->sip_method;
    if (tr && tr->cseq && tr->cseq->method)
        return tr->cseq->method;
    return "";
}

bool request_has_credentials(const osip_message_t *req)
{
    return req && (osip_list_size(&req->authorizations) > 0 ||
                   osip_list_size(&req->proxy_authorizations) > 0);
}

void phone_trans_forget(phone *ph, osip_transaction_t *tr)
{
    if (!ph || !tr)
        return;
    for (auto *gn = ph->groups.head; gn; gn = gn->next) {
        auto *g = static_cast<group *>(gn->item);
        for (auto *an = g->aliases.head; an; an = an->next) {
            auto *a = static_cast<alias *>(an->item);
            if (a->sub_trans == tr)
                a->sub_trans = nullptr;
            if (a->inv_trans == tr)
                a->inv_trans = nullptr;
            if (a->bye_trans == tr)
                a->bye_trans = nullptr;
            for (auto *cn = a->contacts.head; cn; cn = cn->next) {
                auto *c = static_cast<contact *>(cn->item);
                if (c->reg_trans == tr)
                    c->reg_trans = nullptr;
            }
        }
        for (auto *ln = g->lines.head; ln; ln = ln->next) {
            auto *l = static_cast<line *>(ln->item);
            forget_call(l->current_call, tr);
            for (auto *pn = l->pending_calls.head; pn; pn = pn->next)
                forget_call(static_cast<call *>(pn->item), tr);
            for (auto *sn = l->ct_sessions.head; sn; sn = sn->next) {
                auto *s = static_cast<ct_session *>(sn->item);
                forget_call(s->first_call, tr);
                forget_call(s->second_call, tr);
            }
        }
    }
}

void nict_status_2xx_received(int type, osip_transaction_t *tr, osip_message_t *msg)
{
    phone *ph = trans_phone(tr);
    if (!ph || !msg)
        return;
    if (is(tr, "REGISTER"))
        reg_response_2xx(ph, tr, msg);
    else if (is(tr, "SUBSCRIBE"))
        sub_response(ph, tr, msg);
    else
        call_nict_2xx(type, tr, msg);
}

void nict_status_4xx_received(int type, osip_transaction_t *tr, osip_message_t *msg)
{
    phone *ph = trans_phone(tr);
    if (!ph || !msg)
        return;
    if (is(tr, "REGISTER")) {
        reg_response_4xx(ph, tr, msg);
    } else if (is(tr, "SUBSCRIBE")) {
        sub_response(ph, tr, msg);
    } else if (is(tr, "MESSAGE")) {
        if ((msg->status_code == 401 || msg->status_code == 407) &&
            message_resend_with_auth(ph, tr, msg) == 0)
            phone_trans_free_later(ph, tr);
    } else {
        call_nict_4xx(type, tr, msg);
    }
}

void nict_status_err_received(int type, osip_transaction_t *tr, osip_message_t *msg)
{
    // REGISTER and SUBSCRIBE failures are taken when the transaction ends.
    if (!is(tr, "REGISTER") && !is(tr, "SUBSCRIBE"))
        call_nict_err(type, tr, msg);
}

void kill_transaction(int type, osip_transaction_t *tr)
{
    phone *ph = trans_phone(tr);
    if (!ph || !tr)
        return;
    LOG("kill transaction %s (type %d)", trans_method(tr), type);
    if (type == OSIP_NICT_KILL_TRANSACTION && is(tr, "REGISTER"))
        reg_transaction_end(ph, tr);
    else if (type == OSIP_NICT_KILL_TRANSACTION && is(tr, "SUBSCRIBE"))
        sub_transaction_end(ph, tr);
    else
        call_kill_transaction(type, tr);
    phone_trans_free_later(ph, tr);
}
