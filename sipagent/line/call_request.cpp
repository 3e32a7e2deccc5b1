// Pieces every call operation shares: handing a request to its
// transaction, the pre-emptive credentials of a call, bodies, and the
// Replaces value of a call.
#include "line/call_ops.h"
#include "line/call_priv.h"

#include "line/call.h"
#include "line/line.h"
#include "media/sdp_util.h"
#include "runtime/globals.h"
#include "runtime/log.h"
#include "sip/phone.h"
#include "sip/sipmsg.h"

#include <osip2/osip.h>
#include <osip2/osip_dialog.h>
#include <osipparser2/osip_parser.h>

#include <cctype>
#include <cstring>

phone *line_phone(line *l)
{
    return l ? phone_find_parent(l) : nullptr;
}

namespace {

std::string lower(const char *s)
{
    std::string out = s ? s : "";
    for (auto &ch : out)
        ch = static_cast<char>(tolower(static_cast<unsigned char>(ch)));
    return out;
}

std::string hop_of(const osip_uri_t *u)
{
    if (!u || !u->host || !*u->host)
        return std::string();
    return lower(u->host) + ":" + (u->port && *u->port ? u->port : "5060");
}

// Adds a clone of a cached record to a list of the request.
void add_clone(osip_list_t *list, const osip_authorization_t *rec)
{
    osip_authorization_t *copy = nullptr;
    if (osip_authorization_clone(rec, &copy) == 0)
        osip_list_add(list, copy, -1);
}

void free_auth_list(osip_list_t *list)
{
    while (auto *a = static_cast<osip_authorization_t *>(osip_list_get(list, 0))) {
        osip_list_remove(list, 0);
        osip_authorization_free(a);
    }
}

} // namespace

std::string request_first_hop(const osip_message_t *msg)
{
    if (!msg)
        return std::string();
    auto *routes = const_cast<osip_list_t *>(&msg->routes);
    if (auto *r = static_cast<osip_route_t *>(osip_list_get(routes, 0)))
        return hop_of(r->url);
    return hop_of(msg->req_uri);
}

void copy_call_credentials(call *c, osip_message_t *msg)
{
    if (!c || !msg || !gi_auth_mode)
        return;
    if (!c->call_proxy_authorization && !c->call_authorization)
        return;
    // Credentials answer one server's challenge: they go only where that
    // server is the next hop, never to the far end or another proxy.
    if (c->auth_hop.empty() || request_first_hop(msg) != c->auth_hop)
        return;
    if (c->call_proxy_authorization)
        add_clone(&msg->proxy_authorizations, c->call_proxy_authorization);
    else
        add_clone(&msg->authorizations, c->call_authorization);
    osip_message_force_update(msg);
}

void call_strip_foreign_credentials(call *c, osip_message_t *msg)
{
    if (!msg)
        return;
    if (c && !c->auth_hop.empty() && request_first_hop(msg) == c->auth_hop)
        return;
    free_auth_list(&msg->authorizations);
    free_auth_list(&msg->proxy_authorizations);
    osip_message_force_update(msg);
}

int call_send_request(phone *ph, osip_message_t *msg, int fsm, osip_transaction_t **out)
{
    if (!msg)
        return -1;
    // The start frees the message on failure; it never logs its text.
    if (sipmsg_start_transaction(ph, msg, fsm, out) < 0) {
        LOG_ERR("transaction init error!");
        return -1;
    }
    return 0;
}

int call_set_sdp_body(osip_message_t *msg, sdp_message_t *sdp)
{
    if (!msg)
        return -1;
    std::string body = sdp ? sdp_to_string(sdp) : std::string();
    osip_content_length_free(msg->content_length);
    msg->content_length = nullptr;
    if (!body.empty()) {
        if (osip_message_set_content_type(msg, "application/sdp") != 0 ||
            osip_message_set_body(msg, body.data(), body.size()) != 0)
            return -1;
    }
    char len[16];
    snprintf(len, sizeof len, "%zu", body.size());
    osip_message_set_content_length(msg, len);
    osip_message_force_update(msg);
    return body.empty() ? 1 : 0;
}

std::string replaces_escape(const std::string &text)
{
    static const char hex[] = "0123456789ABCDEF";
    std::string out;
    for (unsigned char ch : text) {
        if (isalnum(ch) || ch == '-' || ch == '.') {
            out += static_cast<char>(ch);
        } else {
            out += '%';
            out += hex[ch >> 4];
            out += hex[ch & 15];
        }
    }
    return out;
}

std::string call_replaces_value(const call *c)
{
    const osip_dialog_t *d = c ? c->call_dialog : nullptr;
    if (!d || !d->call_id || !d->remote_tag || !d->local_tag)
        return std::string();
    std::string v = std::string(d->call_id) + ";to-tag=" + d->remote_tag + ";from-tag=" +
                    d->local_tag;
    return replaces_escape(v);
}
