// The relay object, its options and the login: data socket bound, control
// connection opened, method chosen and answered, UDP association granted.
#include "relay/relay.h"

#include "cipher/md5.h"
#include "relay/relay_priv.h"
#include "runtime/log.h"

#include <arpa/inet.h>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <netinet/tcp.h>
#include <new>
#include <poll.h>
#include <sys/time.h>
#include <unistd.h>

namespace {

long (*g_random)() = nullptr;

long draw() { return g_random ? g_random() : random(); }

// Timed connection of the control socket: 0 or the error.
int timed_connect(relay *r)
{
    char ip[INET_ADDRSTRLEN] = {};
    inet_ntop(AF_INET, &r->server.sin_addr, ip, sizeof ip);
    LOG("%s:%d", ip, ntohs(r->server.sin_port));
    int fd = r->ctl_sock;
    int flags = fcntl(fd, F_GETFL);
    if (flags < 0 || fcntl(fd, F_SETFL, flags | O_NONBLOCK) < 0) {
        LOG_ERR("SYS ERROR: %s", strerror(errno));
        return errno;
    }
    if (connect(fd, reinterpret_cast<const sockaddr *>(&r->server), sizeof r->server) == 0) {
        fcntl(fd, F_SETFL, flags);
        return 0;
    }
    if (errno != EINPROGRESS) {
        int e = errno;
        LOG_ERR("SYS ERROR: %s", strerror(e));
        return e;
    }
    relay_deadline dl(r->timeout);
    for (;;) {
        pollfd p{fd, POLLIN | POLLOUT, 0};
        int n = poll(&p, 1, dl.left_ms());
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0) {
            int e = errno;
            LOG_ERR("SYS ERROR: %s", strerror(e));
            return e;
        }
        if (n == 0) {
            LOG_ERR("FAILED");
            return ETIMEDOUT;
        }
        if (p.revents & (POLLERR | POLLHUP | POLLIN)) {
            int err = 0;
            socklen_t el = sizeof err;
            getsockopt(fd, SOL_SOCKET, SO_ERROR, &err, &el);
            LOG_ERR("socket error %s", strerror(err));
            if (err == 0)
                fcntl(fd, F_SETFL, flags);
            return err;
        }
        fcntl(fd, F_SETFL, flags);
        return 0;
    }
}

// The authentication message for the chosen method into r->cmd; its length,
// or -1 when it cannot be built.
int build_auth(relay *r, int method)
{
    if (method == RELAY_METHOD_CHALLENGE)
        LOG("using the new encrypt method");
    else
        LOG("using the simple auth method");
    if (!r->has_user) {
        LOG_ERR("user name missing");
        return -1;
    }
    if (!r->has_passwd) {
        LOG_ERR("password missing");
        return -1;
    }
    if (r->user.size() > 255 || r->passwd.size() > 255) {
        LOG_ERR("FAILED");
        return -1;
    }
    const size_t ul = r->user.size(), pl = r->passwd.size();
    unsigned char *c = r->cmd;
    c[0] = 1;
    c[1] = static_cast<unsigned char>(ul);
    memcpy(c + 2, r->user.data(), ul);
    if (method == RELAY_METHOD_PASSWD) {
        if (3 + ul + pl > RELAY_CMD_BUF) {
            LOG_ERR("FAILED");
            return -1;
        }
        c[2 + ul] = static_cast<unsigned char>(pl);
        memcpy(c + 3 + ul, r->passwd.data(), pl);
        return static_cast<int>(3 + ul + pl);
    }
    if (ul + 22 > RELAY_CMD_BUF) {
        LOG_ERR("FAILED");
        return -1;
    }
    uint32_t nonce = 0;
    do {
        timeval tv{};
        gettimeofday(&tv, nullptr);
        nonce = static_cast<uint32_t>(tv.tv_sec) ^ static_cast<uint32_t>(tv.tv_usec);
    } while ((nonce & 0xFF) == 0);
    r->assoc_key = nonce;
    r->encrypt = 1;
    unsigned char *n = c + 2 + ul;
    relay_put32(n, nonce);
    relay_challenge_digest(r->user, n, r->passwd, n + 4);
    return static_cast<int>(ul + 22);
}

