// The resolver: cache lookup, asynchronous resolution driven by the main
// loop, and blocking resolution on a socket of its own.
#include "net/resolver.h"

#include "net/transport_up.h"
#include "runtime/ksock.h"
#include "runtime/log.h"
#include "runtime/addr.h"

#include <ares.h>
#include <arpa/inet.h>
#include <arpa/nameser.h>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <netdb.h>
#include <new>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

namespace {

resolver_time_fn g_time_fn = nullptr;

// One datagram of the largest size UDP carries; replies are parsed before
// any callback runs, so one buffer serves both paths.
constexpr size_t DGRAM_MAX = DATAGRAM_MAX;
unsigned char g_rx[DGRAM_MAX];

int64_t mono_ms()
{
    timespec ts{};
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return static_cast<int64_t>(ts.tv_sec) * 1000 + ts.tv_nsec / 1000000;
}

void resolver_destroy_obj(void *self) { resolver_destroy(static_cast<resolver *>(self)); }

// A standard query (class IN, type A, recursion desired) with the next
// identifier; the counter moves on whether or not the query could be built.
bool build_query(resolver *res, const char *name, unsigned char **buf, int *len, uint16_t *id)
{
    *id = static_cast<uint16_t>(res->query_id & 0xffff);
    res->query_id++;
    *buf = nullptr;
    *len = 0;
    int rc = ares_create_query(name, ns_c_in, ns_t_a, *id, 1, buf, len, 0);
    if (rc != ARES_SUCCESS) {
        LOG_ERR("cannot build query for %s: %s", name, ares_strerror(rc));
        *buf = nullptr;
        return false;
    }
    return true;
}

bool same_server(const sockaddr_in &a, const sockaddr_in &b)
{
    return a.sin_family == b.sin_family && a.sin_port == b.sin_port &&
           a.sin_addr.s_addr == b.sin_addr.s_addr;
}

bool from_server(const resolver *res, const sockaddr_storage &src, socklen_t len)
{
    if (src.ss_family != AF_INET || len < static_cast<socklen_t>(sizeof(sockaddr_in)))
        return false;
    const auto &in = reinterpret_cast<const sockaddr_in &>(src);
    int n = resolver_server_count(res);
    for (int i = 0; i < n; ++i) {
        if (same_server(res->servers[i], in))
            return true;
    }
    return false;
}

uint16_t reply_id(const unsigned char *buf) { return static_cast<uint16_t>(buf[0] << 8 | buf[1]); }

struct host_releaser {
    void operator()(hostent *h) const { ares_free_hostent(h); }
};
using host_ptr = std::unique_ptr<hostent, host_releaser>;

// Parses an A reply; null when it does not parse or carries no address.
host_ptr parse_reply(const unsigned char *buf, int len)
{
    if (len < NS_HFIXEDSZ)
        return nullptr;
    hostent *host = nullptr;
    if (ares_parse_a_reply(buf, len, &host, nullptr, nullptr) != ARES_SUCCESS)
        return nullptr;
    host_ptr h(host);
    if (!h->h_addr_list || !h->h_addr_list[0] || h->h_length != 4)
        return nullptr;
    return h;
}

uint32_t first_addr(const hostent *h)
{
    uint32_t a = 0;
    std::memcpy(&a, h->h_addr_list[0], sizeof a);
    return a;
}

bool host_names(const hostent *h, const char *name)
{
    wait_item key;
    key.name = name;
    return wait_item_search_cmp(&key, h) == 0;
}

void cache_insert(resolver *res, const char *name, uint32_t addr)
{
    lookup_item *item =
        lookup_item_create(&res->hdr, name, addr, resolver_now() + RESOLVER_CACHE_SEC);
    if (!item || klist_insert(&res->cache, item) != 0) {
        LOG_ERR("cannot cache %s", name);
        lookup_item_destroy(item);
    }
}

// A waiting item whose query went out with identifier id and which the
// reply answers.
struct outstanding_key {
    const hostent *host;
    uint16_t id;
};

int outstanding_cmp(const void *p, const void *k)
{
    auto *item = static_cast<const wait_item *>(p);
    auto *key = static_cast<const outstanding_key *>(k);
    if (!item || !item->sent || item->qid != key->id)
        return 1;
    return wait_item_search_cmp(item, key->host);
}

int name_cmp(const void *p, const void *name)
{
    auto *item = static_cast<const lookup_item *>(p);
    return (item && item->name == static_cast<const char *>(name)) ? 0 : 1;
}

// The socket list of the resolver's socket: the one given to
// resolver_register, else the one the app's transport is given.
klist *socket_list(resolver *res)
{
    if (res->sockets)
        return res->sockets;
    transport_state st;
    return transport_up_state(res->hdr.parent, &st) ? st.sockets : nullptr;
}

int ctx_cmp(const void *p, const void *ctx)
{
    auto *item = static_cast<const wait_item *>(p);
    return (item && item->ctx == ctx) ? 0 : 1;
}

ssize_t recv_from(int fd, int flags, sockaddr_storage *src, socklen_t *slen)
{
    ssize_t n;
    do {
        *slen = sizeof *src;
        n = recvfrom(fd, g_rx, sizeof g_rx, flags, reinterpret_cast<sockaddr *>(src), slen);
    } while (n < 0 && errno == EINTR);
    return n;
}

} // namespace

