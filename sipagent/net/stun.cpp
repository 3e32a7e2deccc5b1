// The phone's STUN client: Binding Requests from the SIP socket every 3 s
// until the first answer, then every 30 s; every answer rewrites the local
// signalling address, the first one also starts the group work.
//
// Only an answer to one of our own outstanding requests, from the STUN
// server's address, is believed: anything else would let one forged
// datagram move our Via and Contact.
#include "net/stun.h"

#include "net/transport.h"
#include "runtime/app.h"
#include "runtime/log.h"
#include "sip/phone.h"

#include <arpa/inet.h>
#include <cstring>
#include <string>

int g_stun_ok = 0;

namespace {

struct outstanding {
    uint8_t id[STUN_ID_LEN];
    bool used;
};

// The transaction IDs of the last requests (oldest overwritten first).
outstanding g_requests[STUN_OUTSTANDING];
unsigned g_next_request = 0;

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

// "host[:port]" of the STUN server; 3478 without a port.
bool stun_server_split(const std::string &text, std::string *host, int *port)
{
    if (text.find(':') == std::string::npos) {
        *host = text;
        *port = STUN_DEFAULT_PORT;
        return !text.empty();
    }
    return phone_split_host_port(text, host, port) == 0;
}

// True when from is the STUN server's address (a name: as last resolved).
bool from_stun_server(app *a, const sockaddr_in *from)
{
    std::string host;
    int port = 0;
    if (!from || !stun_server_split(a->phone.stun_server, &host, &port))
        return false;
    if (ntohs(from->sin_port) != port)
        return false;
    in_addr want{};
    if (inet_pton(AF_INET, host.c_str(), &want) != 1)
        want.s_addr = resolver_lookup(&a->resolver, host.c_str());
    return want.s_addr != 0 && want.s_addr == from->sin_addr.s_addr;
}

// The first answer: 30 s period, then media gateway, registration and
// subscriptions of every group. -1 when the timer cannot be replaced.
int stun_first_answer(app *a)
{
    phone *ph = &a->phone;
    ktimer_reset(&a->timers, phone_stun, ph);
    if (ktimer_set(&a->timers, STUN_REFRESH_INTERVAL_MS, phone_stun, ph) < 0) {
        LOG_ERR("set timer error!");
        return -1;
    }
    LOG("CHECKPOINT");
    phone_group_work(ph, &a->timers);
    g_stun_ok = 1;
    return 0;
}

// The phone's filter in the receive path: 1 when the datagram was used up.
int stun_hook(obj *o, const char *data, int len, const sockaddr_in *from)
{
    return transport_stun_filter(o, data, len, from) == 0 ? 1 : 0;
}

int stun_server_hook(obj *o, const sockaddr_in *addr)
{
    app *a = o ? app_of(o) : nullptr;
    return a && !a->phone.stun_server.empty() && from_stun_server(a, addr) ? 1 : 0;
}

} // namespace

void stun_reset()
{
    g_stun_ok = 0;
    memset(g_requests, 0, sizeof g_requests);
    g_next_request = 0;
}

int phone_stun(void *arg)
{
    auto *ph = static_cast<phone *>(arg);
    LOG("stun msg sending!");
    app *a = ph ? app_of(ph) : nullptr;
    if (!a)
        return 1;
    // From the first request on, the receive path offers us every datagram.
    g_transport_hooks.stun.filter = stun_hook;
    g_transport_hooks.stun.is_server = stun_server_hook;
    std::string host;
    int port = 0;
    if (!stun_server_split(ph->stun_server, &host, &port)) {
        LOG_ERR("bad STUN server %s", ph->stun_server.c_str());
        return 1;
    }
    LOG("STUN server:%s, gs_buffer:%s", ph->stun_server.c_str(), host.c_str());

    stun_message req;
    stunBuildReqSimple(&req, "", false, false, 0);
    char buf[STUN_MAX_MESSAGE];
    unsigned int n = stunEncodeMessage(req, buf, sizeof buf, nullptr, true);
    fflush(stdout);
    if (n == 0)
        return 1;
    if (msg_send(&a->hdr, buf, static_cast<int>(n), host.c_str(), port) == 0)
        remember_request(req.hdr.id);
    return 1;
}

int transport_stun_filter(obj *o, const char *data, int len, const sockaddr_in *from)
{
    app *a = o ? app_of(o) : nullptr;
    if (!a || !data || len < 0)
        return -1;
    phone *ph = &a->phone;
    stun_message resp;
    stunParseMessage(data, static_cast<unsigned int>(len), &resp, false);
    fflush(stdout);
    if (resp.hdr.msg_type != STUN_BINDING_RESPONSE) {
        LOG("CHECKPOINT");
        return -1;
    }
    // A Binding Response from here on: it never goes to the SIP parser.
    if (ph->stun_server.empty() || !from_stun_server(a, from)) {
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
    LOG("client addr:%p", static_cast<const void *>(ph->sip_addr.c_str()));

    int mapped_port = resp.mapped_address.ipv4.port;
    ph->local_port = mapped_port;
    ph->sip_addr = mapped_port == PHONE_DEFAULT_PORT ? std::string(ip)
                                                     : std::string(ip) + ":" +
                                                           std::to_string(mapped_port);
    LOG("NAT IP:%s:%d", ph->sip_addr.c_str(), mapped_port);
    LOG("CHECKPOINT");
    if (g_stun_ok == 1)
        return 0;
    return stun_first_answer(a);
}
