// The relay tunnel at work: tunnelled datagrams both ways, the keep-alive
// on the control connection and on the UDP path, and the control
// connection's timed transfers.
#include "relay/relay.h"

#include "cipher/md5.h"
#include "relay/relay_priv.h"
#include "runtime/log.h"

#include <arpa/inet.h>
#include <cerrno>
#include <climits>
#include <cstring>
#include <poll.h>
#include <sys/uio.h>

namespace {

int fail(relay *r, int err)
{
    r->last_error = err;
    errno = err;
    return -1;
}

unsigned char scramble_byte(const relay *r)
{
    return r->encrypt ? static_cast<unsigned char>(r->assoc_key & 0xFF) : 0;
}

void keepalive_msg(unsigned char m[RELAY_HEADER_LEN], int kind)
{
    memset(m, 0, RELAY_HEADER_LEN);
    m[0] = RELAY_KEEPALIVE_MARK;
    m[1] = static_cast<unsigned char>(kind);
    m[3] = 1;
}

bool same_addr(const sockaddr_in &a, const sockaddr_in &b)
{
    return a.sin_family == b.sin_family && a.sin_addr.s_addr == b.sin_addr.s_addr &&
           a.sin_port == b.sin_port;
}

int udp_send(relay *r, const void *data, size_t len)
{
    ssize_t n;
    do {
        n = sendto(r->data_sock, data, len, MSG_NOSIGNAL,
                   reinterpret_cast<const sockaddr *>(&r->relay_addr), sizeof r->relay_addr);
    } while (n < 0 && errno == EINTR);
    return n < 0 ? -1 : static_cast<int>(n);
}

// Handles one whole message from the control connection: 0, or -1 when an
// acknowledgement could not be sent.
int control_message(relay *r, unsigned char *m)
{
    if (m[0] != RELAY_KEEPALIVE_MARK)
        return 0;
    if (m[1] == RELAY_KEEPALIVE_ASK) {
        m[1] = RELAY_KEEPALIVE_ACK;
        if (send(r->ctl_sock, m, RELAY_HEADER_LEN, MSG_NOSIGNAL) != RELAY_HEADER_LEN) {
            LOG_ERR("FAILED");
            return fail(r, errno ? errno : EPIPE);
        }
    } else if (m[1] == RELAY_KEEPALIVE_ACK) {
        r->unanswered = 0;
    }
    return 0;
}

// Reads what waits on the control connection, 10 bytes a message, keeping
// a message that arrives in pieces for the next cycle. 0, or -1 on a
// failure (the server closing the connection is one).
int drain_control(relay *r)
{
    for (;;) {
        ssize_t n = recv(r->ctl_sock, r->ctl_in + r->ctl_have,
                         static_cast<size_t>(RELAY_HEADER_LEN - r->ctl_have), MSG_DONTWAIT);
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0) {
            if (errno == EAGAIN || errno == EWOULDBLOCK)
                return 0;
            LOG_ERR("SYS ERROR: %s", strerror(errno));
            return fail(r, errno);
        }
        if (n == 0) {
            LOG_ERR("relay server closed the control connection");
            return fail(r, EPIPE);
        }
        r->ctl_have += static_cast<int>(n);
        if (r->ctl_have < RELAY_HEADER_LEN)
            continue;
        r->ctl_have = 0;
        if (control_message(r, r->ctl_in) < 0)
            return -1;
    }
}

} // namespace

relay_deadline::relay_deadline(int timeout) : none(timeout <= 0), end{}
{
    clock_gettime(CLOCK_MONOTONIC, &end);
    end.tv_sec += timeout > 0 ? timeout : 0;
}

int relay_deadline::left_ms() const
{
    if (none)
        return -1;
    timespec now{};
    clock_gettime(CLOCK_MONOTONIC, &now);
    long long ms = (static_cast<long long>(end.tv_sec) - now.tv_sec) * 1000 +
                   (end.tv_nsec - now.tv_nsec) / 1000000;
    if (ms <= 0)
        return 0;
    return ms > INT_MAX ? INT_MAX : static_cast<int>(ms);
}