void resolver_set_time_fn(resolver_time_fn fn) { g_time_fn = fn; }

time_t resolver_now() { return g_time_fn ? g_time_fn() : static_cast<time_t>(mono_ms() / 1000); }

int resolver_init(resolver *res, obj *app)
{
    if (!res)
        return -1;
    *res = resolver{};
    obj_init(&res->hdr, "resolver", app, OBJ_INIT, resolver_destroy_obj);
    klist_init(&res->cache, KLIST_ASCENDING, lookup_item_destroy, lookup_item_cmp);
    klist_init(&res->waiting, KLIST_UNORDERED, wait_item_destroy, nullptr);
    return 0;
}

resolver *resolver_create(obj *app)
{
    auto *res = obj_new<resolver>(resolver_init, app);
    if (!res)
        return nullptr;
    return res;
}

int resolver_destroy(resolver *res)
{
    if (!res)
        return -1;
    klist_empty(&res->cache);
    klist_empty(&res->waiting);
    obj_free(res);
    return 0;
}

int resolver_register(resolver *res, klist *sockets)
{
    if (!res || !sockets || res->sock < 0)
        return -1;
    if (ksock_register(sockets, res->sock, resolv_send, resolv_recv, resolv_error, res) != 0)
        return -1;
    res->sockets = sockets;
    return 0;
}

uint32_t resolver_lookup(resolver *res, const char *name)
{
    if (!res || !name)
        return 0;
    auto *item = static_cast<lookup_item *>(klist_search_ex(&res->cache, name, name_cmp));
    return item ? item->addr : 0;
}

int resolver_go(resolver *res, const char *name, void *ctx, resolver_cb cb)
{
    if (!res || !name || !cb)
        return -1;
    wait_item *item = wait_item_create(&res->hdr, name, ctx, cb);
    if (!item)
        return -1;
    if (klist_push_back(&res->waiting, item) != 0) {
        wait_item_destroy(item);
        return -1;
    }
    return 0;
}

int resolver_cancel(resolver *res, const void *ctx)
{
    if (!res)
        return 0;
    int n = 0;
    while (klist_delete_ex(&res->waiting, ctx, ctx_cmp) == 0)
        ++n;
    return n;
}

int wait_item_do(void *p, void *arg)
{
    auto *item = static_cast<wait_item *>(p);
    auto *res = static_cast<resolver *>(arg);
    if (!item || !res || item->sent)
        return 0;
    unsigned char *query = nullptr;
    int len = 0;
    uint16_t id = 0;
    if (build_query(res, item->name.c_str(), &query, &len, &id)) {
        klist *sockets = socket_list(res);
        int n = resolver_server_count(res);
        if (n > 0 && !sockets) {
            LOG_ERR("resolver socket is not registered");
            n = 0;
        }
        for (int i = 0; i < n; ++i) {
            ksock_sendto(sockets, res->sock, query, len,
                         reinterpret_cast<const sockaddr *>(&res->servers[i]),
                         sizeof res->servers[i]);
        }
        ares_free_string(query);
    }
    item->qid = id;
    item->sent = 1;
    return 0;
}

