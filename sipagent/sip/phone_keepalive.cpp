// The phone's NAT keep-alive: when the SIP socket has been quiet for
// keepalive_exp seconds, three bytes go to the server of every account so
// that the NAT binding of the socket stays open. And the relay tunnel's
// keep-alive.
#include "sip/phone.h"

#include "syscfg.h"

#include "net/keepalive.h"
#include "net/transport.h"
#include "runtime/globals.h"
#include "runtime/log.h"
#include "sip/alias.h"
#include "sip/group.h"

#include <cstdlib>
#include <ctime>
#include <string>

int phone_keepalive_sweep(phone *ph)
{
    int sent = 0;
    for (auto *gn = ph->groups.head; gn; gn = gn->next) {
        auto *g = static_cast<group *>(gn->item);
        for (auto *an = g->aliases.head; an; an = an->next) {
            auto *a = static_cast<alias *>(an->item);
            if (a->server.empty())
                continue;
            std::string host;
            int port = 0;
            if (phone_split_host_port(a->server, &host, &port) < 0) {
                LOG_WARN("account %d: bad server %s", a->id, a->server.c_str());
                continue;
            }
            if (msg_send(ph->hdr.parent, KEEPALIVE_BYTES, KEEPALIVE_LEN, host.c_str(), port) == 0)
                ++sent;
        }
    }
    return sent;
}

int phone_check_keepalive(void *arg)
{
    auto *ph = static_cast<phone *>(arg);
    if (!ph)
        return 1;
    if (gi_no_keepalive) {
        LOG("no keepalive!");
        return 1;
    }
    if (time(nullptr) - ph->keepalive_time < keepalive_exp) {
        LOG("no need to keepalive!");
        return 1;
    }
    LOG("UDP keepalive!");
    phone_keepalive_sweep(ph);
    phone_keepalive(ph);
    return 1;
}

int phone_relay_period_ms()
{
    const char *v = getsyscfg("SIP_RELAY_KEEPALIVE");
    long s = v && *v ? strtol(v, nullptr, 10) : 0;
    return s >= 1 && s <= 3600 ? static_cast<int>(s * 1000) : PHONE_RELAY_PERIOD_MS;
}

int phone_relay(void *arg)
{
    auto *ph = static_cast<phone *>(arg);
    if (!ph || !ph->relay_conn || !g_relay_keepalive)
        return 1;
    LOG("relay keep-alive cycle");
    if (g_relay_keepalive(ph->relay_conn) < 0) {
        LOG_ERR("relay keepalive error!");
        exit(-1);
    }
    return 1;
}
