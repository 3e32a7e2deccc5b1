// New outgoing calls: the INVITE of a dialled number, and the INVITE to the
// target of a REFER the far end sent us.
#include "line/call_ops.h"

#include "cipher/vos.h"
#include "line/call.h"
#include "line/ct_session.h"
#include "line/line.h"
#include "media/media_channel.h"
#include "media/media_sdp.h"
#include "runtime/globals.h"
#include "runtime/log.h"
#include "sip/alias.h"
#include "sip/contact.h"
#include "sip/group.h"
#include "sip/phone.h"
#include "sip/sipmsg.h"
#include "syscfg.h"
#include "runtime/addr.h"

#include <osip2/osip.h>
#include <osipparser2/osip_parser.h>
#include <osipparser2/sdp_message.h>

#include <cstring>
#include <strings.h>

namespace {

struct to_guard {
    osip_to_t *to = nullptr;
    ~to_guard() { osip_to_free(to); }
};

// A To value from a dialled text: the text itself, else "sip:" + text.
osip_to_t *parse_target(const std::string &text)
{
    for (const std::string &t : {text, "sip:" + text}) {
        osip_to_t *to = nullptr;
        if (osip_to_init(&to) != 0)
            return nullptr;
        if (osip_to_parse(to, t.c_str()) == 0 && to->url)
            return to;
        osip_to_free(to);
    }
    return nullptr;
}

// Without a user part the text was a host: "sip:<host>@<server>".
int target_fill_user(osip_to_t *to, const std::string &server)
{
    osip_uri_t *u = to->url;
    if (u->username && *u->username)
        return 0;
    if (!u->host || !*u->host || server.empty())
        return -1;
    std::string text = std::string("sip:") + u->host + "@" + server;
    osip_uri_t *nu = nullptr;
    if (osip_uri_init(&nu) != 0)
        return -1;
    if (osip_uri_parse(nu, text.c_str()) != 0) {
        osip_uri_free(nu);
        return -1;
    }
    // Keep the URI's headers (a Replaces of a transfer target travels there).
    osip_list_special_free(&nu->url_headers, (void (*)(void *)) &osip_uri_param_free);
    osip_list_clone(&u->url_headers, &nu->url_headers, (int (*)(void *, void **)) & osip_uri_param_clone);
    osip_uri_free(u);
    to->url = nu;
    return 0;
}

// The account and contact of a new call; PHONE_NO_ALIAS when there is none.
int choose_alias(group *g, std::string *number, alias **a_out, contact **ct_out)
{
    alias *a = nullptr;
    contact *ct = nullptr;
    if ((gi_mul_svr || gi_mul_num) && gi_p2p != 2) {
        int n = 0;
        if (!number->empty() && (*number)[0] == '#') {
            // "#d": account (or identity) d; a lone "#" names none.
            if (number->size() < 2) {
                LOG_ERR("Alias not found!");
                return PHONE_NO_ALIAS;
            }
            n = (*number)[1] - '1';
            number->erase(0, 2);
        }
        if (gi_mul_svr) {
            a = get_alias_by_id(g, n);
            if (a && a->reg_state != ALIAS_REGISTERED)
                a = nullptr;
            ct = a ? static_cast<contact *>(klist_first(&a->contacts)) : nullptr;
        } else {
            a = get_registered_alias(g);
            ct = a ? alias_get_contact_by_id(a, n) : nullptr;
        }
    } else {
        a = get_registered_alias(g);
        ct = a ? static_cast<contact *>(klist_first(&a->contacts)) : nullptr;
    }
    if (!a || !ct) {
        LOG_ERR("Alias not found!");
        return PHONE_NO_ALIAS;
    }
    *a_out = a;
    *ct_out = ct;
    return 0;
}

// Opens the media, builds the offer and sends the INVITE of a new call.
// On failure everything the step made is undone except the call itself.
int invite_send(phone *ph, line *l, call *c, osip_message_t *msg, alias *a, bool current)
{
    get_vos_key(msg, c);
    if (phone_open_media(ph, c) < 0) {
        LOG_ERR("open media error!");
        osip_message_free(msg);
        return -1;
    }
    sdp_message_t *sdp = current ? line_create_sdp(l) : line_create_sdp_with_call(l, c);
    if (!sdp || call_set_sdp_body(msg, sdp) != 0) {
        LOG_ERR("create local sdp error!");
        sdp_message_free(sdp);
        osip_message_free(msg);
        call_close_media(c);
        return -1;
    }
    sdp_message_free(c->local_sdp);
    c->local_sdp = sdp;
    copy_call_credentials(c, msg);
    osip_transaction_t *tr = nullptr;
    if (call_send_request(ph, msg, ICT, &tr) < 0) {
        call_close_media(c);
        return -1;
    }
    a->inv_trans = tr;
    c->invite_trans = tr;
    c->invite_request = msg; // the transaction's request from now on
    return 0;
}

} // namespace

int phone_invite(phone *ph, line *l, std::string *number)
{
    return phone_invite_redirected(ph, l, number, 0);
}

