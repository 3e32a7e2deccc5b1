// Resends of a challenged BYE, REFER or SUBSCRIBE with credentials, each
// in a new client transaction; a request chain is resent at most
// SIPMSG_AUTH_RESEND_MAX times, so a wrong password does not loop.
#include "sip/sipmsg_priv.h"

#include "line/call.h"
#include "runtime/log.h"
#include "runtime/osip_ext.h"
#include "sip/alias.h"
#include "sip/auth.h"
#include "sip/contact.h"
#include "sip/phone.h"

#include <osip2/osip_dialog.h>

namespace {

// Resends made so far, by the top Via branch of the request they made.
sipmsg_recent g_resends(64);

std::string branch_of(const osip_message_t *m)
{
    auto *via = static_cast<osip_via_t *>(osip_list_get(&m->vias, 0));
    osip_generic_param_t *b = nullptr;
    if (via && osip_via_param_get_byname(via, const_cast<char *>("branch"), &b) == 0 && b && b->gvalue)
        return b->gvalue;
    return std::string();
}

// Resends already behind the challenged request, or -1 when it may not be
// resent again.
int resend_count(const osip_message_t *challenged)
{
    int *n = g_resends.find(branch_of(challenged));
    int count = n ? *n : 0;
    if (count >= SIPMSG_AUTH_RESEND_MAX) {
        LOG_WARN("%s challenged again after %d resends, giving up",
                 challenged->sip_method ? challenged->sip_method : "request", count);
        return -1;
    }
    return count;
}

int clone_head(osip_message_t *m, const osip_message_t *old)
{
    return osip_uri_clone(old->req_uri, &m->req_uri) == 0 && osip_to_clone(old->to, &m->to) == 0 &&
                   osip_from_clone(old->from, &m->from) == 0 &&
                   osip_call_id_clone(old->call_id, &m->call_id) == 0
               ? 0
               : -1;
}

bool head_complete(const osip_message_t *m)
{
    return m && m->req_uri && m->to && m->from && m->call_id && m->cseq && m->cseq->number;
}

// Value of an extension header, or "".
std::string header_value(const osip_message_t *m, const char *name)
{
    osip_header_t *h = nullptr;
    if (osip_message_header_get_byname(m, name, 0, &h) >= 0 && h && h->hvalue)
        return h->hvalue;
    return std::string();
}

} // namespace

int sipmsg_start_transaction(phone *ph, osip_message_t *m, int fsm_type, osip_transaction_t **out)
{
    if (!ph || !ph->osip_ctx || !m)
        return -1;
    osip_transaction_t *tr = nullptr;
    if (osip_transaction_init(&tr, osip_fsm_type_t(fsm_type), ph->osip_ctx, m) != 0) {
        LOG_ERR("cannot create transaction");
        osip_message_free(m);
        return -1;
    }
    osip_ext_on_transaction_created(tr);
    osip_transaction_set_your_instance(tr, ph->hdr.parent);
    osip_event_t *ev = osip_new_outgoing_sipmessage(m);
    if (!ev) {
        LOG_ERR("cannot create event");
        osip_remove_transaction(ph->osip_ctx, tr);
        osip_transaction_free(tr); // frees the message with it
        return -1;
    }
    ev->transactionid = tr->transactionid;
    osip_transaction_add_event(tr, ev);
    if (out)
        *out = tr;
    return 0;
}

// Starts the resend and remembers how many resends its chain has seen.
static int send_resend(phone *ph, msg_guard &g, int count, osip_transaction_t **out)
{
    std::string branch = branch_of(g.m);
    if (sipmsg_start_transaction(ph, g.release(), NICT, out) < 0)
        return -1;
    g_resends.put(branch, count + 1);
    return 0;
}

