// Requests inside the dialog of a call: ACK, CANCEL, BYE, REFER, NOTIFY
// and INFO.
#include "sip/sipmsg_priv.h"

#include "line/call.h"
#include "line/line.h"
#include "runtime/globals.h"
#include "runtime/log.h"
#include "sip/alias.h"
#include "sip/contact.h"
#include "sip/group.h"
#include "sip/phone.h"

#include "runtime/osip_ext.h"
#include <osip2/osip_dialog.h>

#include <cstdlib>
#include <cstring>

namespace {

line *line_of(call *c)
{
    return c ? line_find_parent(c) : nullptr;
}

// Request-URI, To, From and Call-ID of an in-dialog request.
int dialog_request(msg_guard &g, const char *method, alias *a, const osip_dialog_t *d)
{
    if (sipmsg_new_bare(g, method) < 0 || request_fill_request_uri_from_dialog(a, g.m, d) < 0 ||
        sipmsg_set_dialog_addresses(g.m, d) < 0) {
        LOG_ERR("cannot build %s from the dialog", method);
        return -1;
    }
    return 0;
}

// Copies every Authorization (or Proxy-Authorization) record of a list.
int copy_credentials(const osip_list_t *from, osip_list_t *to)
{
    auto *list = const_cast<osip_list_t *>(from);
    for (int i = 0; i < osip_list_size(list); ++i) {
        auto *rec = static_cast<osip_authorization_t *>(osip_list_get(list, i));
        osip_authorization_t *copy = nullptr;
        if (!rec || osip_authorization_clone(rec, &copy) != 0)
            return -1;
        osip_list_add(to, copy, -1);
    }
    return 0;
}

// The INVITE (first or re-INVITE) of the call with that CSeq number.
const osip_message_t *acked_invite(const call *c, int number)
{
    for (const osip_transaction_t *tr : {c->invite_trans, c->reinvite_trans}) {
        const osip_message_t *req = tr ? tr->orig_request : nullptr;
        if (req && req->cseq && req->cseq->number && atoi(req->cseq->number) == number)
            return req;
    }
    return nullptr;
}

std::string from_user(const osip_message_t *m)
{
    return m->from ? uri_user(m->from->url) : std::string();
}

} // namespace

int build_ack_msg(osip_message_t **msg, phone *ph, call *c)
{
    if (!msg || !ph || !c || !c->call_dialog)
        return -1;
    alias *a = sipmsg_line_alias(line_of(c));
    if (!a) {
        LOG_ERR("no account for ACK");
        return -1;
    }
    osip_dialog_t *d = c->call_dialog;
    msg_guard g;
    if (dialog_request(g, "ACK", a, d) < 0)
        return -1;
    osip_message_t *m = g.m;
    int number = c->ack_cseq ? c->ack_cseq : d->local_cseq;
    c->ack_cseq = 0;
    if (sipmsg_set_cseq(m, number, "ACK") < 0 || sipmsg_add_max_forwards(m, ph) < 0)
        return -1;
    // The ACK of a 2xx is a transaction of its own: a Via with a new branch.
    if (sipmsg_add_via(m, ph) < 0 || sipmsg_add_user_agent(m, ph) < 0 ||
        sipmsg_content_length_zero(m) < 0 || request_fill_route_from_dialog(m, d) < 0)
        return -1;
    // It carries the credentials of the INVITE it acknowledges.
    const osip_message_t *inv = acked_invite(c, number);
    if (inv) {
        if (copy_credentials(&inv->authorizations, &m->authorizations) < 0 ||
            copy_credentials(&inv->proxy_authorizations, &m->proxy_authorizations) < 0)
            return -1;
    } else if (c->call_proxy_authorization) {
        osip_proxy_authorization_t *pa = nullptr;
        if (osip_authorization_clone(c->call_proxy_authorization, &pa) != 0)
            return -1;
        osip_list_add(&m->proxy_authorizations, pa, -1);
    }
    *msg = g.release();
    return 0;
}

