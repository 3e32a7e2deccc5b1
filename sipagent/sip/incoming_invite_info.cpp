// What an incoming INVITE tells about its caller (Remote-Party-ID,
// P-Asserted-Identity, out-of-band DTMF), its SDP, and whether it may come
// from where it came from.
#include "sip/incoming_invite.h"

#include "line/call.h"
#include "line/line.h"
#include "line/line_tell.h"
#include "media/sdp_util.h"
#include "net/resolver.h"
#include "runtime/app.h"
#include "runtime/globals.h"
#include "runtime/log.h"
#include "sip/alias.h"
#include "sip/group.h"
#include "sip/phone.h"
#include "syscfg.h"
#include "runtime/addr.h"

#include <osip2/osip.h>
#include <osipparser2/osip_parser.h>
#include <osipparser2/sdp_message.h>

#include <arpa/inet.h>

#include <cstring>
#include <sstream>
#include <strings.h>

namespace {

// The first 127 characters of a header's value ("" when absent); *present
// tells whether the header is there.
std::string header_head(osip_message_t *req, const char *name, bool *present)
{
    osip_header_t *h = nullptr;
    *present = osip_message_header_get_byname(req, name, 0, &h) >= 0 && h;
    if (!*present || !h->hvalue)
        return std::string();
    std::string v = h->hvalue;
    if (v.size() > 127)
        v.resize(127);
    return v;
}

} // namespace

void get_remote_party_id(osip_message_t *req, call *c)
{
    if (!req || !c)
        return;
    bool present = false;
    std::string v = header_head(req, "Remote-Party-ID", &present);
    c->rpid_name.clear();
    size_t q = v.find('"');
    if (q == std::string::npos)
        return;
    size_t b = v.find_first_not_of(' ', q + 1);
    if (b == std::string::npos)
        return;
    size_t e = v.find('"', b);
    if (e == std::string::npos)
        return;
    c->rpid_name = v.substr(b, e - b);
}

void get_p_asserted_identity(osip_message_t *req, call *c)
{
    if (!req || !c)
        return;
    bool present = false;
    std::string v = header_head(req, "P-Asserted-Identity", &present);
    if (!present)
        return;
    c->pai_user.clear();
    c->pai_name.clear();
    size_t s = v.find("<sip:");
    if (s != std::string::npos) {
        size_t b = v.find_first_not_of(' ', s + 5);
        size_t at = b == std::string::npos ? b : v.find('@', b);
        if (at != std::string::npos)
            c->pai_user = v.substr(b, at - b);
    }
    size_t q1 = v.find('"');
    size_t q2 = q1 == std::string::npos ? q1 : v.find('"', q1 + 1);
    if (q2 != std::string::npos)
        c->pai_name = v.substr(q1 + 1, q2 - q1 - 1);
}

void get_remote_party_outband_dtmf_type(osip_message_t *req, call *c)
{
    if (!req || !c)
        return;
    osip_accept_t *accept = nullptr;
    if (osip_message_get_accept(req, 1, &accept) < 0 || !accept)
        return;
    if (accept->type && accept->subtype && strcasecmp(accept->type, "application") == 0 &&
        strcasecmp(accept->subtype, "dtmf-relay") == 0)
        c->remote_dtmf_type = 2;
    if (line *l = call_line(c))
        line_tell_outband_dtmf(l);
}

std::string get_username_from_msg(const osip_message_t *msg)
{
    if (!msg || !msg->from || !msg->from->url || !msg->from->url->username)
        return std::string();
    return msg->from->url->username;
}

int get_sdp(osip_message_t *req, sdp_message_t **sdp)
{
    *sdp = nullptr;
    osip_body_t *body = nullptr;
    if (osip_message_get_body(req, 0, &body) < 0 || !body || !body->body || body->length == 0)
        return 1;
    osip_content_type_t *ct = osip_message_get_content_type(req);
    if (!ct || !ct->type || !ct->subtype || strcasecmp(ct->type, "application") != 0 ||
        strcasecmp(ct->subtype, "sdp") != 0)
        return -1;
    *sdp = sdp_parse(body->body);
    return *sdp ? 0 : -1;
}

// ---- Who may open a dialog -----------------------------------------------------

std::string request_source_ip(const osip_message_t *req)
{
    auto *vias = const_cast<osip_list_t *>(req ? &req->vias : nullptr);
    auto *via = vias ? static_cast<osip_via_t *>(osip_list_get(vias, 0)) : nullptr;
    if (!via)
        return std::string();
    osip_generic_param_t *rcv = nullptr;
    if (osip_via_param_get_byname(via, const_cast<char *>("received"), &rcv) == 0 && rcv &&
        rcv->gvalue)
        return rcv->gvalue;
    return via->host ? via->host : "";
}

namespace {

bool setting_on(const char *key)
{
    const char *v = getsyscfg(key);
    return v && strcmp(v, "1") == 0;
}

// The address of a configured host ("host[:port]"): dotted, or known to the
// resolver's cache; 0 when unknown.
uint32_t host_addr(phone *ph, const std::string &text)
{
    std::string host = addr_host_part(text);
    if (host.empty())
        return 0;
    in_addr a{};
    if (inet_pton(AF_INET, host.c_str(), &a) == 1)
        return a.s_addr;
    app *ap = app_of(&ph->hdr);
    return ap ? resolver_lookup(&ap->resolver, host.c_str()) : 0;
}

bool server_configured(phone *ph)
{
    if (!ph->registrar.empty() || !ph->proxy.empty() || ph->server_addr.sin_addr.s_addr)
        return true;
    return false;
}

} // namespace

bool sip_peer_allowed(phone *ph, const osip_message_t *req)
{
    if (!ph || !req)
        return false;
    std::string src = request_source_ip(req);
    in_addr from{};
    if (inet_pton(AF_INET, src.c_str(), &from) != 1)
        from.s_addr = host_addr(ph, src);
    if (gi_p2p) {
        // Peer to peer: any peer, unless a list of allowed peers is set.
        const char *list = getsyscfg("SIP_ALLOWED_PEERS");
        if (!list || !*list)
            return true;
        std::string text = list;
        for (auto &ch : text)
            if (ch == ',' || ch == ';')
                ch = ' ';
        std::istringstream words(text);
        for (std::string w; words >> w;)
            if (from.s_addr && host_addr(ph, w) == from.s_addr)
                return true;
        LOG_WARN("request from %s is not from an allowed peer", src.c_str());
        return false;
    }
    if (!server_configured(ph) || setting_on("SIP_ACCEPT_ANY_PEER"))
        return true;
    if (from.s_addr && from.s_addr == ph->server_addr.sin_addr.s_addr)
        return true;
    for (std::string *s : {&ph->registrar, &ph->proxy, &ph->startup_server})
        if (from.s_addr && host_addr(ph, *s) == from.s_addr)
            return true;
    for (klist_node *gn = ph->groups.head; gn; gn = gn->next)
        for (klist_node *an = static_cast<group *>(gn->item)->aliases.head; an; an = an->next) {
            auto *a = static_cast<alias *>(an->item);
            for (std::string *s : {&a->server, &a->proxy, &a->outbound_proxy})
                if (from.s_addr && host_addr(ph, *s) == from.s_addr)
                    return true;
        }
    LOG_WARN("request from %s is not from our server", src.c_str());
    return false;
}