int fail(relay *r, int err)
{
    r->last_error = err;
    errno = err;
    return -1;
}

int bind_data_socket(relay *r, sockaddr_in local, bool random_port)
{
    for (int tries = 0;; ++tries) {
        if (bind(r->data_sock, reinterpret_cast<const sockaddr *>(&local), sizeof local) == 0)
            return 0;
        int e = errno;
        if (!random_port || e != EADDRINUSE || tries + 1 >= RELAY_PORT_TRIES) {
            LOG_ERR("FAILED");
            return fail(r, e);
        }
        local.sin_port = htons(static_cast<uint16_t>(relay_random_port(draw())));
    }
}

// Reads the request's reply and takes the bound address from it.
int read_reply(relay *r)
{
    unsigned char *c = r->cmd;
    int e = relay_timed_io(r, false, c, 4);
    if (e != 0) {
        LOG_ERR("FAILED");
        LOG_ERR("recvn error: %s", strerror(e));
        return fail(r, e);
    }
    if (c[1] != 0) {
        LOG_ERR("FAILED");
        r->refused_reply = c[1];
        return fail(r, c[1]);
    }
    size_t rest = 0;
    switch (c[3]) {
    case 1: rest = 4 + 2; break;
    case 4: rest = 16 + 2; break;
    case 3: {
        if ((e = relay_timed_io(r, false, c + 4, 1)) != 0) {
            LOG_ERR("FAILED");
            LOG_ERR("recvn error: %s", strerror(e));
            return fail(r, e);
        }
        rest = size_t{c[4]} + 2;
        c += 1;
        break;
    }
    default:
        LOG_ERR("FAILED: reply address type %d", c[3]);
        return fail(r, EAFNOSUPPORT);
    }
    if ((e = relay_timed_io(r, false, c + 4, rest)) != 0) {
        LOG_ERR("FAILED");
        LOG_ERR("recvn error: %s", strerror(e));
        return fail(r, e);
    }
    if (r->cmd[3] != 1) {
        // The tunnel speaks IPv4 only.
        LOG_ERR("FAILED: relay bound an address that is not IPv4");
        return fail(r, EAFNOSUPPORT);
    }
    r->relay_addr = {};
    r->relay_addr.sin_family = AF_INET;
    memcpy(&r->relay_addr.sin_addr, r->cmd + 4, 4);
    memcpy(&r->relay_addr.sin_port, r->cmd + 8, 2);
    // 0.0.0.0: the server's own address.
    if (r->relay_addr.sin_addr.s_addr == INADDR_ANY)
        r->relay_addr.sin_addr = r->server.sin_addr;
    return 0;
}

// A standard login has no keep-alive of its own on the control connection:
// TCP keep-alive finds a server that vanished without closing it.
void watch_control(relay *r)
{
    int on = 1;
    if (setsockopt(r->ctl_sock, SOL_SOCKET, SO_KEEPALIVE, &on, sizeof on) < 0) {
        LOG_WARN("SYS ERROR: %s", strerror(errno));
        return;
    }
    constexpr int idle_s = 60, interval_s = 30, probes = 4;
    setsockopt(r->ctl_sock, IPPROTO_TCP, TCP_KEEPIDLE, &idle_s, sizeof idle_s);
    setsockopt(r->ctl_sock, IPPROTO_TCP, TCP_KEEPINTVL, &interval_s, sizeof interval_s);
    setsockopt(r->ctl_sock, IPPROTO_TCP, TCP_KEEPCNT, &probes, sizeof probes);
}