int phone_invite_redirected(phone *ph, line *l, std::string *number, int redirects)
{
    if (!ph || !l || !number)
        return -1;
    group *g = group_find_parent(l);
    if (!g)
        return -1;
    if (l->current_call) {
        LOG_ERR("line %d already has a call", l->line_id);
        return -1;
    }
    gi_set_ptime = gi_ptime;
    int anonymous = 0;
    if (!number->empty() && (*number)[0] == '_') {
        (*number)[0] = ' ';
        anonymous = 1;
    }
    alias *a = nullptr;
    contact *ct = nullptr;
    if (int r = choose_alias(g, number, &a, &ct); r < 0)
        return r;
    a->cur_contact = ct;
    l->line_alias = a;

    std::string text = *number;
    text.erase(0, text.find_first_not_of(' '));
    to_guard to;
    to.to = parse_target(text);
    if (!to.to || target_fill_user(to.to, a->proxy) < 0) {
        LOG_ERR("contact error!");
        return -1;
    }

    call *c = call_new(l);
    if (!c)
        return -1;
    l->current_call = c;
    c->call_alias = a;
    c->redirects = redirects;
    call_set_contact(c, ct);

    osip_message_t *msg = nullptr;
    if (build_invite_msg(&msg, ph, l, to.to, nullptr, nullptr, anonymous) < 0) {
        LOG_ERR("build invite message error!");
        call_destroy(c);
        return -1;
    }
    if (invite_send(ph, l, c, msg, a, true) < 0) {
        call_destroy(c);
        return -1;
    }
    return 0;
}

// ---- INVITE for a received REFER -----------------------------------------------

namespace {

bool host_equal(const std::string &configured, const char *host)
{
    if (!host || configured.empty())
        return false;
    std::string h = addr_host_part(configured);
    return strcasecmp(h.c_str(), host) == 0;
}

// The far end may send us only to its own servers: our account's proxy,
// registrar or domain (or the phone's), unless the setting allows others.
bool refer_host_allowed(phone *ph, alias *a, const char *host)
{
    const char *any = getsyscfg("SIP_REFER_ANY_HOST");
    if (any && strcmp(any, "1") == 0)
        return true;
    for (const std::string *s : {&a->proxy, &a->server, &a->home_domain, &a->outbound_proxy,
                                 &ph->registrar, &ph->proxy, &ph->home_domain})
        if (host_equal(*s, host))
            return true;
    return false;
}

} // namespace

int phone_transfer_invite(phone *ph, line *l, const char *refer_to)
{
    if (!ph || !l || !refer_to || !l->current_call)
        return -1;
    group *g = group_find_parent(l);
    to_guard to;
    if (osip_to_init(&to.to) != 0 || osip_to_parse(to.to, refer_to) != 0 || !to.to->url) {
        LOG_ERR("bad refer target");
        return -1;
    }
    osip_uri_t *u = to.to->url;
    if (!u->scheme || (strcasecmp(u->scheme, "sip") != 0 && strcasecmp(u->scheme, "sips") != 0) ||
        !u->host || !*u->host) {
        LOG_ERR("refer target is not a SIP address");
        return PHONE_FORBIDDEN;
    }
    if (!u->username || !*u->username) {
        if (target_fill_user(to.to, ph->registrar) < 0) {
            LOG_ERR("bad refer target");
            return -1;
        }
        u = to.to->url;
    }
    alias *a = l->line_alias ? l->line_alias : get_registered_alias(g);
    if (!a)
        return -1;
    if (!refer_host_allowed(ph, a, u->host)) {
        LOG_ERR("refer target host %s not allowed", u->host);
        return PHONE_FORBIDDEN;
    }
    osip_uri_header_t *rep = nullptr;
    if (osip_uri_header_get_byname(&u->url_headers, const_cast<char *>("replaces"), &rep) == 0 &&
        rep)
        LOG("refer target carries Replaces");

    call *nc = call_new(l);
    if (!nc)
        return -1;
    nc->call_alias = a;
    call_set_contact(nc, a->cur_contact ? a->cur_contact
                                        : static_cast<contact *>(klist_first(&a->contacts)));
    // The builder takes the identity of the line's current call; the new
    // call uses its own contact through the account.
    osip_message_t *msg = nullptr;
    if (build_invite_msg(&msg, ph, l, to.to, nullptr, nullptr, 0) < 0) {
        LOG_ERR("build invite message error!");
        call_destroy(nc);
        return -1;
    }
    if (call *cur = l->current_call)
        phone_disable_media(ph, cur);
    if (invite_send(ph, l, nc, msg, a, false) < 0) {
        call_destroy(nc);
        return -1;
    }
    ct_session *s = ct_session_create(l);
    if (!s) {
        phone_cancel(ph, nc);
        return -1;
    }
    s->transferee = 1;
    s->state = CTS_CONNECTING;
    s->second_call = nc;
    // The session takes the referrer's call from the line: one owner each.
    call *first = l->current_call;
    l->current_call = nullptr;
    s->first_call = first;
    klist_push(&l->ct_sessions, s);
    return 0;
}
