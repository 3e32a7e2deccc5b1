// The phone's addresses and sockets: the server chosen at start-up, the
// local address toward it, the SIP socket and the periodic work.
#include "line/line.h"
#include "media/mg_link.h"
#include "net/resolver.h"
#include "net/transport.h"
#include "relay/relay.h"
#include "runtime/globals.h"
#include "runtime/ksock.h"
#include "runtime/ktimer.h"
#include "runtime/log.h"
#include "sip/alias.h"
#include "sip/group.h"
#include "sip/phone.h"
#include "sip/register.h"
#include "runtime/addr.h"

#include <arpa/inet.h>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <netinet/ip.h>
#include <string>
#include <sys/socket.h>
#include <unistd.h>

namespace {

// The server text: the start-up server, else the registrar, else the first
// account (in group order) that has a server.
std::string server_text(phone *ph)
{
    if (!ph->startup_server.empty())
        return ph->startup_server;
    if (!ph->registrar.empty())
        return ph->registrar;
    for (auto *n = ph->groups.head; n; n = n->next) {
        auto *g = static_cast<group *>(n->item);
        for (auto *m = g->aliases.head; m; m = m->next) {
            auto *a = static_cast<alias *>(m->item);
            if (!a->server.empty())
                return a->server;
        }
    }
    return {};
}

void set_priority(int fd, int prio)
{
    // Needs CAP_NET_ADMIN above 6: without it the socket keeps the default.
    if (setsockopt(fd, SOL_SOCKET, SO_PRIORITY, &prio, sizeof prio) < 0)
        LOG_WARN("set socket priority %d: %s", prio, strerror(errno));
}

bool has_port(const std::string &addr) { return addr.find(':') != std::string::npos; }

} // namespace

int phone_split_host_port(const std::string &text, std::string *host, int *port)
{
    if (!addr_split_host_port(text, host, port, PHONE_DEFAULT_PORT))
        return -1;
    return host->empty() ? -1 : 0;
}

int phone_set_addr(phone *ph, resolver *res)
{
    if (!ph)
        return -1;
    std::string text = server_text(ph);
    if (text.empty()) {
        LOG_ERR("no proxy or server set");
        return -2;
    }
    std::string host;
    int port = 0;
    if (phone_split_host_port(text, &host, &port) < 0) {
        LOG_ERR("bad server address %s", text.c_str());
        return -1;
    }
    sockaddr_in server{};
    server.sin_family = AF_INET;
    server.sin_port = htons(static_cast<uint16_t>(port));
    if (inet_pton(AF_INET, host.c_str(), &server.sin_addr) != 1) {
        uint32_t addr = 0;
        if (!res || resolver_instant_go(res, host.c_str(), &addr, 10) < 0 || addr == 0) {
            LOG_ERR("cannot resolve %s", host.c_str());
            return -1;
        }
        server.sin_addr.s_addr = addr;
    }

    int fd = socket(AF_INET, SOCK_DGRAM, 0);
    if (fd < 0) {
        LOG_ERR("socket error:%s", strerror(errno));
        return -1;
    }
    set_priority(fd, 7);
    if (connect(fd, reinterpret_cast<sockaddr *>(&server), sizeof server) < 0) {
        LOG_ERR("connect error:%s", strerror(errno));
        close(fd);
        return -1;
    }
    ph->server_addr = server;
    sockaddr_in local{};
    socklen_t len = sizeof local;
    if (getsockname(fd, reinterpret_cast<sockaddr *>(&local), &len) < 0) {
        LOG_ERR("getsockname error:%s", strerror(errno));
        close(fd);
        return -1;
    }
    close(fd);

    char ip[INET_ADDRSTRLEN] = {};
    inet_ntop(AF_INET, &local.sin_addr, ip, sizeof ip);
    if (ph->sip_addr.empty()) {
        ph->sip_addr = std::string(ip) + ":" + std::to_string(ph->local_port);
    } else if (ph->local_port != PHONE_DEFAULT_PORT && !has_port(ph->sip_addr)) {
        ph->sip_addr += ":" + std::to_string(ph->local_port);
    }
    local.sin_port = htons(static_cast<uint16_t>(ph->local_port));
    ph->local_addr = local;
    return 0;
}

int phone_create_socket(phone *ph, klist *sockets)
{
    if (!ph || !sockets)
        return -1;
    int fd = -1;
    if (ph->relay_conn) {
        // The tunnel's descriptor and local address stand for the socket.
        sockaddr_in local{};
        socklen_t len = sizeof local;
        if (relay_getsockname(ph->relay_conn, reinterpret_cast<sockaddr *>(&local), &len) < 0 ||
            (fd = relay_socket_no(ph->relay_conn)) < 0) {
            LOG_ERR("relay socket error!");
            return -1;
        }
        char ip[INET_ADDRSTRLEN] = {};
        inet_ntop(AF_INET, &local.sin_addr, ip, sizeof ip);
        ph->local_addr = local;
        ph->local_port = ntohs(local.sin_port);
        ph->sip_addr = std::string(ip) + ":" + std::to_string(ph->local_port);
    } else {
        fd = socket(AF_INET, SOCK_DGRAM, 0);
        if (fd < 0) {
            LOG_ERR("socket error:%s", strerror(errno));
            return -1;
        }
        set_priority(fd, 6);
        if (bind(fd, reinterpret_cast<sockaddr *>(&ph->local_addr), sizeof ph->local_addr) < 0) {
            LOG_ERR("bind error:%s", strerror(errno));
            close(fd);
            return -1;
        }
        fcntl(fd, F_SETFL, fcntl(fd, F_GETFL) | O_NONBLOCK);
    }
    if (gi_tos) {
        int tos = gi_tos;
        if (setsockopt(fd, IPPROTO_IP, IP_TOS, &tos, sizeof tos) < 0)
            LOG_WARN("set tos %d: %s", tos, strerror(errno));
    }
    if (ksock_register(sockets, fd, transport_send, transport_recv, transport_error,
                       ph->hdr.parent) < 0) {
        LOG_ERR("register sip socket error!");
        if (!ph->relay_conn)
            close(fd);
        return -1;
    }
    ph->sock = fd;
    return 0;
}

// Group work without STUN: media gateway connections, registration and,
// with message waiting, the subscriptions; each pass covers every group.
int phone_group_work(phone *ph, ktimer *timers)
{
    if (ph->mwi)
        for (auto *n = ph->groups.head; n; n = n->next)
            group_subscriber(static_cast<group *>(n->item), timers);
    for (auto *n = ph->groups.head; n; n = n->next)
        group_connect_mg(static_cast<group *>(n->item));
    for (auto *n = ph->groups.head; n; n = n->next)
        group_register(static_cast<group *>(n->item), timers);
    return 0;
}

int phone_set_timer(phone *ph, ktimer *timers)
{
    if (!ph || !timers)
        return -1;
    if (ktimer_set(timers, keepalive_exp * 1000, phone_check_keepalive, ph) < 0) {
        LOG_ERR("set timer error!");
        return -1;
    }
    if (!ph->stun_server.empty()) {
        if (ktimer_set(timers, 3000, phone_stun, ph) < 0) {
            LOG_ERR("set timer error!");
            return -1;
        }
    } else {
        phone_group_work(ph, timers);
    }
    if (ph->relay_conn && ktimer_set(timers, phone_relay_period_ms(), phone_relay, ph) < 0) {
        LOG_ERR("set timer error!");
        return -1;
    }
    return 0;
}