int negotiate(relay *r)
{
    r->refused_reply = 0;
    r->private_keepalive = false;
    r->ctl_sock = socket(AF_INET, SOCK_STREAM, 0);
    if (r->ctl_sock < 0)
        return fail(r, errno);
    int e;
    if (r->timeout > 0) {
        if ((e = timed_connect(r)) != 0)
            return fail(r, e);
    } else if (connect(r->ctl_sock, reinterpret_cast<const sockaddr *>(&r->server),
                       sizeof r->server) < 0) {
        e = errno;
        LOG_ERR("FAILED");
        return fail(r, e);
    }

    unsigned char *c = r->cmd;
    int glen;
    c[0] = 5;
    if (r->encrypt) {
        LOG("the new encrypt method enabled");
        c[1] = 2;
        c[2] = RELAY_METHOD_CHALLENGE;
        c[3] = RELAY_METHOD_PASSWD;
        glen = 4;
    } else if (!r->has_user) {
        // Nothing to authenticate with: offer no authentication.
        c[1] = 1;
        c[2] = RELAY_METHOD_NONE;
        glen = 3;
    } else {
        c[1] = 1;
        c[2] = RELAY_METHOD_PASSWD;
        glen = 3;
    }
    if ((e = relay_timed_io(r, true, c, static_cast<size_t>(glen))) != 0 ||
        (e = relay_timed_io(r, false, c, 2)) != 0) {
        LOG_ERR("FAILED");
        return fail(r, e);
    }
    const int method = c[1];
    if (method != RELAY_METHOD_NONE) {
        int alen = -1;
        if (method == RELAY_METHOD_CHALLENGE && r->encrypt)
            alen = build_auth(r, method);
        else if (method == RELAY_METHOD_PASSWD)
            alen = build_auth(r, method);
        else
            LOG_ERR("FAILED: method %d not offered", method);
        if (method == RELAY_METHOD_PASSWD)
            r->assoc_key = 0; // the payload passes unscrambled
        if (alen < 0) {
            LOG_ERR("FAILED");
            memset(r->cmd, 0, sizeof r->cmd);
            return fail(r, EACCES);
        }
        e = relay_timed_io(r, true, c, static_cast<size_t>(alen));
        memset(r->cmd, 0, sizeof r->cmd); // the secret part is gone
        if (e == 0)
            e = relay_timed_io(r, false, c, 2);
        if (e != 0) {
            LOG_ERR("FAILED");
            return fail(r, e);
        }
        if (c[1] != 0) {
            LOG_ERR("FAILED");
            return fail(r, EACCES);
        }
    }

    sockaddr_in local{};
    socklen_t ll = sizeof local;
    getsockname(r->data_sock, reinterpret_cast<sockaddr *>(&local), &ll);
    c[0] = 5;
    c[1] = static_cast<unsigned char>(r->command);
    c[2] = 0;
    c[3] = 1;
    memcpy(c + 4, &local.sin_addr, 4);
    memcpy(c + 8, &local.sin_port, 2);
    char ip[INET_ADDRSTRLEN] = {};
    inet_ntop(AF_INET, &local.sin_addr, ip, sizeof ip);
    LOG("cmd=%d %s:%d", r->command, ip, ntohs(local.sin_port));
    if ((e = relay_timed_io(r, true, c, RELAY_HEADER_LEN)) != 0) {
        LOG_ERR("FAILED");
        return fail(r, e);
    }
    if (read_reply(r) < 0)
        return -1;

    r->state = RELAY_STATE_READY;
    // Only a server of the challenge method speaks the private keep-alive.
    r->private_keepalive = method == RELAY_METHOD_CHALLENGE;
    if (!r->private_keepalive)
        watch_control(r);
    r->own = local;
    r->own.sin_addr = r->server.sin_addr;
    const auto *b = reinterpret_cast<const unsigned char *>(&r->relay_addr.sin_addr);
    LOG("udp bind succeed: %d.%d.%d.%d:%d/%d", b[0], b[1], b[2], b[3], ntohs(r->own.sin_port),
        ntohs(r->relay_addr.sin_port));
    LOG("bind socket %d", r->data_sock);
    fcntl(r->data_sock, F_SETFL, fcntl(r->data_sock, F_GETFL) | O_NONBLOCK);
    r->last_error = 0;
    relay_keepalive(r);
    return 0;
}

} // namespace

int relay_random_port(long r)
{
    long p = r % 65536;
    if (p < 0)
        p += 65536;
    if (p < 1024)
        p += 1024;
    return static_cast<int>(p);
}

void relay_set_random(long (*fn)()) { g_random = fn; }

