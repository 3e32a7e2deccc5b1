// INVITE and re-INVITE.
#include "sip/sipmsg_priv.h"

#include "line/call.h"
#include "line/line.h"
#include "runtime/globals.h"
#include "runtime/log.h"
#include "sip/alias.h"
#include "sip/contact.h"
#include "sip/group.h"
#include "sip/phone.h"

#include <osip2/osip_dialog.h>

namespace {

constexpr const char *k_allow =
    "INVITE, ACK, BYE, CANCEL, OPTIONS, NOTIFY, REFER, REGISTER, MESSAGE, INFO, SUBSCRIBE";

// The account of a new INVITE: the line's, else the first registered one
// of its group, else in peer-to-peer mode the group's first.
alias *invite_alias(line *l)
{
    if (alias *a = sipmsg_line_alias(l))
        return a;
    if (!gi_p2p)
        return nullptr;
    auto *g = group_find_parent(l);
    return g ? static_cast<alias *>(klist_first(&g->aliases)) : nullptr;
}

// To of a new INVITE: only scheme, user, password, host and port.
osip_to_t *invite_to(const osip_to_t *given)
{
    osip_to_t *to = nullptr;
    osip_uri_t *u = nullptr;
    if (osip_to_init(&to) != 0)
        return nullptr;
    if (osip_uri_init(&u) != 0) {
        osip_to_free(to);
        return nullptr;
    }
    const osip_uri_t *src = given->url;
    auto dup = [](const char *s) { return s ? osip_strdup(sipmsg_clean(s).c_str()) : nullptr; };
    u->scheme = dup(src->scheme ? src->scheme : "sip");
    u->username = dup(src->username);
    u->password = dup(src->password);
    u->host = dup(src->host);
    u->port = dup(src->port);
    to->url = u;
    return to;
}

// A Replaces value carried by the target URI (parameter or header).
std::string replaces_of(const osip_uri_t *u)
{
    osip_uri_param_t *p = nullptr;
    auto *uri = const_cast<osip_uri_t *>(u);
    if ((osip_uri_param_get_byname(&uri->url_params, const_cast<char *>("replaces"), &p) == 0 && p &&
         p->gvalue) ||
        (osip_uri_header_get_byname(&uri->url_headers, const_cast<char *>("replaces"), &p) == 0 && p &&
         p->gvalue)) {
        char *copy = osip_strdup(p->gvalue);
        __osip_uri_unescape(copy);
        std::string out = sipmsg_clean(copy);
        osip_free(copy);
        return out;
    }
    return std::string();
}

} // namespace

