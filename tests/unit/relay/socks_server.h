// A small SOCKS5 relay server on loopback for the relay client's tests: one
// control connection served by a thread with a chosen behaviour, and the
// UDP socket the association binds.
#pragma once

#include "relay/relay.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

namespace relay_test {

// What the server does at each step of the exchange. The defaults ask for no credentials and
// answer the request with success and the real UDP address; a test changes only the field it is
// about.
struct behaviour {
    int method = RELAY_METHOD_NONE;   // chosen in answer to the greeting
    std::string user = "zeq", passwd = "s3cret"; // what the server accepts
    // Zero or more is sent as the status whatever the credentials were, so 0 lets wrong ones
    // through and 1 refuses right ones.
    int auth_status = -1;             // forced status; -1: check the credentials
    int reply_code = 0;
    int reply_atyp = 1;
    bool bnd_any = false;             // BND.ADDR 0.0.0.0
    bool silent_after_greeting = false;
    bool close_after_greeting = false;
};

// Reads exactly n bytes, looping because TCP may deliver them in pieces. It gives up on an error,
// on end of stream or after 5 seconds without data; that limit applies to each piece, not to the
// whole. With n of 0 it succeeds at once.
inline bool read_n(int fd, void *buf, size_t n)
{
    auto *p = static_cast<unsigned char *>(buf);
    size_t got = 0;
    while (got < n) {
        pollfd pf{fd, POLLIN, 0};
        if (poll(&pf, 1, 5000) <= 0)
            return false;
        ssize_t k = recv(fd, p + got, n - got, 0);
        if (k <= 0)
            return false;
        got += static_cast<size_t>(k);
    }
    return true;
}

// The constructor opens the sockets and starts a thread that plays one SOCKS5 exchange. That
// thread fills greeting, auth, request, client_udp and the control descriptor without a lock, so
// call join() before reading them or using the control connection.
class SocksServer {
public:
    explicit SocksServer(behaviour b) : b_(std::move(b))
    {
        lsn_ = socket(AF_INET, SOCK_STREAM, 0);
        int one = 1;
        setsockopt(lsn_, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
        // The port stays 0, so the kernel picks a free one for each socket and getsockname() reads
        // it back. Tests can then run side by side without clashing.
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        bind(lsn_, reinterpret_cast<sockaddr *>(&a), sizeof a);
        listen(lsn_, 4);
        socklen_t l = sizeof addr_;
        getsockname(lsn_, reinterpret_cast<sockaddr *>(&addr_), &l);
        udp_ = socket(AF_INET, SOCK_DGRAM, 0);
        bind(udp_, reinterpret_cast<sockaddr *>(&a), sizeof a);
        l = sizeof udp_addr_;
        getsockname(udp_, reinterpret_cast<sockaddr *>(&udp_addr_), &l);
        // Started last, when both sockets are bound and their addresses known, since serve() uses
        // them. A client may connect as soon as the constructor returns, because the socket is
        // already listening.
        thread_ = std::thread([this] { serve(); });
    }
    ~SocksServer()
    {
        // The thread must end before the descriptors are closed, as it may still be waiting on
        // them. If no client ever connects, this takes up to the 5 seconds of the accept wait.
        if (thread_.joinable())
            thread_.join();
        close_control();
        close(lsn_);
        close(udp_);
    }
    void join()
    {
        if (thread_.joinable())
            thread_.join();
    }

    const sockaddr_in &addr() const { return addr_; }
    const sockaddr_in &udp_addr() const { return udp_addr_; }
    int udp() const { return udp_; }
    int control() const { return ctl_; }
    void close_control()
    {
        if (ctl_ >= 0)
            close(ctl_);
        // Marks the connection as closed, so the destructor does not close the same number again
        // after a test or serve() has done so.
        ctl_ = -1;
    }

    // What the client sent.
    std::vector<uint8_t> greeting, auth, request;
    std::atomic<bool> digest_ok{false};
    sockaddr_in client_udp{}; // the data socket, from the request

    // One datagram at the server's UDP socket (empty after the wait).
    std::vector<uint8_t> udp_recv(sockaddr_in *from = nullptr, int ms = 2000)
    {
        pollfd p{udp_, POLLIN, 0};
        if (poll(&p, 1, ms) <= 0)
            return {};
        // Larger than any UDP datagram can be, so none is cut short. A datagram without data gives
        // an empty vector too, the same as a timeout.
        std::vector<uint8_t> b(70000);
        sockaddr_in f{};
        socklen_t fl = sizeof f;
        ssize_t n = recvfrom(udp_, b.data(), b.size(), 0, reinterpret_cast<sockaddr *>(&f), &fl);
        if (from)
            *from = f;
        b.resize(n > 0 ? static_cast<size_t>(n) : 0);
        return b;
    }
    // One whole 10-byte message from the control connection (empty after the wait).
    std::vector<uint8_t> ctl_recv(int ms = 2000)
    {
        std::vector<uint8_t> m(RELAY_HEADER_LEN);
        pollfd p{ctl_, POLLIN, 0};
        // ms limits only the wait for the first byte; after that read_n() applies its own 5
        // seconds to each piece.
        if (poll(&p, 1, ms) <= 0 || !read_n(ctl_, m.data(), m.size()))
            return {};
        return m;
    }
    void udp_send_to(const sockaddr_in &to, const std::vector<uint8_t> &d)
    {
        sendto(udp_, d.data(), d.size(), 0, reinterpret_cast<const sockaddr *>(&to), sizeof to);
    }

private:
    // Goes through greeting, method choice, optional login, request and reply, and stops at the
    // first step that fails. Except after close_after_greeting the control connection stays open
    // on return, so a test can go on using it.
    void serve()
    {
        pollfd p{lsn_, POLLIN, 0};
        if (poll(&p, 1, 5000) <= 0)
            return;
        ctl_ = accept(lsn_, nullptr, nullptr);
        unsigned char h[2];
        if (!read_n(ctl_, h, 2))
            return;
        greeting.assign(h, h + 2);
        // The second greeting byte is the number of methods offered, and that many bytes follow.
        std::vector<uint8_t> m(h[1]);
        if (!read_n(ctl_, m.data(), m.size()))
            return;
        greeting.insert(greeting.end(), m.begin(), m.end());
        if (b_.close_after_greeting) {
            close_control();
            return;
        }
        // The connection is left open without an answer, so the client has to run into its own
        // timeout instead of seeing the stream end.
        if (b_.silent_after_greeting)
            return;
        unsigned char choice[2] = {5, static_cast<unsigned char>(b_.method)};
        // MSG_NOSIGNAL turns a write to a client that has already gone into an error; the signal
        // would otherwise end the whole test process.
        send(ctl_, choice, 2, MSG_NOSIGNAL);
        if (b_.method == RELAY_METHOD_PASSWD || b_.method == RELAY_METHOD_CHALLENGE) {
            if (!read_auth())
                return;
        } else if (b_.method != RELAY_METHOD_NONE) {
            // Any other method is announced to the client and then not served, which lets a test
            // offer one the client cannot accept.
            return;
        }
        request.resize(RELAY_HEADER_LEN);
        if (!read_n(ctl_, request.data(), request.size()))
            return;
        client_udp.sin_family = AF_INET;
        client_udp.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        // The request is 4 fixed bytes, 4 of IPv4 address and 2 of port, so the port is at offset
        // 8. It is already in network order and is copied as it is; the address is taken to be
        // loopback.
        memcpy(&client_udp.sin_port, &request[8], 2);
        std::vector<uint8_t> r = {5, static_cast<uint8_t>(b_.reply_code), 0,
                                  static_cast<uint8_t>(b_.reply_atyp)};
        if (b_.reply_atyp == 4) {
            // An IPv6 reply: 16 zero bytes and port 9 after the 4-byte head, 22 bytes in all.
            r.resize(r.size() + 16, 0);
            r.push_back(0);
            r.push_back(9);
        } else if (b_.reply_atyp == 3) {
            const std::string name = "relay.example";
            // A name is preceded by its length, here 13, so this reply has 4 + 1 + 13 + 2 = 20
            // bytes.
            r.push_back(static_cast<uint8_t>(name.size()));
            r.insert(r.end(), name.begin(), name.end());
            r.push_back(0);
            r.push_back(9);
        } else {
            uint32_t ip = b_.bnd_any ? 0 : udp_addr_.sin_addr.s_addr;
            const auto *ipb = reinterpret_cast<const uint8_t *>(&ip);
            r.insert(r.end(), ipb, ipb + 4);
            const auto *pb = reinterpret_cast<const uint8_t *>(&udp_addr_.sin_port);
            r.insert(r.end(), pb, pb + 2);
        }
        send(ctl_, r.data(), r.size(), MSG_NOSIGNAL);
    }

    // Reads the login in either form, records it in auth in the order received, and sends a
    // status. The result follows the status sent, not the check, so a forced 0 lets serve() go on
    // to the request.
    bool read_auth()
    {
        unsigned char v[2];
        if (!read_n(ctl_, v, 2))
            return false;
        // The length is one byte, so a name has at most 255 characters. An empty one reads nothing
        // and is simply compared with the expected user.
        std::string user(v[1], '\0');
        if (!read_n(ctl_, user.data(), user.size()))
            return false;
        auth.assign(v, v + 2);
        auth.insert(auth.end(), user.begin(), user.end());
        bool ok = user == b_.user;
        if (b_.method == RELAY_METHOD_PASSWD) {
            unsigned char pl;
            if (!read_n(ctl_, &pl, 1))
                return false;
            std::string pw(pl, '\0');
            if (!read_n(ctl_, pw.data(), pw.size()))
                return false;
            auth.push_back(pl);
            auth.insert(auth.end(), pw.begin(), pw.end());
            ok = ok && pw == b_.passwd;
        } else {
            unsigned char nd[20];
            if (!read_n(ctl_, nd, sizeof nd))
                return false;
            auth.insert(auth.end(), nd, nd + 20);
            unsigned char want[16];
            relay_challenge_digest(user, nd, b_.passwd, want);
            // The last 16 of the 20 bytes are the client's digest. It must equal the one computed
            // here from the same user name, the received block and the server's password.
            digest_ok = memcmp(want, nd + 4, 16) == 0;
            ok = ok && digest_ok;
        }
        unsigned char st[2] = {1, static_cast<unsigned char>(
                                      b_.auth_status >= 0 ? b_.auth_status : (ok ? 0 : 1))};
        send(ctl_, st, 2, MSG_NOSIGNAL);
        return st[1] == 0;
    }

    behaviour b_;
    // A value of -1 means not open; close_control() relies on it when no client has connected.
    int lsn_ = -1, udp_ = -1, ctl_ = -1;
    sockaddr_in addr_{}, udp_addr_{};
    std::thread thread_;
};

} // namespace relay_test