relay *relay_socket(int family, int type, int protocol)
{
    if (family != AF_INET) {
        errno = EINVAL;
        return nullptr;
    }
    int fd = socket(AF_INET, type, protocol);
    if (fd < 0)
        return nullptr;
    auto *r = new (std::nothrow) relay;
    if (!r) {
        close(fd);
        errno = ENOMEM;
        return nullptr;
    }
    r->type = type;
    r->protocol = protocol;
    r->data_sock = fd;
    return r;
}

int relay_setopt(relay *r, int option, const void *value)
{
    if (!r)
        return -1;
    switch (option) {
    case RELAY_OPT_TIMEOUT:
        if (!value)
            return fail(r, EINVAL);
        r->timeout = *static_cast<const int *>(value);
        break;
    case RELAY_OPT_SERVER: {
        const auto *a = static_cast<const sockaddr_in *>(value);
        if (!a || a->sin_family != AF_INET)
            return fail(r, EINVAL);
        r->server = *a;
        break;
    }
    case RELAY_OPT_USER:
    case RELAY_OPT_PASSWD: {
        const char *s = static_cast<const char *>(value);
        bool &has = option == RELAY_OPT_USER ? r->has_user : r->has_passwd;
        std::string &dst = option == RELAY_OPT_USER ? r->user : r->passwd;
        relay_wipe(&dst);
        has = s != nullptr;
        if (s)
            dst.assign(s);
        break;
    }
    case RELAY_OPT_ENCRYPT:
        if (!value)
            return fail(r, EINVAL);
        r->encrypt = *static_cast<const int *>(value) != 0;
        break;
    default:
        return fail(r, EINVAL);
    }
    r->last_error = 0;
    return 0;
}

int relay_bind(relay *r, const sockaddr *local, socklen_t len)
{
    if (!r)
        return -1;
    if (!local || len < sizeof(sockaddr_in) || local->sa_family != AF_INET)
        return fail(r, EINVAL);
    sockaddr_in a = *reinterpret_cast<const sockaddr_in *>(local);
    if (a.sin_addr.s_addr != INADDR_ANY && a.sin_addr.s_addr != r->server.sin_addr.s_addr)
        return fail(r, EINVAL);
    if (r->type != SOCK_DGRAM)
        return fail(r, EINVAL); // the stream variant is not built
    r->command = RELAY_CMD_UDP_ASSOCIATE;
    const bool random_port = a.sin_port == 0;
    if (random_port)
        a.sin_port = htons(static_cast<uint16_t>(relay_random_port(draw())));
    a.sin_addr.s_addr = INADDR_ANY;
    if (bind_data_socket(r, a, random_port) < 0)
        return -1;
    return negotiate(r);
}

int relay_getsockname(relay *r, sockaddr *addr, socklen_t *len)
{
    if (!r)
        return -1;
    if (r->state != RELAY_STATE_READY || !addr || !len || *len < sizeof(sockaddr_in))
        return fail(r, EINVAL);
    memcpy(addr, &r->own, sizeof r->own);
    *len = sizeof r->own;
    return 0;
}

int relay_socket_no(relay *r) { return r ? r->data_sock : -1; }

int relay_get_last_error(relay *r) { return r ? r->last_error : EINVAL; }

int relay_get_refused_reply(relay *r) { return r ? r->refused_reply : 0; }

const char *relay_reply_text(int code)
{
    static constexpr const char *texts[] = {
        "succeeded",
        "general SOCKS server failure",
        "connection not allowed by ruleset",
        "Network unreachable",
        "Host unreachable",
        "Connection refused",
        "TTL expired",
        "Command not supported",
        "Address type not supported",
    };
    if (code >= 0 && code < static_cast<int>(sizeof texts / sizeof texts[0]))
        return texts[code];
    return "unassigned reply code";
}

void relay_close(relay *r)
{
    if (!r)
        return;
    if (r->data_sock >= 0)
        close(r->data_sock);
    if (r->ctl_sock >= 0)
        close(r->ctl_sock);
    relay_wipe(&r->passwd);
    memset(r->cmd, 0, sizeof r->cmd);
    delete r;
}