int build_cancel_msg(osip_message_t **msg, phone *ph, call *c)
{
    if (!msg || !ph || !c)
        return -1;
    const osip_message_t *inv = c->invite_trans && c->invite_trans->orig_request
                                    ? c->invite_trans->orig_request
                                    : c->invite_request;
    if (!inv || !inv->req_uri || !inv->to || !inv->from || !inv->call_id || !inv->cseq) {
        LOG_ERR("no INVITE to cancel");
        return -1;
    }
    auto *via = static_cast<osip_via_t *>(osip_list_get(&inv->vias, 0));
    if (!via) {
        LOG_ERR("INVITE without Via");
        return -1;
    }
    msg_guard g;
    if (sipmsg_new_request_uri(g, "CANCEL", inv->req_uri) < 0)
        return -1;
    osip_message_t *m = g.m;
    osip_via_t *via_copy = nullptr;
    if (osip_to_clone(inv->to, &m->to) != 0 || osip_from_clone(inv->from, &m->from) != 0 ||
        osip_call_id_clone(inv->call_id, &m->call_id) != 0 ||
        sipmsg_set_cseq(m, atoi(inv->cseq->number), "CANCEL") < 0 ||
        sipmsg_add_max_forwards(m, ph) < 0 || osip_via_clone(via, &via_copy) != 0)
        return -1;
    osip_list_add(&m->vias, via_copy, -1);
    if (sipmsg_add_user_agent(m, ph) < 0 || sipmsg_content_length_zero(m) < 0 ||
        sipmsg_copy_routes(&inv->routes, &m->routes) < 0)
        return -1;
    *msg = g.release();
    return 0;
}

int build_bye_msg(osip_message_t **msg, phone *ph, call *c)
{
    if (!msg || !ph || !c || !c->call_dialog)
        return -1;
    alias *a = sipmsg_line_alias(line_of(c));
    if (!a) {
        LOG_ERR("no account for BYE");
        return -1;
    }
    osip_dialog_t *d = c->call_dialog;
    msg_guard g;
    if (dialog_request(g, "BYE", a, d) < 0)
        return -1;
    osip_message_t *m = g.m;
    if (sipmsg_set_cseq(m, sipmsg_in_dialog_cseq(d, c->call_contact, CSEQ_IN_DIALOG), "BYE") < 0 ||
        sipmsg_add_common(m, ph) < 0 || sipmsg_content_length_zero(m) < 0 ||
        request_fill_route_from_dialog(m, d) < 0 || sipmsg_add_contact(m, from_user(m), ph) < 0)
        return -1;
    set_route(m, ph, nullptr);
    *msg = g.release();
    return 0;
}

int build_refer_msg(osip_message_t **msg, phone *ph, call *c, const char *refer_to,
                    const char * /*unused*/, const char *target_host)
{
    if (!msg || !ph || !c || !c->call_dialog || !refer_to) {
        LOG_ERR("no call or dialog for REFER");
        return -1;
    }
    osip_dialog_t *d = c->call_dialog;
    msg_guard g;
    if (dialog_request(g, "REFER", nullptr, d) < 0)
        return -1;
    osip_message_t *m = g.m;
    if (target_host && *target_host) {
        std::string host = sipmsg_clean(target_host);
        osip_uri_t *uri = nullptr;
        if (osip_uri_init(&uri) != 0 || osip_uri_parse(uri, ("sip:" + host).c_str()) != 0) {
            osip_uri_free(uri);
            LOG_ERR("bad refer target %s", host.c_str());
            return -1;
        }
        osip_uri_free(m->req_uri);
        m->req_uri = uri;
        std::string domain = ph->home_domain.empty() ? host : ph->home_domain;
        osip_to_t *to = sipmsg_parse_address("sip:" + domain);
        if (!to)
            return -1;
        osip_generic_param_t *tag = nullptr;
        if (osip_ext_get_tag(d->remote_uri, &tag) == 0 && tag && tag->gvalue)
            sipmsg_add_tag(to, tag->gvalue);
        osip_to_free(m->to);
        m->to = to;
    }
    std::string target = sipmsg_clean(refer_to);
    if (target.find('<') == std::string::npos)
        target = "<" + target + ">";
    char *referred_by = nullptr;
    if (!m->from || osip_uri_to_str(m->from->url, &referred_by) != 0)
        return -1;
    std::string by = sipmsg_fmt("<%s>", referred_by);
    osip_free(referred_by);
    if (sipmsg_set_cseq(m, sipmsg_in_dialog_cseq(d, c->call_contact, CSEQ_IN_DIALOG), "REFER") < 0 ||
        sipmsg_add_common(m, ph) < 0 || request_fill_route_from_dialog(m, d) < 0 ||
        sipmsg_add_contact(m, from_user(m), ph) < 0 || sipmsg_add_header(m, "Refer-to", target) < 0 ||
        sipmsg_add_header(m, "Referred-by", by) < 0)
        return -1;
    set_route(m, ph, nullptr);
    *msg = g.release();
    return 0;
}

