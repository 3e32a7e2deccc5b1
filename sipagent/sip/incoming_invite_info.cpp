// Who sent an incoming request (the From user, the source address), and
// whether it may open a dialog from where it came from.
#include "sip/incoming_invite.h"

#include "media/sdp_util.h"
#include "net/resolver.h"
#include "runtime/app.h"
#include "runtime/globals.h"
#include "runtime/log.h"
#include "sip/alias.h"
#include "sip/group.h"
#include "sip/phone.h"
#include "cfgcheck.h"
#include "syscfg.h"
#include "runtime/addr.h"

#include <osip2/osip.h>
#include <osipparser2/osip_parser.h>
#include <osipparser2/sdp_message.h>

#include <arpa/inet.h>

#include <cstring>
#include <strings.h>

std::string get_username_from_msg(const osip_message_t *msg)
{
    if (!msg || !msg->from || !msg->from->url || !msg->from->url->username)
        return std::string();
    return msg->from->url->username;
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
        for (const std::string &w : cfg_split_list(list))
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
