// The phone's STUN client: a Binding Request from the SIP socket every 3 s
// until the first answer, then every 30 s; every answer rewrites the local
// signalling address, the first one also starts the group work.
#include "sip/phone.h"

#include "net/stun.h"
#include "net/transport_up.h"
#include "runtime/app.h"
#include "runtime/log.h"

#include <string>

int g_stun_ok = 0;

namespace {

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

} // namespace

void stun_reset()
{
    g_stun_ok = 0;
    transport_stun_reset();
}

int phone_stun(void *arg)
{
    auto *ph = static_cast<phone *>(arg);
    LOG("stun msg sending!");
    app *a = ph ? app_of(ph) : nullptr;
    if (!a)
        return 1;
    std::string host;
    int port = 0;
    if (!stun_server_split(ph->stun_server, &host, &port)) {
        LOG_ERR("bad STUN server %s", ph->stun_server.c_str());
        return 1;
    }
    LOG("STUN server:%s, gs_buffer:%s", ph->stun_server.c_str(), host.c_str());
    transport_stun_request(&a->hdr, host.c_str(), port);
    return 1;
}

int transport_up_stun_mapped(obj *o, const char *ip, int mapped_port)
{
    app *a = o ? app_of(o) : nullptr;
    if (!a || !ip)
        return -1;
    phone *ph = &a->phone;
    LOG("client addr:%p", static_cast<const void *>(ph->sip_addr.c_str()));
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
