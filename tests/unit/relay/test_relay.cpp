// The relay client against a small SOCKS5 server: login with each method,
// the refusals, the tunnelled datagrams both ways with and without
// scrambling, the keep-alives on both paths and the port choice.
#include "net/keepalive.h"
#include "relay/relay.h"
#include "sip/phone.h"
#include "socks_server.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <fcntl.h>
#include <memory>

namespace {

using relay_test::behaviour;
using relay_test::SocksServer;

struct relay_free {
    void operator()(relay *r) const { relay_close(r); }
};
using relay_ptr = std::unique_ptr<relay, relay_free>;

relay_ptr make_relay(const SocksServer &s, const char *user, const char *pw, int encrypt = 0,
                     int timeout = 5)
{
    relay_ptr r(relay_socket(AF_INET, SOCK_DGRAM, IPPROTO_UDP));
    EXPECT_TRUE(r);
    relay_setopt(r.get(), RELAY_OPT_TIMEOUT, &timeout);
    relay_setopt(r.get(), RELAY_OPT_SERVER, &s.addr());
    relay_setopt(r.get(), RELAY_OPT_USER, user);
    relay_setopt(r.get(), RELAY_OPT_PASSWD, pw);
    relay_setopt(r.get(), RELAY_OPT_ENCRYPT, &encrypt);
    return r;
}

int login(relay *r)
{
    sockaddr_in any{};
    any.sin_family = AF_INET;
    return relay_bind(r, reinterpret_cast<sockaddr *>(&any), sizeof any);
}

const std::vector<uint8_t> kKeepalive = {173, 0, 0, 1, 0, 0, 0, 0, 0, 0};
const std::vector<uint8_t> kAck = {173, 1, 0, 1, 0, 0, 0, 0, 0, 0};

// A tunnelled datagram as the server sends it: header from src, payload.
std::vector<uint8_t> tunnelled(const char *ip, uint16_t port, const std::string &payload,
                               uint8_t x = 0)
{
    std::vector<uint8_t> d = {0, 0, 0, 1};
    in_addr a{};
    inet_pton(AF_INET, ip, &a);
    const auto *b = reinterpret_cast<const uint8_t *>(&a);
    d.insert(d.end(), b, b + 4);
    d.push_back(static_cast<uint8_t>(port >> 8));
    d.push_back(static_cast<uint8_t>(port));
    for (char c : payload)
        d.push_back(static_cast<uint8_t>(c) ^ x);
    return d;
}

int recv_one(relay *r, std::string *out, sockaddr_in *from = nullptr)
{
    pollfd p{relay_socket_no(r), POLLIN, 0};
    if (poll(&p, 1, 2000) <= 0)
        return -2;
    char buf[2048];
    sockaddr_in f{};
    socklen_t fl = sizeof f;
    int n = relay_recvfrom(r, buf, sizeof buf, 0, reinterpret_cast<sockaddr *>(&f), &fl);
    if (n >= 0 && out)
        out->assign(buf, static_cast<size_t>(n));
    if (from)
        *from = f;
    return n;
}

TEST(RelayLogin, NoAuthenticationWhenNoUserIsSetAndTheAssociation)
{
    behaviour b;
    b.method = RELAY_METHOD_NONE;
    SocksServer s(b);
    auto r = make_relay(s, nullptr, nullptr);
    ASSERT_EQ(login(r.get()), 0);
    s.join();
    EXPECT_EQ(s.greeting, (std::vector<uint8_t>{5, 1, 0}));
    EXPECT_TRUE(s.auth.empty());
    // Request: UDP ASSOCIATE, IPv4, 0.0.0.0 and the data socket's port.
    ASSERT_EQ(s.request.size(), 10u);
    EXPECT_EQ(std::vector<uint8_t>(s.request.begin(), s.request.begin() + 8),
              (std::vector<uint8_t>{5, 3, 0, 1, 0, 0, 0, 0}));
    sockaddr_in own{};
    socklen_t ol = sizeof own;
    ASSERT_EQ(relay_getsockname(r.get(), reinterpret_cast<sockaddr *>(&own), &ol), 0);
    EXPECT_EQ(own.sin_addr.s_addr, s.addr().sin_addr.s_addr);
    EXPECT_EQ(own.sin_port, s.client_udp.sin_port);
    EXPECT_GE(ntohs(own.sin_port), 1024);
    // A standard server knows no private keep-alive: none on either path.
    EXPECT_TRUE(s.ctl_recv(100).empty());
    EXPECT_TRUE(s.udp_recv(nullptr, 100).empty());
}

// A standard login (no authentication, RFC 1929): the keep-alive cycle sends
// nothing a standard server would have to answer, so an agent behind it
// lives past the seventh cycle; it watches the control connection instead
// (TCP keep-alive on, its closure fails the cycle).
TEST(RelayLogin, StandardLoginWatchesTheControlConnectionInsteadOfTheKeepalive)
{
    for (int method : {RELAY_METHOD_NONE, RELAY_METHOD_PASSWD}) {
        behaviour b;
        b.method = method;
        SocksServer s(b);
        auto r = method == RELAY_METHOD_NONE ? make_relay(s, nullptr, nullptr)
                                             : make_relay(s, "zeq", "s3cret");
        ASSERT_EQ(login(r.get()), 0) << method;
        s.join();
        int on = 0;
        socklen_t ol = sizeof on;
        ASSERT_EQ(getsockopt(r->ctl_sock, SOL_SOCKET, SO_KEEPALIVE, &on, &ol), 0);
        EXPECT_EQ(on, 1) << method;
        for (int cycle = 2; cycle <= 10; ++cycle)
            ASSERT_EQ(relay_keepalive(r.get()), 0) << method << " cycle " << cycle;
        EXPECT_TRUE(s.ctl_recv(50).empty()) << method;
        EXPECT_TRUE(s.udp_recv(nullptr, 50).empty()) << method;
        s.close_control();
        usleep(20000);
        EXPECT_EQ(relay_keepalive(r.get()), -1) << method;
        EXPECT_EQ(relay_get_last_error(r.get()), EPIPE) << method;
    }
}

TEST(RelayLogin, UserAndPasswordOfRfc1929AndNoScramblingWithIt)
{
    behaviour b;
    b.method = RELAY_METHOD_PASSWD;
    SocksServer s(b);
    auto r = make_relay(s, "zeq", "s3cret", 1); // scrambling asked, server picks method 2
    ASSERT_EQ(login(r.get()), 0);
    s.join();
    EXPECT_EQ(s.greeting, (std::vector<uint8_t>{5, 2, 173, 2}));
    const std::string want = std::string("\x01\x03zeq\x06s3cret");
    EXPECT_EQ(s.auth, std::vector<uint8_t>(want.begin(), want.end()));
    sockaddr_in to{};
    to.sin_family = AF_INET;
    inet_pton(AF_INET, "192.0.2.7", &to.sin_addr);
    to.sin_port = htons(5060);
    ASSERT_EQ(relay_sendto(r.get(), "REGISTER", 8, 0, reinterpret_cast<sockaddr *>(&to), sizeof to), 8);
    EXPECT_EQ(s.udp_recv(), tunnelled("192.0.2.7", 5060, "REGISTER"));
}

TEST(RelayLogin, ChallengeMethodScramblesBothWaysButNeverTheHeader)
{
    behaviour b;
    b.method = RELAY_METHOD_CHALLENGE;
    SocksServer s(b);
    auto r = make_relay(s, "zeq", "s3cret", 1);
    ASSERT_EQ(login(r.get()), 0);
    s.join();
    EXPECT_TRUE(s.digest_ok);
    ASSERT_EQ(s.auth.size(), 3u + 22u - 0u); // 1, n, user, nonce, digest
    // The password is not in the message.
    EXPECT_EQ(std::string(s.auth.begin(), s.auth.end()).find("s3cret"), std::string::npos);
    const uint8_t x = s.auth[2 + 3 + 3]; // last nonce byte
    ASSERT_NE(x, 0);
    s.udp_recv();
    sockaddr_in from{};
    sockaddr_in to{};
    to.sin_family = AF_INET;
    inet_pton(AF_INET, "192.0.2.7", &to.sin_addr);
    to.sin_port = htons(5060);
    ASSERT_EQ(relay_sendto(r.get(), "OPTIONS", 7, 0, reinterpret_cast<sockaddr *>(&to), sizeof to), 7);
    EXPECT_EQ(s.udp_recv(&from), tunnelled("192.0.2.7", 5060, "OPTIONS", x));

    s.udp_send_to(from, tunnelled("192.0.2.9", 5070, "SIP/2.0 200 OK", x));
    std::string got;
    sockaddr_in src{};
    ASSERT_EQ(recv_one(r.get(), &got, &src), 14);
    EXPECT_EQ(got, "SIP/2.0 200 OK");
    char ip[INET_ADDRSTRLEN];
    inet_ntop(AF_INET, &src.sin_addr, ip, sizeof ip);
    EXPECT_STREQ(ip, "192.0.2.9");
    EXPECT_EQ(ntohs(src.sin_port), 5070);
}

TEST(RelayLogin, RefusalsAndFailuresEndWithTheirErrors)
{
    const struct {
        const char *what;
        behaviour b;
        const char *user;
        int want;
    } cases[] = {
        {"method not offered", {0xFF}, "zeq", EACCES},
        {"challenge without scrambling asked", {RELAY_METHOD_CHALLENGE}, "zeq", EACCES},
        {"password refused", {RELAY_METHOD_PASSWD, "zeq", "other"}, "zeq", EACCES},
        {"password method without a user", {RELAY_METHOD_PASSWD}, nullptr, EACCES},
        {"reply code 5", {RELAY_METHOD_NONE, "zeq", "s3cret", -1, 5}, nullptr, 5},
        {"IPv6 bound address", {RELAY_METHOD_NONE, "zeq", "s3cret", -1, 0, 4}, nullptr, EAFNOSUPPORT},
        {"domain bound address", {RELAY_METHOD_NONE, "zeq", "s3cret", -1, 0, 3}, nullptr, EAFNOSUPPORT},
        {"connection closed", {RELAY_METHOD_NONE, "zeq", "s3cret", -1, 0, 1, false, false, true}, nullptr, EPIPE},
    };
    for (const auto &c : cases) {
        SocksServer s(c.b);
        auto r = make_relay(s, c.user, c.user ? "s3cret" : nullptr);
        EXPECT_EQ(login(r.get()), -1) << c.what;
        EXPECT_EQ(relay_get_last_error(r.get()), c.want) << c.what;
        // Only the refused request leaves its reply code.
        EXPECT_EQ(relay_get_refused_reply(r.get()), c.b.reply_code) << c.what;
        // Nothing goes through a relay that is not logged in.
        sockaddr_in to = s.udp_addr();
        EXPECT_EQ(relay_sendto(r.get(), "x", 1, 0, reinterpret_cast<sockaddr *>(&to), sizeof to), -1);
        EXPECT_EQ(relay_get_last_error(r.get()), ENOTTY);
        r.reset(); // the server sees the connection end
        s.join();
    }
}

TEST(RelayLogin, ReplyCodesAreNamedAsRfc1928NamesThem)
{
    const struct {
        int code;
        const char *text;
    } cases[] = {
        {1, "general SOCKS server failure"}, {2, "connection not allowed by ruleset"},
        {3, "Network unreachable"},          {4, "Host unreachable"},
        {5, "Connection refused"},           {6, "TTL expired"},
        {7, "Command not supported"},        {8, "Address type not supported"},
        {9, "unassigned reply code"},        {255, "unassigned reply code"},
    };
    for (const auto &c : cases)
        EXPECT_STREQ(relay_reply_text(c.code), c.text) << c.code;
}

TEST(RelayLogin, SilentServerTimesOut)
{
    behaviour b;
    b.silent_after_greeting = true;
    SocksServer s(b);
    auto r = make_relay(s, nullptr, nullptr, 0, 1);
    EXPECT_EQ(login(r.get()), -1);
    EXPECT_EQ(relay_get_last_error(r.get()), ETIMEDOUT);
}

TEST(RelayLogin, BoundAddressZeroMeansTheServer)
{
    behaviour b;
    b.bnd_any = true;
    SocksServer s(b);
    auto r = make_relay(s, nullptr, nullptr);
    ASSERT_EQ(login(r.get()), 0);
    s.join();
    // A tunnelled datagram goes to the server's address and the bound port.
    sockaddr_in to{};
    to.sin_family = AF_INET;
    inet_pton(AF_INET, "192.0.2.7", &to.sin_addr);
    to.sin_port = htons(5060);
    ASSERT_EQ(relay_sendto(r.get(), "OPTIONS", 7, 0, reinterpret_cast<sockaddr *>(&to), sizeof to), 7);
    EXPECT_EQ(s.udp_recv(), tunnelled("192.0.2.7", 5060, "OPTIONS"));
}

TEST(RelayOptions, BadArgumentsAreRefused)
{
    EXPECT_EQ(relay_socket(AF_INET6, SOCK_DGRAM, IPPROTO_UDP), nullptr);
    relay_ptr r(relay_socket(AF_INET, SOCK_DGRAM, IPPROTO_UDP));
    ASSERT_TRUE(r);
    int v = 1;
    EXPECT_EQ(relay_setopt(r.get(), 2, &v), -1);
    EXPECT_EQ(relay_get_last_error(r.get()), EINVAL);
    sockaddr_in six{};
    six.sin_family = AF_INET6;
    EXPECT_EQ(relay_setopt(r.get(), RELAY_OPT_SERVER, &six), -1);
    EXPECT_EQ(relay_setopt(r.get(), RELAY_OPT_TIMEOUT, &v), 0);
    EXPECT_EQ(relay_get_last_error(r.get()), 0);
    sockaddr_in server{};
    server.sin_family = AF_INET;
    inet_pton(AF_INET, "127.0.0.1", &server.sin_addr);
    relay_setopt(r.get(), RELAY_OPT_SERVER, &server);
    sockaddr_in other{};
    other.sin_family = AF_INET;
    inet_pton(AF_INET, "10.1.2.3", &other.sin_addr);
    EXPECT_EQ(relay_bind(r.get(), reinterpret_cast<sockaddr *>(&other), sizeof other), -1);
    EXPECT_EQ(relay_get_last_error(r.get()), EINVAL);
    sockaddr_in own{};
    socklen_t ol = sizeof own;
    EXPECT_EQ(relay_getsockname(r.get(), reinterpret_cast<sockaddr *>(&own), &ol), -1);
}

TEST(RelayPort, RandomNumberModulo65536AboveTheReservedPorts)
{
    const struct {
        long r;
        int port;
    } cases[] = {{0, 1024}, {1023, 2047}, {1024, 1024}, {65535, 65535},
                 {65536, 1024}, {65536 + 1023, 2047}, {70000, 4464}, {2147483647, 65535}};
    for (const auto &c : cases)
        EXPECT_EQ(relay_random_port(c.r), c.port) << c.r;
}

long g_draws[3];
int g_draw = 0;
long scripted() { return g_draws[g_draw++ % 3]; }

TEST(RelayPort, TakenRandomPortIsReplacedByAnother)
{
    int taken = socket(AF_INET, SOCK_DGRAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    ASSERT_EQ(bind(taken, reinterpret_cast<sockaddr *>(&a), sizeof a), 0);
    socklen_t l = sizeof a;
    getsockname(taken, reinterpret_cast<sockaddr *>(&a), &l);
    int freefd = socket(AF_INET, SOCK_DGRAM, 0);
    sockaddr_in f{};
    f.sin_family = AF_INET;
    bind(freefd, reinterpret_cast<sockaddr *>(&f), sizeof f);
    l = sizeof f;
    getsockname(freefd, reinterpret_cast<sockaddr *>(&f), &l);
    close(freefd); // free again, and known
    g_draws[0] = ntohs(a.sin_port);
    g_draws[1] = ntohs(f.sin_port);
    g_draws[2] = ntohs(f.sin_port);
    g_draw = 0;
    relay_set_random(scripted);
    behaviour b;
    SocksServer s(b);
    auto r = make_relay(s, nullptr, nullptr);
    EXPECT_EQ(login(r.get()), 0);
    relay_set_random(nullptr);
    s.join();
    EXPECT_EQ(ntohs(s.client_udp.sin_port), ntohs(f.sin_port));
    close(taken);
}

// ---- a logged-in tunnel ------------------------------------------------------

class Tunnel : public ::testing::Test {
protected:
    void SetUp() override
    {
        // The private keep-alive runs after the challenge method only.
        behaviour b;
        b.method = RELAY_METHOD_CHALLENGE;
        srv = std::make_unique<SocksServer>(b);
        r = make_relay(*srv, "zeq", "s3cret", 1);
        ASSERT_EQ(login(r.get()), 0);
        srv->join();
        ASSERT_EQ(srv->ctl_recv(), kKeepalive);
        sockaddr_in from{};
        ASSERT_EQ(srv->udp_recv(&from), kKeepalive);
        client = from;
    }
    std::unique_ptr<SocksServer> srv;
    relay_ptr r;
    sockaddr_in client{};
};

TEST_F(Tunnel, DatagramsOfTheServerAndTheirFaults)
{
    const struct {
        const char *what;
        std::vector<uint8_t> d;
        int result, error;
    } cases[] = {
        {"exactly the header", tunnelled("192.0.2.1", 1, ""), 0, 0},
        {"shorter than the header", {0, 0, 0, 1, 1}, -1, EDOM},
        {"fragment", {0, 0, 1, 1, 1, 2, 3, 4, 0, 5, 'x'}, -1, EDOM},
        {"address type 3", {0, 0, 0, 3, 1, 2, 3, 4, 0, 5, 'x'}, -1, EDOM},
        {"error byte", {0, 7, 0, 1, 1, 2, 3, 4, 0, 5}, -1, 7},
        {"acknowledgement", kAck, -1, EAGAIN},
    };
    for (const auto &c : cases) {
        srv->udp_send_to(client, c.d);
        EXPECT_EQ(recv_one(r.get(), nullptr), c.result) << c.what;
        if (c.result < 0) {
            EXPECT_EQ(relay_get_last_error(r.get()), c.error) << c.what;
        }
    }
}

TEST_F(Tunnel, ServerKeepaliveOnTheUdpPathIsAcknowledgedAndConsumed)
{
    srv->udp_send_to(client, kKeepalive);
    EXPECT_EQ(recv_one(r.get(), nullptr), -1);
    EXPECT_EQ(relay_get_last_error(r.get()), EAGAIN);
    EXPECT_EQ(srv->udp_recv(), kAck);
}

TEST_F(Tunnel, DatagramFromAStrangerIsDropped)
{
    int stranger = socket(AF_INET, SOCK_DGRAM, 0);
    const auto d = tunnelled("192.0.2.1", 5060, "SIP/2.0 200 OK");
    sendto(stranger, d.data(), d.size(), 0, reinterpret_cast<const sockaddr *>(&client), sizeof client);
    EXPECT_EQ(recv_one(r.get(), nullptr), -1);
    EXPECT_EQ(relay_get_last_error(r.get()), EAGAIN);
    close(stranger);
    // The relay's own datagram still passes.
    srv->udp_send_to(client, d);
    std::string got;
    EXPECT_EQ(recv_one(r.get(), &got), 14);
}

TEST_F(Tunnel, DatagramLargerThanTheBufferIsDropped)
{
    srv->udp_send_to(client, tunnelled("192.0.2.1", 5060, std::string(100, 'a')));
    pollfd p{relay_socket_no(r.get()), POLLIN, 0};
    ASSERT_EQ(poll(&p, 1, 2000), 1);
    char small[50];
    EXPECT_EQ(relay_recvfrom(r.get(), small, sizeof small, 0, nullptr, nullptr), -1);
    EXPECT_EQ(relay_get_last_error(r.get()), EAGAIN);
}

TEST_F(Tunnel, UnansweredKeepalivesFailTheSeventhCycle)
{
    // The login ran the first cycle.
    for (int cycle = 2; cycle <= 6; ++cycle)
        EXPECT_EQ(relay_keepalive(r.get()), 0) << cycle;
    EXPECT_EQ(relay_keepalive(r.get()), -1);
}

TEST_F(Tunnel, StoppedAcknowledgementsEndTheAgentOnTheSeventhCycle)
{
    // The phone's 30-second timer runs the cycle and ends the process when it fails.
    phone ph;
    ph.relay_conn = r.get();
    g_relay_keepalive = relay_keepalive;
    for (int cycle = 2; cycle <= 6; ++cycle)
        EXPECT_EQ(phone_relay(&ph), 1) << cycle;
    EXPECT_EXIT(phone_relay(&ph), testing::ExitedWithCode(255), "relay keepalive error");
    g_relay_keepalive = nullptr;
    ph.relay_conn = nullptr;
}

TEST_F(Tunnel, AcknowledgementsOnEitherPathKeepItAlive)
{
    for (int cycle = 0; cycle < 10; ++cycle) {
        if (cycle % 2)
            srv->udp_send_to(client, kAck);
        else
            send(srv->control(), kAck.data(), kAck.size(), MSG_NOSIGNAL);
        if (cycle % 2)
            recv_one(r.get(), nullptr); // the socket poll hands the UDP ack over
        else
            usleep(20000);
        ASSERT_EQ(relay_keepalive(r.get()), 0) << cycle;
    }
}

TEST_F(Tunnel, ServerKeepaliveOnTheControlConnectionInPiecesIsAnswered)
{
    send(srv->control(), kKeepalive.data(), 4, MSG_NOSIGNAL);
    usleep(20000);
    ASSERT_EQ(relay_keepalive(r.get()), 0); // half a message: kept
    EXPECT_EQ(srv->ctl_recv(), kKeepalive); // our own keep-alive
    send(srv->control(), kKeepalive.data() + 4, 6, MSG_NOSIGNAL);
    usleep(20000);
    ASSERT_EQ(relay_keepalive(r.get()), 0);
    EXPECT_EQ(srv->ctl_recv(), kAck);       // the answer to the whole message
    EXPECT_EQ(srv->ctl_recv(), kKeepalive);
}

TEST_F(Tunnel, ClosedControlConnectionFailsTheCycle)
{
    srv->close_control();
    usleep(20000);
    EXPECT_EQ(relay_keepalive(r.get()), -1);
    EXPECT_EQ(relay_get_last_error(r.get()), EPIPE);
}

} // namespace
