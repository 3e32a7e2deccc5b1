// STUN on the SIP socket: the Binding Requests sent to the STUN server and
// the filter of their answers in the receive path. A believed answer goes
// up to the phone, which moves its signalling address.
//
// Only an answer to one of our own outstanding requests, from the STUN
// server's address, is believed: anything else would let one forged
// datagram move our Via and Contact.
#include "net/stun.h"

#include "net/transport_priv.h"
#include "net/transport_up.h"
#include "net/resolver.h"
#include "runtime/log.h"

#include <arpa/inet.h>
#include <cstring>
#include <string>

namespace {

struct outstanding {
    uint8_t id[STUN_ID_LEN];
    bool used;
};

// The transaction IDs of the last requests (oldest overwritten first).
outstanding g_requests[STUN_OUTSTANDING];
unsigned g_next_request = 0;

// The server the last request went to; empty before the first one.
std::string g_server_host;
int g_server_port = 0;

void remember_request(const uint8_t *id)
{
    outstanding &slot = g_requests[g_next_request++ % STUN_OUTSTANDING];
    memcpy(slot.id, id, STUN_ID_LEN);
    slot.used = true;
}

// True (and the request forgotten) when id is one we sent.
bool take_request(const uint8_t *id)
{
    for (auto &slot : g_requests) {
        if (slot.used && memcmp(slot.id, id, STUN_ID_LEN) == 0) {
            slot.used = false;
            return true;
        }
    }
    return false;
}

// True when from is the STUN server's address (a name: as last resolved).
bool from_stun_server(obj *app, const sockaddr_in *from)
{
    if (!from || g_server_host.empty())
        return false;
    if (ntohs(from->sin_port) != g_server_port)
        return false;
    in_addr want{};
    if (inet_pton(AF_INET, g_server_host.c_str(), &want) != 1) {
        resolver *res = transport_resolver(app);
        want.s_addr = res ? resolver_lookup(res, g_server_host.c_str()) : 0;
    }
    return want.s_addr != 0 && want.s_addr == from->sin_addr.s_addr;
}

} // namespace

void transport_stun_reset()
{
    memset(g_requests, 0, sizeof g_requests);
    g_next_request = 0;
    g_server_host.clear();
    g_server_port = 0;
}

int transport_stun_request(obj *app, const char *host, int port)
{
    if (!host || !*host)
        return -1;
    g_server_host = host;
    g_server_port = port;
    stun_message req;
    stunBuildReqSimple(&req, "", false, false, 0);
    char buf[STUN_MAX_MESSAGE];
    unsigned int n = stunEncodeMessage(req, buf, sizeof buf, nullptr, true);
    fflush(stdout);
    if (n == 0)
        return -1;
    if (msg_send(app, buf, static_cast<int>(n), host, port) != 0)
        return -1;
    remember_request(req.hdr.id);
    return 0;
}

int transport_stun_hook(obj *app, const char *data, int len, const sockaddr_in *from)
{
    if (g_server_host.empty())
        return 0;
    return transport_stun_filter(app, data, len, from) == 0 ? 1 : 0;
}

int transport_stun_is_server(obj *app, const sockaddr_in *addr)
{
    return app && from_stun_server(app, addr) ? 1 : 0;
}

int transport_stun_filter(obj *app, const char *data, int len, const sockaddr_in *from)
{
    if (!app || !data || len < 0)
        return -1;
    stun_message resp;
    stunParseMessage(data, static_cast<unsigned int>(len), &resp, false);
    fflush(stdout);
    if (resp.hdr.msg_type != STUN_BINDING_RESPONSE) {
        LOG("CHECKPOINT");
        return -1;
    }
    // A Binding Response from here on: it never goes to the SIP parser.
    if (!from_stun_server(app, from)) {
        LOG_WARN("stun answer not from the STUN server, dropped");
        return 0;
    }
    // Later servers append attributes the classic decoder does not know;
    // what counts is the MAPPED-ADDRESS decoded before them.
    if (!resp.has_mapped_address || resp.mapped_address.ipv4.addr == 0 ||
        resp.mapped_address.ipv4.port == 0) {
        LOG_WARN("stun answer without a usable mapped address, dropped");
        return 0;
    }
    if (!take_request(resp.hdr.id)) {
        LOG_WARN("stun answer to no request of ours, dropped");
        return 0;
    }
    in_addr ia{};
    ia.s_addr = htonl(resp.mapped_address.ipv4.addr);
    char ip[INET_ADDRSTRLEN] = {};
    inet_ntop(AF_INET, &ia, ip, sizeof ip);
    return transport_up_stun_mapped(app, ip, resp.mapped_address.ipv4.port);
}