int build_invite_msg(osip_message_t **msg, phone *ph, line *l, const osip_to_t *to,
                     const osip_call_id_t *callid, const osip_from_t *from, int anonymous)
{
    // The calling-number override is for this INVITE only, built or not.
    std::string dial_digits;
    dial_digits.swap(gs_dial_digits);

    if (!msg || !ph || !l || !to || !to->url) {
        LOG_ERR("no line or target");
        return -1;
    }
    alias *a = invite_alias(l);
    if (!a) {
        LOG_ERR("line %d has no account", l->line_id);
        return -1;
    }
    call *c = l->current_call;
    contact *ct = c && c->call_contact ? c->call_contact
                                       : static_cast<contact *>(klist_first(&a->contacts));
    if (!ct) {
        LOG_ERR("account %d has no contact", a->id);
        return -1;
    }
    std::string calling = sipmsg_clean(!dial_digits.empty() ? dial_digits : ct->dial_digits);
    std::string rpid = sipmsg_clean(l->rpid);
    // The identity is for this call only: the line forgets it when the call ends.
    if (c && !l->rpid.empty())
        c->rpid_sent = l->rpid;
    const osip_uri_t *tu = to->url;
    std::string to_user = sipmsg_clean(tu->username ? tu->username : "");
    std::string to_port = sipmsg_clean(tu->port && *tu->port ? tu->port : "5060");

    std::string uri;
    if (tu->host && *tu->host)
        uri = sipmsg_fmt("sip:%s@%s:%s", to_user.c_str(), sipmsg_clean(tu->host).c_str(),
                         to_port.c_str());
    else
        uri = sipmsg_fmt("sip:%s@%s", to_user.c_str(), a->proxy.c_str());
    msg_guard g;
    if (sipmsg_new_request(g, "INVITE", uri) < 0)
        return -1;
    osip_message_t *m = g.m;
    sipmsg_uri_set_udp(m->req_uri);

    m->to = invite_to(to);
    if (!m->to)
        return -1;
    std::string replaces = replaces_of(tu);
    if (!replaces.empty() && sipmsg_add_header(m, "replaces", replaces) < 0)
        return -1;

    if (from) {
        if (osip_from_clone(from, &m->from) != 0)
            return -1;
    } else {
        const char *domain = a->home_domain.c_str();
        std::string text;
        if (!rpid.empty() && gi_cid_fw_mode)
            text = sipmsg_fmt("\"%s\" <sip:%s@%s:%s>", sipmsg_quote(rpid).c_str(), rpid.c_str(),
                              domain, to_port.c_str());
        else if (anonymous)
            text = gi_pmode == 1 ? sipmsg_fmt("Anonymous <sip:%s@%s>", calling.c_str(), domain)
                                 : sipmsg_fmt("Anonymous <sip:anonymous@%s>", domain);
        else if (ct->display_name.empty())
            // Brackets keep user=phone a parameter of the URI, not of From.
            text = sipmsg_fmt("<sip:%s@%s:%s;user=phone>", calling.c_str(), domain, to_port.c_str());
        else
            text = sipmsg_fmt("\"%s\" <sip:%s@%s:%s;user=phone>",
                              sipmsg_quote(ct->display_name).c_str(), calling.c_str(), domain,
                              to_port.c_str());
        m->from = sipmsg_parse_address(text);
        if (!m->from || sipmsg_add_tag(m->from, sipmsg_random_token()) < 0) {
            LOG_ERR("bad from %s", text.c_str());
            return -1;
        }
    }
    if (callid) {
        if (osip_call_id_clone(callid, &m->call_id) != 0)
            return -1;
    } else if (sipmsg_set_call_id(m, sipmsg_random_token(), ph) < 0) {
        return -1;
    }
    if (sipmsg_set_cseq(m, ++ct->inv_cseq, "INVITE") < 0 || sipmsg_add_common(m, ph) < 0)
        return -1;
    if (!rpid.empty()) {
        std::string rp = sipmsg_fmt("\"%s\" <sip:%s@%s>;party=calling;screen=no;privacy=off",
                                    sipmsg_quote(rpid).c_str(), rpid.c_str(), a->home_domain.c_str());
        if (rp.size() > 127)
            rp.resize(127);
        if (sipmsg_add_header(m, "Remote-Party-ID", rp) < 0)
            return -1;
    }
    if (sipmsg_add_contact(m, !rpid.empty() && gi_cid_fw_mode ? rpid : calling, ph) < 0 ||
        osip_message_set_allow(m, k_allow) != 0)
        return -1;
    set_route_by_alias(m, a);
    if (sipmsg_add_mac(m) < 0)
        return -1;
    *msg = g.release();
    return 0;
}

int build_reinvite_msg2(osip_message_t **msg, phone *ph, call *c, alias *a)
{
    return sipmsg_build_reinvite(msg, ph, c, a, nullptr);
}

int build_reinvite_msg(osip_message_t **msg, phone *ph, line *l, alias *a)
{
    if (!l)
        return -1;
    return sipmsg_build_reinvite(msg, ph, l->current_call, a, l);
}

int sipmsg_build_reinvite(osip_message_t **msg, phone *ph, call *c, alias *a, line *l)
{
    if (!msg || !ph || !c || !c->call_dialog || !a) {
        LOG_ERR("no call, dialog or account for re-INVITE");
        return -1;
    }
    osip_dialog_t *d = c->call_dialog;
    contact *ct = c->call_contact ? c->call_contact
                                  : static_cast<contact *>(klist_first(&a->contacts));
    if (!ct) {
        LOG_ERR("account %d has no contact", a->id);
        return -1;
    }
    msg_guard g;
    if (sipmsg_new_bare(g, "INVITE") < 0 || request_fill_request_uri_from_dialog(nullptr, g.m, d) < 0 ||
        sipmsg_set_dialog_addresses(g.m, d) < 0)
        return -1;
    osip_message_t *m = g.m;
    sipmsg_uri_set_udp(m->req_uri);
    if (sipmsg_set_cseq(m, sipmsg_in_dialog_cseq(d, ct, CSEQ_REINVITE), "INVITE") < 0 ||
        sipmsg_add_common(m, ph) < 0)
        return -1;
    if (l && !l->rpid.empty()) {
        std::string rp = sipmsg_fmt("\"%s\"<sip:%s@%s>;party=calling;screen=no;privacy=off",
                                    sipmsg_quote(l->rpid).c_str(), ct->dial_digits.c_str(),
                                    a->home_domain.c_str());
        if (sipmsg_add_header(m, "Remote-Party-ID", rp) < 0)
            return -1;
    }
    std::string contact_text =
        sipmsg_fmt("<sip:%s@%s; transport=udp>", ct->dial_digits.c_str(), ph->sip_addr.c_str());
    if (osip_message_set_contact(m, sipmsg_clean(contact_text).c_str()) != 0 ||
        sipmsg_add_mac(m) < 0 || request_fill_route_from_dialog(m, d) < 0)
        return -1;
    *msg = g.release();
    return 0;
}