int relay_timed_io(relay *r, bool out, unsigned char *buf, size_t len)
{
    relay_deadline dl(r->timeout);
    size_t done = 0;
    while (done < len) {
        int left = dl.left_ms();
        if (left == 0)
            return ETIMEDOUT;
        pollfd p{r->ctl_sock, static_cast<short>(out ? POLLOUT : POLLIN), 0};
        int n = poll(&p, 1, left);
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0)
            return errno;
        if (n == 0)
            return ETIMEDOUT;
        if ((p.revents & POLLERR) || ((p.revents & POLLHUP) && out)) {
            int err = 0;
            socklen_t el = sizeof err;
            getsockopt(r->ctl_sock, SOL_SOCKET, SO_ERROR, &err, &el);
            return err ? err : EPIPE;
        }
        ssize_t k = out ? send(r->ctl_sock, buf + done, len - done, MSG_NOSIGNAL | MSG_DONTWAIT)
                        : recv(r->ctl_sock, buf + done, len - done, MSG_DONTWAIT);
        if (k == 0)
            return EPIPE;
        if (k < 0) {
            if (errno == EINTR || errno == EAGAIN || errno == EWOULDBLOCK)
                continue;
            return errno;
        }
        done += static_cast<size_t>(k);
    }
    return 0;
}

void relay_put32(unsigned char *p, uint32_t v)
{
    p[0] = static_cast<unsigned char>(v >> 24);
    p[1] = static_cast<unsigned char>(v >> 16);
    p[2] = static_cast<unsigned char>(v >> 8);
    p[3] = static_cast<unsigned char>(v);
}

void relay_challenge_digest(const std::string &user, const unsigned char nonce[4],
                            const std::string &passwd, unsigned char digest[16])
{
    md5_ctx ctx;
    md5_init(&ctx);
    md5_update(&ctx, user.data(), user.size());
    md5_update(&ctx, nonce, 4);
    md5_update(&ctx, passwd.data(), passwd.size());
    md5_final(&ctx, digest);
}

void relay_wipe(std::string *s)
{
    volatile char *p = s->data();
    for (size_t i = 0; i < s->size(); ++i)
        p[i] = 0;
    s->clear();
}

int relay_sendto(relay *r, const void *data, int len, int flags, const sockaddr *to,
                 socklen_t to_len)
{
    if (!r)
        return -1;
    if (r->type != SOCK_DGRAM || r->state != RELAY_STATE_READY) {
        LOG_ERR("FAILED");
        return fail(r, ENOTTY);
    }
    if (!to || to_len < sizeof(sockaddr_in) || to->sa_family != AF_INET || len < 0 ||
        (len > 0 && !data) || len > 65535 - RELAY_HEADER_LEN) {
        LOG_ERR("FAILED");
        return fail(r, EINVAL);
    }
    const auto *dst = reinterpret_cast<const sockaddr_in *>(to);
    unsigned char out[65535];
    out[0] = out[1] = out[2] = 0;
    out[3] = 1;
    memcpy(out + 4, &dst->sin_addr, 4);
    memcpy(out + 8, &dst->sin_port, 2);
    const auto *in = static_cast<const unsigned char *>(data);
    const unsigned char x = scramble_byte(r);
    for (int i = 0; i < len; ++i)
        out[RELAY_HEADER_LEN + i] = in[i] ^ x;
    ssize_t n;
    do {
        n = sendto(r->data_sock, out, static_cast<size_t>(len) + RELAY_HEADER_LEN,
                   flags | MSG_NOSIGNAL, reinterpret_cast<const sockaddr *>(&r->relay_addr),
                   sizeof r->relay_addr);
    } while (n < 0 && errno == EINTR);
    if (n < 0) {
        int e = errno;
        LOG_ERR("SYS ERROR: %s", strerror(e));
        return fail(r, e);
    }
    return static_cast<int>(n) - RELAY_HEADER_LEN;
}