int resolver_run(resolver *res)
{
    if (!res)
        return 0;
    time_t now = resolver_now();
    klist_delete_ex(&res->cache, &now, lookup_item_timeout_cmp);
    while (auto *item = static_cast<wait_item *>(
               klist_remove_get(&res->waiting, &now, wait_item_timeout_cmp))) {
        if (item->cb)
            item->cb(1, 0, item->ctx);
        wait_item_destroy(item);
    }
    klist_do(&res->waiting, res, wait_item_do);
    return 0;
}

int resolv_send(ksock *entry) { return ksock_send_first(entry); }

int resolv_recv(ksock *entry)
{
    if (!entry)
        return -1;
    auto *res = static_cast<resolver *>(entry->ctx);
    sockaddr_storage src{};
    socklen_t slen = 0;
    ssize_t n = recv_from(entry->fd, 0, &src, &slen);
    if (n < 0) {
        LOG_ERR("recv error:%s", std::strerror(errno));
        return -1;
    }
    if (n == 0) {
        LOG_ERR("recv 0 byte!");
        return -1;
    }
    if (!res || !from_server(res, src, slen))
        return 0; // not from a name server of ours
    host_ptr host = parse_reply(g_rx, static_cast<int>(n));
    if (!host)
        return 0;
    // Only a reply to a query still outstanding for the name it answers.
    outstanding_key key{host.get(), reply_id(g_rx)};
    if (!klist_search_ex(&res->waiting, &key, outstanding_cmp))
        return 0;
    uint32_t addr = first_addr(host.get());
    while (auto *item = static_cast<wait_item *>(
               klist_remove_get(&res->waiting, host.get(), wait_item_search_cmp))) {
        if (item->cb)
            item->cb(0, addr, item->ctx);
        cache_insert(res, item->name.c_str(), addr);
        wait_item_destroy(item);
    }
    return 0;
}

int resolv_error(ksock *entry)
{
    // Clear a pending socket error so that poll does not report it again.
    if (entry && entry->fd >= 0) {
        int err = 0;
        socklen_t len = sizeof err;
        getsockopt(entry->fd, SOL_SOCKET, SO_ERROR, &err, &len);
    }
    return 0;
}

int resolver_instant_go(resolver *res, const char *name, uint32_t *addr, int limit_sec)
{
    if (!res || !name || !addr)
        return -1;
    int fd = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    if (fd < 0) {
        LOG_ERR("socket create error:%s", std::strerror(errno));
        std::exit(-1);
    }
    unsigned char *query = nullptr;
    int qlen = 0;
    uint16_t id = 0;
    if (build_query(res, name, &query, &qlen, &id)) {
        int n = resolver_server_count(res);
        for (int i = 0; i < n; ++i) {
            ssize_t r;
            do {
                r = sendto(fd, query, static_cast<size_t>(qlen), 0,
                           reinterpret_cast<const sockaddr *>(&res->servers[i]),
                           sizeof res->servers[i]);
            } while (r < 0 && errno == EINTR);
            if (r < 0)
                LOG_ERR("send error:%s", std::strerror(errno));
        }
        ares_free_string(query);
    }
    const int64_t deadline = mono_ms() + static_cast<int64_t>(limit_sec) * 1000;
    for (;;) {
        int64_t left = deadline - mono_ms();
        if (left < 0)
            left = 0;
        pollfd pfd{fd, POLLIN, 0};
        int pr = poll(&pfd, 1, static_cast<int>(left));
        if (pr < 0) {
            if (errno == EINTR)
                continue;
            LOG_ERR("poll error:%s", std::strerror(errno));
            close(fd);
            return -1;
        }
        if (pr == 0) {
            LOG(" resolve timeout");
            close(fd);
            return 1;
        }
        sockaddr_storage src{};
        socklen_t slen = 0;
        ssize_t n = recv_from(fd, MSG_DONTWAIT, &src, &slen);
        if (n < 0) {
            if (errno == EAGAIN || errno == EWOULDBLOCK)
                continue;
            LOG_ERR("recv error:%s", std::strerror(errno));
            close(fd);
            return -1;
        }
        if (!from_server(res, src, slen) || n < NS_HFIXEDSZ || reply_id(g_rx) != id)
            continue;
        host_ptr host = parse_reply(g_rx, static_cast<int>(n));
        if (!host || !host_names(host.get(), name))
            continue;
        *addr = first_addr(host.get());
        close(fd);
        cache_insert(res, name, *addr);
        return 0;
    }
}
