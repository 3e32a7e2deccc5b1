// Sending to a host name: the part of the socket registry that needs the
// resolver, kept apart so that the registry links without it.
#include "net/resolver.h"
#include "runtime/ksock.h"
#include "runtime/log.h"
#include "runtime/addr.h"

#include <arpa/inet.h>
#include <cstring>

int ksock_dns_sendto(klist *list, int fd, const void *data, int length, const char *host,
                     int port, resolver *res)
{
    ksock *e = ksock_find(list, fd);
    if (!e) {
        LOG_ERR("sock = %d not found!", fd);
        return -1;
    }
    if (!host || !res || port < 0 || port > PORT_MAX)
        return -1;
    sockaddr_in sin{};
    sin.sin_family = AF_INET;
    sin.sin_port = htons(static_cast<uint16_t>(port));
    uint32_t addr = resolver_lookup(res, host);
    if (addr) {
        sin.sin_addr.s_addr = addr;
        return ksock_sendto(list, fd, data, length, reinterpret_cast<sockaddr *>(&sin), sizeof sin);
    }
    send_buf *b = send_buf_create(e, data, length, reinterpret_cast<sockaddr *>(&sin), sizeof sin);
    if (!b)
        return -1;
    // The lookup may outlive the entry: it finds its entry again by ident.
    b->owner_ident = e->ident;
    b->hdr.parent = nullptr;
    if (resolver_go(res, host, b, send_buf_resolv) != 0) {
        send_buf_destroy(b);
        return -1;
    }
    return 0;
}

void send_buf_resolv(int failed, uint32_t addr, void *buffer)
{
    auto *b = static_cast<send_buf *>(buffer);
    if (!b)
        return;
    ksock *e = ksock_by_ident(b->owner_ident);
    if (failed || !e || e->fd < 0 || !b->addr || b->addr_len < sizeof(sockaddr_in)) {
        send_buf_destroy(b); // failed lookup or socket gone: the datagram is dropped
        return;
    }
    reinterpret_cast<sockaddr_in *>(b->addr)->sin_addr.s_addr = addr;
    b->hdr.parent = &e->hdr;
    b->owner_ident = 0;
    if (klist_push_back(&e->queue, b) != 0)
        send_buf_destroy(b);
}