int relay_recvfrom(relay *r, void *buf, int size, int flags, sockaddr *from, socklen_t *from_len)
{
    if (!r)
        return -1;
    if (from && (!from_len || *from_len < sizeof(sockaddr_in))) {
        LOG_ERR("FAILED");
        return fail(r, EINVAL);
    }
    if (r->type != SOCK_DGRAM || r->state != RELAY_STATE_READY) {
        LOG_ERR("FAILED");
        return fail(r, ENOTTY);
    }
    unsigned char hdr[RELAY_HEADER_LEN];
    iovec iov[2] = {{hdr, sizeof hdr}, {buf, static_cast<size_t>(size > 0 ? size : 0)}};
    sockaddr_in src{};
    msghdr mh{};
    mh.msg_name = &src;
    mh.msg_namelen = sizeof src;
    mh.msg_iov = iov;
    mh.msg_iovlen = 2;
    ssize_t n;
    do {
        n = recvmsg(r->data_sock, &mh, flags);
    } while (n < 0 && errno == EINTR);
    if (n < 0) {
        int e = errno;
        if (e != EAGAIN && e != EWOULDBLOCK)
            LOG_ERR("SYS ERROR: %s", strerror(e));
        return fail(r, e);
    }
    // Only the relay speaks on this socket: anything else is a stranger.
    if (mh.msg_namelen < sizeof src || !same_addr(src, r->relay_addr)) {
        char ip[INET_ADDRSTRLEN] = {};
        inet_ntop(AF_INET, &src.sin_addr, ip, sizeof ip);
        LOG_WARN("datagram from %s:%d, not the relay, dropped", ip, ntohs(src.sin_port));
        return fail(r, EAGAIN);
    }
    if (mh.msg_flags & MSG_TRUNC) {
        LOG_WARN("relayed datagram larger than %d bytes, dropped", size);
        return fail(r, EAGAIN);
    }
    if (n < RELAY_HEADER_LEN) {
        LOG_ERR("FAILED");
        return fail(r, EDOM);
    }
    if (hdr[0] == RELAY_KEEPALIVE_MARK) {
        if (hdr[1] == RELAY_KEEPALIVE_ASK) {
            unsigned char ack[RELAY_HEADER_LEN];
            keepalive_msg(ack, RELAY_KEEPALIVE_ACK);
            if (udp_send(r, ack, sizeof ack) < 0) {
                int e = errno;
                LOG_ERR("FAILED");
                return fail(r, e);
            }
        } else if (hdr[1] == RELAY_KEEPALIVE_ACK) {
            r->unanswered = 0;
        }
        return fail(r, EAGAIN);
    }
    if (hdr[0] == 0 && hdr[1] != 0) {
        LOG_ERR("FAILED");
        return fail(r, hdr[1]);
    }
    if (hdr[0] != 0 || hdr[2] != 0 || hdr[3] != 1) {
        LOG_ERR("FAILED");
        return fail(r, EDOM);
    }
    if (from) {
        sockaddr_in a{};
        a.sin_family = AF_INET;
        memcpy(&a.sin_addr, hdr + 4, 4);
        memcpy(&a.sin_port, hdr + 8, 2);
        memcpy(from, &a, sizeof a);
        *from_len = sizeof a;
    }
    const int got = static_cast<int>(n) - RELAY_HEADER_LEN;
    const unsigned char x = scramble_byte(r);
    if (got > 0 && x) {
        auto *p = static_cast<unsigned char *>(buf);
        for (int i = 0; i < got; ++i)
            p[i] ^= x;
    }
    return got;
}

int relay_keepalive(relay *r)
{
    if (!r)
        return -1;
    unsigned char m[RELAY_HEADER_LEN];
    if (r->ctl_sock >= 0 && drain_control(r) < 0)
        return -1; // the server closed the control connection (or it failed)
    if (!r->private_keepalive)
        return 0;  // a standard server: watching the control connection is all
    if (r->ctl_sock >= 0) {
        keepalive_msg(m, RELAY_KEEPALIVE_ASK);
        if (send(r->ctl_sock, m, sizeof m, MSG_NOSIGNAL | MSG_DONTWAIT) != RELAY_HEADER_LEN) {
            int e = errno ? errno : EPIPE;
            LOG_ERR("SYS ERROR: %s", strerror(e));
            return fail(r, e);
        }
    }
    keepalive_msg(m, RELAY_KEEPALIVE_ASK);
    if (udp_send(r, m, sizeof m) < 0) {
        int e = errno;
        LOG_ERR("SYS ERROR: %s", strerror(e));
        return fail(r, e);
    }
    if (r->unanswered >= RELAY_KEEPALIVE_LIMIT) {
        LOG_ERR("relay keep-alive unanswered %d times", r->unanswered + 1);
        return -1;
    }
    ++r->unanswered;
    return 0;
}
