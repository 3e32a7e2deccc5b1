// Sockets and addresses of the gateway group: the UDP socket, broadcasts to
// every interface and dotted addresses.
#include "group/group_net.h"

#include "core/atalog.h"

#include <arpa/inet.h>
#include <cctype>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ifaddrs.h>
#include <net/if.h>
#include <unistd.h>

namespace {

// A decimal number of at most max; advances *p. -1 when there is none or it
// is out of range.
long read_decimal(const char **p, long max)
{
    const char *s = *p;
    if (!std::isdigit(static_cast<unsigned char>(*s)))
        return -1;
    long v = 0;
    while (std::isdigit(static_cast<unsigned char>(*s))) {
        v = v * 10 + (*s - '0');
        if (v > max)
            return -1;
        ++s;
    }
    *p = s;
    return v;
}

} // namespace

int socket_init(int port)
{
    int fd = socket(AF_INET, SOCK_DGRAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
    if (fd < 0)
        return -1;
    int on = 1;
    setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_ANY);
    a.sin_port = htons(static_cast<uint16_t>(port));
    if (bind(fd, reinterpret_cast<sockaddr *>(&a), sizeof a) < 0) {
        int e = errno;
        close(fd);
        errno = e;
        return -1;
    }
    return fd;
}

int sock_aton(const char *text, sockaddr *addr, socklen_t len)
{
    if (!text || !addr || len < 16)
        return -1;
    const char *p = text;
    if (std::isspace(static_cast<unsigned char>(*p)))
        ++p;
    uint32_t ip = 0;
    for (int i = 0; i < 4; ++i) {
        if (i > 0) {
            if (*p != '.')
                return -1;
            ++p;
        }
        long part = read_decimal(&p, 255);
        if (part < 0)
            return -1;
        ip = ip << 8 | static_cast<uint32_t>(part);
    }
    long port = 0;
    if (*p == ':') {
        ++p;
        port = read_decimal(&p, 65535);
        if (port < 0)
            return -1;
    }
    auto *a = reinterpret_cast<sockaddr_in *>(addr);
    std::memset(a, 0, sizeof *a);
    a->sin_family = AF_INET;
    a->sin_addr.s_addr = htonl(ip);
    a->sin_port = htons(static_cast<uint16_t>(port));
    return 0;
}

ifi_info *get_ifi_infos(int fd, int)
{
    sockaddr_in own{};
    socklen_t own_len = sizeof own;
    if (getsockname(fd, reinterpret_cast<sockaddr *>(&own), &own_len) < 0)
        return nullptr;
    ifaddrs *all = nullptr;
    if (getifaddrs(&all) < 0) {
        ATA_LOG(2, "FAILED");
        return nullptr;
    }
    ifi_info *head = nullptr, **tail = &head;
    for (ifaddrs *i = all; i; i = i->ifa_next) {
        if (!i->ifa_addr || i->ifa_addr->sa_family != AF_INET || !i->ifa_name)
            continue;
        if (std::strchr(i->ifa_name, ':'))
            continue;
        auto *sin = reinterpret_cast<sockaddr_in *>(i->ifa_addr);
        if (own.sin_addr.s_addr != htonl(INADDR_ANY) && sin->sin_addr.s_addr != own.sin_addr.s_addr)
            continue;
        if (!(i->ifa_flags & IFF_UP) || (i->ifa_flags & IFF_LOOPBACK))
            continue;
        auto *info = static_cast<ifi_info *>(std::calloc(1, sizeof(ifi_info)));
        if (!info)
            break;
        std::snprintf(info->name, sizeof info->name, "%s", i->ifa_name);
        info->flags = i->ifa_flags;
        info->addr = sin->sin_addr;
        if ((i->ifa_flags & IFF_BROADCAST) && i->ifa_broadaddr) {
            info->has_broadcast = 1;
            info->broadcast = reinterpret_cast<sockaddr_in *>(i->ifa_broadaddr)->sin_addr;
        }
        *tail = info;
        tail = &info->next;
    }
    freeifaddrs(all);
    return head;
}

void free_ifi_infos(ifi_info *list)
{
    while (list) {
        ifi_info *next = list->next;
        std::free(list);
        list = next;
    }
}

ssize_t broadcast(int fd, const void *data, size_t length, int flags, int port)
{
    int on = 1;
    if (setsockopt(fd, SOL_SOCKET, SO_BROADCAST, &on, sizeof on) < 0) {
        ATA_LOG(1, "SYS ERROR: %m");
        return -1;
    }
    ifi_info *list = get_ifi_infos(fd, 0);
    if (!list) {
        ATA_LOG(2, "FAILED");
        return -1;
    }
    ssize_t rc = -1;
    for (ifi_info *i = list; i; i = i->next) {
        if (!i->has_broadcast)
            continue;
        sockaddr_in to{};
        to.sin_family = AF_INET;
        to.sin_addr = i->broadcast;
        to.sin_port = htons(static_cast<uint16_t>(port));
        rc = sendto(fd, data, length, flags, reinterpret_cast<sockaddr *>(&to), sizeof to);
        if (rc < 0) {
            ATA_LOG(1, "SYS ERROR: %m");
            break;
        }
    }
    free_ifi_infos(list);
    return rc;
}

int group_addr_is_local(in_addr addr)
{
    if ((ntohl(addr.s_addr) >> 24) == 127)
        return 1;
    ifaddrs *all = nullptr;
    if (getifaddrs(&all) < 0)
        return 0;
    int local = 0;
    for (ifaddrs *i = all; i && !local; i = i->ifa_next)
        if (i->ifa_addr && i->ifa_addr->sa_family == AF_INET &&
            reinterpret_cast<sockaddr_in *>(i->ifa_addr)->sin_addr.s_addr == addr.s_addr)
            local = 1;
    freeifaddrs(all);
    return local;
}

const char *group_addr_text(const sockaddr_in &addr, char (&buf)[32])
{
    char ip[INET_ADDRSTRLEN] = "?";
    inet_ntop(AF_INET, &addr.sin_addr, ip, sizeof ip);
    std::snprintf(buf, sizeof buf, "%s:%u", ip, ntohs(addr.sin_port));
    return buf;
}