int build_notify_msg(osip_message_t **msg, phone *ph, call *c, const char *event,
                     const char *sub_state, const char *sipfrag)
{
    if (!msg || !ph || !c || !c->call_dialog || !event || !sub_state) {
        LOG_ERR("no call or dialog for NOTIFY");
        return -1;
    }
    osip_dialog_t *d = c->call_dialog;
    msg_guard g;
    if (dialog_request(g, "NOTIFY", nullptr, d) < 0)
        return -1;
    osip_message_t *m = g.m;
    if (sipmsg_set_cseq(m, sipmsg_in_dialog_cseq(d, c->call_contact, CSEQ_NOTIFY), "NOTIFY") < 0 ||
        sipmsg_add_common(m, ph) < 0 || request_fill_route_from_dialog(m, d) < 0 ||
        sipmsg_add_contact(m, from_user(m), ph) < 0 || sipmsg_add_header(m, "Event", event) < 0 ||
        sipmsg_add_header(m, "Subscription-State", sub_state) < 0)
        return -1;
    if (sipfrag && *sipfrag) {
        if (sipmsg_set_body(m, "message/sipfrag", sipfrag, strlen(sipfrag)) < 0)
            return -1;
    } else if (sipmsg_content_length_zero(m) < 0) {
        return -1;
    }
    set_route(m, ph, nullptr);
    *msg = g.release();
    return 0;
}

int build_info_msg(osip_message_t **msg, line *l, const char *content_type)
{
    if (!msg || !l || !l->current_call || !l->current_call->call_dialog) {
        LOG_ERR("no call or dialog for INFO");
        return -1;
    }
    call *c = l->current_call;
    phone *ph = sipmsg_phone_of(l);
    if (!ph)
        return -1;
    osip_dialog_t *d = c->call_dialog;
    msg_guard g;
    if (dialog_request(g, "INFO", nullptr, d) < 0 || sipmsg_add_common(g.m, ph) < 0)
        return -1;
    osip_message_t *m = g.m;
    std::string user = from_user(m);
    alias *a = nullptr;
    if (auto *grp = group_find_parent(l))
        a = static_cast<alias *>(klist_search(&grp->aliases, user.c_str()));
    if (!a)
        a = l->line_alias;
    if (!a) {
        LOG_ERR("no account for INFO");
        return -1;
    }
    contact *ct = c->call_contact ? c->call_contact
                                  : static_cast<contact *>(klist_first(&a->contacts));
    if (!ct)
        return -1;
    // Each INFO takes the next number of the dialog, so none repeats.
    if (sipmsg_add_contact(m, ct->dial_digits, ph) < 0 ||
        sipmsg_set_cseq(m, sipmsg_in_dialog_cseq(d, ct, CSEQ_NOTIFY), "INFO") < 0 ||
        osip_message_set_content_type(m, content_type ? content_type : "application/dtmf-relay") != 0 ||
        request_fill_route_from_dialog(m, d) < 0)
        return -1;
    set_route(m, ph, nullptr);
    *msg = g.release();
    return 0;
}