int build_bye_msg_with_auth(osip_message_t *bye, osip_message_t *response, alias *a)
{
    if (!head_complete(bye) || !response || !a)
        return -1;
    phone *ph = sipmsg_phone_of(a);
    std::string user = response->from ? uri_user(response->from->url) : std::string();
    auto *ct = static_cast<contact *>(klist_search(&a->contacts, user.c_str()));
    if (!ph || !ct) {
        LOG_ERR("no contact %s for BYE", user.c_str());
        return -1;
    }
    a->bye_trans = nullptr;
    int count = resend_count(bye);
    if (count < 0)
        return -1;
    msg_guard g;
    if (sipmsg_new_bare(g, "BYE") < 0 || clone_head(g.m, bye) < 0)
        return -1;
    osip_message_t *m = g.m;
    if (sipmsg_set_cseq(m, atoi(bye->cseq->number) + 1, "BYE") < 0 || sipmsg_add_common(m, ph) < 0 ||
        sipmsg_content_length_zero(m) < 0 || sipmsg_add_contact(m, uri_user(m->from->url), ph) < 0)
        return -1;
    set_route(m, ph, nullptr);
    if (auth_add_from_response(m, response, a, nullptr, ct, 0) < 0)
        return -1;
    return send_resend(ph, g, count, &a->bye_trans);
}

int build_refer_msg_with_auth(osip_message_t *refer, osip_message_t *response, contact *ct, call *c)
{
    if (!head_complete(refer) || !response || !c || !c->call_dialog) {
        LOG_ERR("no call or dialog for REFER");
        return -1;
    }
    phone *ph = sipmsg_phone_of(c);
    auto *a = ct ? alias_find_parent(ct) : nullptr;
    if (!ph)
        return -1;
    int count = resend_count(refer);
    if (count < 0)
        return -1;
    msg_guard g;
    if (sipmsg_new_bare(g, "REFER") < 0 || clone_head(g.m, refer) < 0)
        return -1;
    osip_message_t *m = g.m;
    if (sipmsg_set_cseq(m, sipmsg_in_dialog_cseq(c->call_dialog, c->call_contact, CSEQ_IN_DIALOG),
                        "REFER") < 0 ||
        sipmsg_add_contact(m, uri_user(m->from->url), ph) < 0 || sipmsg_add_common(m, ph) < 0 ||
        sipmsg_add_header(m, "Refer-To", header_value(refer, "refer-to")) < 0 ||
        sipmsg_add_header(m, "Referred-By", header_value(refer, "referred-by")) < 0 ||
        sipmsg_add_header(m, "Supported", "replaces") < 0)
        return -1;
    if (auth_add_from_response(m, response, a, nullptr, ct, 0) < 0)
        return -1;
    return send_resend(ph, g, count, nullptr);
}

int build_subscribe_msg_with_auth(osip_message_t *sub, osip_message_t *response, alias *a)
{
    if (!head_complete(sub) || !response || !a)
        return -1;
    phone *ph = sipmsg_phone_of(a);
    auto *ct = static_cast<contact *>(klist_first(&a->contacts));
    if (!ph || !ct)
        return -1;
    int count = resend_count(sub);
    if (count < 0)
        return -1;
    msg_guard g;
    if (sipmsg_new_bare(g, "SUBSCRIBE") < 0 || clone_head(g.m, sub) < 0)
        return -1;
    osip_message_t *m = g.m;
    if (sipmsg_set_cseq(m, ++ct->cseq, "SUBSCRIBE") < 0 || sipmsg_add_common(m, ph) < 0 ||
        sipmsg_add_contact(m, ct->dial_digits, ph) < 0 ||
        sipmsg_add_header(m, "Event", "message-summary") < 0 ||
        osip_message_set_expires(m, sipmsg_fmt("%d", a->sub_expires).c_str()) != 0 ||
        osip_message_set_accept(m, "application/simple-message-summary") != 0 ||
        sipmsg_content_length_zero(m) < 0)
        return -1;
    set_route_by_alias(m, a);
    if (auth_add_from_response(m, response, a, nullptr, ct, 0) < 0)
        return -1;
    return send_resend(ph, g, count, &a->sub_trans);
}
