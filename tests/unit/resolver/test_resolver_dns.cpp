// The resolver against a real name server (dnsmasq on loopback with its own
// records) and against test sockets that stand in for name servers: a
// silent one, and one that relays dnsmasq's answers or forges them.
#include "common/loopback.h"
#include "resolver_fixture.h"

#include "runtime/app.h"
#include "runtime/ksock.h"

#include <ares.h>
#include <gmock/gmock.h>
#include <arpa/nameser.h>
#include <cerrno>
#include <chrono>
#include <csignal>
#include <fcntl.h>
#include <functional>
#include <poll.h>
#include <pwd.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <thread>

using namespace rtest;

namespace {

using bytes = std::vector<unsigned char>;

int64_t now_ms()
{
    using namespace std::chrono;
    return duration_cast<milliseconds>(steady_clock::now().time_since_epoch()).count();
}

// Sanitized builds run slower: waits scale with this.
constexpr int slow()
{
#if defined(__SANITIZE_ADDRESS__)
    return 3;
#else
    return 1;
#endif
}

// A UDP socket on 127.0.0.1 with an ephemeral port.
struct udp_sock {
    int fd = -1;
    sockaddr_in addr{};

    udp_sock()
    {
        fd = zeq_test::loopback_udp(&addr, SOCK_CLOEXEC);
    }
    ~udp_sock() { close(fd); }
    udp_sock(const udp_sock &) = delete;
    udp_sock &operator=(const udp_sock &) = delete;

    int port() const { return ntohs(addr.sin_port); }

    void send(const bytes &data, const sockaddr_in &to) const
    {
        sendto(fd, data.data(), data.size(), 0, reinterpret_cast<const sockaddr *>(&to),
               sizeof to);
    }

    // One datagram, or an empty vector after timeout_ms.
    bytes recv(int timeout_ms, sockaddr_in *from = nullptr) const
    {
        pollfd p{fd, POLLIN, 0};
        if (poll(&p, 1, timeout_ms) <= 0)
            return {};
        bytes buf(65535);
        sockaddr_in src{};
        socklen_t len = sizeof src;
        ssize_t n = recvfrom(fd, buf.data(), buf.size(), 0, reinterpret_cast<sockaddr *>(&src),
                             &len);
        if (n < 0)
            return {};
        buf.resize(static_cast<size_t>(n));
        if (from)
            *from = src;
        return buf;
    }
};

sockaddr_in loopback(int port)
{
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    a.sin_port = htons(static_cast<uint16_t>(port));
    return a;
}

bytes make_query(const char *name, uint16_t id)
{
    unsigned char *buf = nullptr;
    int len = 0;
    if (ares_create_query(name, ns_c_in, ns_t_a, id, 1, &buf, &len, 0) != ARES_SUCCESS)
        return {};
    bytes q(buf, buf + len);
    ares_free_string(buf);
    return q;
}

uint16_t id_of(const bytes &msg) { return static_cast<uint16_t>(msg[0] << 8 | msg[1]); }

bytes with_id(bytes msg, uint16_t id)
{
    msg[0] = static_cast<unsigned char>(id >> 8);
    msg[1] = static_cast<unsigned char>(id & 0xff);
    return msg;
}

// dnsmasq on 127.0.0.1 with a free port, in the foreground, with its own
// records only; stopped by its pid.
class dnsmasq_proc {
  public:
    bool start(const std::string &dir)
    {
        for (int attempt = 0; attempt < 5; ++attempt) {
            int p;
            {
                udp_sock probe; // a port free at this moment
                p = probe.port();
            }
            if (spawn(dir, p) && ready(p)) {
                port = p;
                return true;
            }
            stop();
        }
        return false;
    }

    void stop()
    {
        if (pid <= 0)
            return;
        kill(pid, SIGTERM);
        for (int i = 0; i < 200; ++i) {
            if (waitpid(pid, nullptr, WNOHANG) == pid) {
                pid = -1;
                return;
            }
            usleep(10000);
        }
        kill(pid, SIGKILL);
        waitpid(pid, nullptr, 0);
        pid = -1;
    }

    // Sends a query to dnsmasq and returns its reply (empty on time-out).
    bytes exchange(const bytes &query) const
    {
        udp_sock client;
        for (int i = 0; i < 10 * slow(); ++i) {
            client.send(query, loopback(port));
            bytes r = client.recv(200);
            if (!r.empty())
                return r;
        }
        return {};
    }

    pid_t pid = -1;
    int port = 0;

  private:
    bool spawn(const std::string &dir, int p)
    {
        std::vector<std::string> args = {
            "/usr/sbin/dnsmasq",
            "--keep-in-foreground",
            "--conf-file=/dev/null",
            "--no-resolv",
            "--no-hosts",
            "--port=" + std::to_string(p),
            "--listen-address=127.0.0.1",
            "--bind-interfaces",
            "--pid-file=" + dir + "/dnsmasq.pid",
            "--log-facility=" + dir + "/dnsmasq.log",
            "--host-record=alpha.test,10.1.2.3",
            "--cname=alias.test,alpha.test",
            "--cname=second.test,alias.test",
            "--host-record=multi.test,10.0.0.1",
            "--host-record=multi.test,10.0.0.2",
            "--host-record=multi.test,10.0.0.3",
        };
        if (passwd *pw = getpwuid(getuid()))
            args.push_back(std::string("--user=") + pw->pw_name);
        std::vector<char *> argv;
        for (auto &a : args)
            argv.push_back(a.data());
        argv.push_back(nullptr);
        pid = fork();
        if (pid < 0)
            return false;
        if (pid == 0) {
            int null = open("/dev/null", O_RDWR);
            dup2(null, 0);
            dup2(null, 1);
            dup2(null, 2);
            execv(argv[0], argv.data());
            _exit(127);
        }
        return true;
    }

    bool ready(int p)
    {
        udp_sock client;
        bytes q = make_query("alpha.test", 7);
        for (int i = 0; i < 50 * slow(); ++i) {
            if (waitpid(pid, nullptr, WNOHANG) == pid) {
                pid = -1; // exited: the port was taken after all
                return false;
            }
            client.send(q, loopback(p));
            if (!client.recv(100).empty())
                return true;
        }
        return false;
    }
};

struct completion {
    int calls = 0;
    int status = -1;
    uint32_t addr = 0;
};

void on_done(int status, uint32_t addr, void *ctx)
{
    auto *c = static_cast<completion *>(ctx);
    c->calls++;
    c->status = status;
    c->addr = addr;
}

class ResolverDns : public ResolverTest {
  protected:
    void SetUp() override
    {
        ResolverTest::SetUp();
        ASSERT_EQ(ksock_list_init(&socks), 0);
        ASSERT_TRUE(dns.start(dir)) << "dnsmasq did not start";
    }

    void TearDown() override
    {
        dns.stop();
        klist_empty(&socks);
        ResolverTest::TearDown();
    }

    // Starts the resolver with the given name server ports on 127.0.0.1 and
    // registers its socket.
    void use_servers(std::initializer_list<int> ports)
    {
        std::string conf = "search test\n";
        for (int p : ports)
            conf += "nameserver 127.0.0.1#" + std::to_string(p) + "\n";
        ASSERT_EQ(start(conf), 0);
        ASSERT_EQ(resolver_register(&res, &socks), 0);
    }

    // Main-loop passes until done() holds or the time is up.
    bool pump(const std::function<bool()> &done, int ms = 3000)
    {
        const int64_t end = now_ms() + static_cast<int64_t>(ms) * slow();
        do {
            resolver_run(&res);
            ksock_run(&socks, 10);
            if (done())
                return true;
        } while (now_ms() < end);
        return false;
    }

    // A few passes that let anything already sent arrive and be handled.
    void settle() { pump([] { return false; }, 150); }

    klist socks;
    dnsmasq_proc dns;
};

} // namespace

TEST_F(ResolverDns, AsyncResolutionThroughTheMainLoop)
{
    use_servers({dns.port});
    struct {
        const char *name;
        std::vector<std::string> accept;
    } cases[] = {
        {"alpha.test", {"10.1.2.3"}},
        {"alias.test", {"10.1.2.3"}},  // CNAME whose alias is the name asked for
        {"second.test", {"10.1.2.3"}}, // chain of two CNAMEs
        {"multi.test", {"10.0.0.1", "10.0.0.2", "10.0.0.3"}},
    };
    for (auto &c : cases) {
        completion done;
        ASSERT_EQ(resolver_go(&res, c.name, &done, on_done), 0);
        ASSERT_TRUE(pump([&] { return done.calls > 0; })) << c.name;
        EXPECT_EQ(done.calls, 1);
        EXPECT_EQ(done.status, 0);
        EXPECT_THAT(c.accept, testing::Contains(ip(done.addr))) << c.name;
        EXPECT_EQ(resolver_lookup(&res, c.name), done.addr);
        auto *item = static_cast<lookup_item *>(
            klist_search_ex(&res.cache, c.name, [](const void *p, const void *k) {
                return static_cast<const lookup_item *>(p)->name ==
                               static_cast<const char *>(k)
                           ? 0
                           : 1;
            }));
        ASSERT_NE(item, nullptr);
        EXPECT_EQ(item->expiry, g_now + RESOLVER_CACHE_SEC);
    }
    EXPECT_EQ(res.waiting.count, 0);
}

TEST_F(ResolverDns, InstantResolution)
{
    use_servers({dns.port});
    for (const char *name : {"alpha.test", "second.test"}) {
        uint32_t addr = 0;
        EXPECT_EQ(resolver_instant_go(&res, name, &addr, 3 * slow()), 0) << name;
        EXPECT_EQ(ip(addr), "10.1.2.3");
        EXPECT_EQ(resolver_lookup(&res, name), addr);
    }
}

TEST_F(ResolverDns, InstantResolutionTimesOutOnSilentServer)
{
    udp_sock silent; // bound, never answers
    use_servers({silent.port()});
    uint32_t addr = 12345;
    testing::internal::CaptureStderr();
    int64_t t0 = now_ms();
    EXPECT_EQ(resolver_instant_go(&res, "alpha.test", &addr, 1), 1);
    int64_t waited = now_ms() - t0;
    EXPECT_NE(testing::internal::GetCapturedStderr().find(" resolve timeout"), std::string::npos);
    EXPECT_GE(waited, 900); // it waits for its limit, not less
    EXPECT_EQ(addr, 12345u);
    EXPECT_FALSE(silent.recv(0).empty()); // the query did go out
    EXPECT_EQ(resolver_lookup(&res, "alpha.test"), 0u);
}

// The first query arriving at fake is answered by a thread: forgeries
// first, then (when honest) the real answer from fake itself.
static void forge_then_answer(const udp_sock *fake, const dnsmasq_proc *dns, bool honest)
{
    sockaddr_in asker{};
    bytes q = fake->recv(5000 * slow(), &asker);
    if (q.empty())
        return;
    bytes reply = dns->exchange(q);
    bytes other = dns->exchange(make_query("multi.test", id_of(q)));
    udp_sock stranger;
    fake->send({1, 2, 3}, asker);                             // not DNS
    fake->send(with_id(reply, id_of(q) ^ 0x5555), asker);     // wrong identifier
    stranger.send(reply, asker);                              // wrong source port
    fake->send(other, asker);                                 // answers another name
    if (honest) {
        usleep(100000);
        fake->send(reply, asker);
    }
}

TEST_F(ResolverDns, InstantResolutionIgnoresForgedReplies)
{
    for (bool honest : {false, true}) {
        udp_sock fake;
        use_servers({fake.port()});
        std::thread peer(forge_then_answer, &fake, &dns, honest);
        uint32_t addr = 0;
        int r = resolver_instant_go(&res, "alpha.test", &addr, honest ? 3 * slow() : 1);
        peer.join();
        if (honest) {
            EXPECT_EQ(r, 0);
            EXPECT_EQ(ip(addr), "10.1.2.3");
        } else {
            EXPECT_EQ(r, 1);
            EXPECT_EQ(resolver_lookup(&res, "multi.test"), 0u);
        }
        resolver_destroy(&res);
        close(res.sock);
        resolver_init(&res, nullptr);
        klist_empty(&socks);
    }
}

TEST_F(ResolverDns, TwoRequestsTwoQueriesOneReplyCompletesBoth)
{
    udp_sock fake1, fake2;
    use_servers({fake1.port(), fake2.port()});
    completion a, b;
    ASSERT_EQ(resolver_go(&res, "alpha.test", &a, on_done), 0);
    ASSERT_EQ(resolver_go(&res, "alpha.test", &b, on_done), 0);
    std::vector<bytes> got1, got2;
    sockaddr_in asker{};
    ASSERT_TRUE(pump([&] {
        for (bytes q; !(q = fake1.recv(0, &asker)).empty();)
            got1.push_back(q);
        for (bytes q; !(q = fake2.recv(0)).empty();)
            got2.push_back(q);
        return got1.size() >= 2 && got2.size() >= 2;
    }));
    settle();
    ASSERT_TRUE(fake1.recv(0).empty()); // one query per request and server
    EXPECT_EQ(got1, got2);              // the same query to every server
    EXPECT_NE(id_of(got1[0]), id_of(got1[1]));
    bytes first = dns.exchange(got1[0]);
    bytes second = dns.exchange(got1[1]);
    ASSERT_FALSE(first.empty());
    fake1.send(first, asker);
    ASSERT_TRUE(pump([&] { return a.calls && b.calls; }));
    EXPECT_EQ(ip(a.addr), "10.1.2.3");
    EXPECT_EQ(ip(b.addr), "10.1.2.3");
    EXPECT_EQ(cache_count(res, "alpha.test"), 2);
    // The other reply finds nothing outstanding any more.
    fake2.send(second, asker);
    settle();
    EXPECT_EQ(a.calls + b.calls, 2);
    EXPECT_EQ(cache_count(res, "alpha.test"), 2);
}

TEST_F(ResolverDns, ForgedRepliesAreIgnored)
{
    udp_sock fake, stranger;
    use_servers({fake.port()});
    completion done;
    ASSERT_EQ(resolver_go(&res, "alpha.test", &done, on_done), 0);
    sockaddr_in asker{}; // the resolver's socket
    bytes q;
    ASSERT_TRUE(pump([&] { return !(q = fake.recv(0, &asker)).empty(); }));
    bytes reply = dns.exchange(q);
    ASSERT_FALSE(reply.empty());
    struct {
        const char *what;
        const udp_sock *from;
        bytes data;
    } forgeries[] = {
        {"wrong identifier", &fake, with_id(reply, id_of(q) + 1)},
        {"wrong source port", &stranger, reply},
        {"another name", &fake, dns.exchange(make_query("multi.test", id_of(q)))},
        {"not DNS", &fake, {0, 1, 2, 3, 4}},
        {"the query itself", &fake, q},
    };
    for (auto &f : forgeries) {
        f.from->send(f.data, asker);
        settle();
        EXPECT_EQ(done.calls, 0) << f.what;
    }
    EXPECT_EQ(cache_dump(res), (std::vector<std::string>{"localhost=127.0.0.1"}));
    fake.send(reply, asker);
    ASSERT_TRUE(pump([&] { return done.calls > 0; }));
    EXPECT_EQ(ip(done.addr), "10.1.2.3");
    EXPECT_EQ(cache_count(res, "alpha.test"), 1);
}

TEST_F(ResolverDns, ReplyCompletesEveryRequestItNames)
{
    // A reply to "second.test" names "alias.test" as its second alias: the
    // request for it is completed by the same reply.
    udp_sock fake;
    use_servers({fake.port()});
    completion by_chain, by_alias, other;
    ASSERT_EQ(resolver_go(&res, "second.test", &by_chain, on_done), 0);
    ASSERT_EQ(resolver_go(&res, "alias.test", &by_alias, on_done), 0);
    ASSERT_EQ(resolver_go(&res, "multi.test", &other, on_done), 0);
    sockaddr_in asker{};
    std::vector<bytes> got;
    ASSERT_TRUE(pump([&] {
        for (bytes q; !(q = fake.recv(0, &asker)).empty();)
            got.push_back(q);
        return got.size() >= 3;
    }));
    fake.send(dns.exchange(got[0]), asker);
    ASSERT_TRUE(pump([&] { return by_chain.calls && by_alias.calls; }));
    EXPECT_EQ(ip(by_chain.addr), "10.1.2.3");
    EXPECT_EQ(ip(by_alias.addr), "10.1.2.3");
    EXPECT_EQ(other.calls, 0);
    EXPECT_EQ(res.waiting.count, 1);
}

TEST_F(ResolverDns, ResolverInsideTheAppUsesTheAppSocketList)
{
    // Registered the way start-up does it: on the app's list, by hand.
    auto a = std::make_unique<app>();
    obj_init(&a->hdr, "app", nullptr, OBJ_INIT, nullptr);
    ASSERT_EQ(ksock_list_init(&a->sockets), 0);
    ASSERT_EQ(resolver_init(&a->resolver, &a->hdr), 0);
    std::string conf = write("app.conf", "nameserver 127.0.0.1#" + std::to_string(dns.port));
    ASSERT_EQ(resolver_start(&a->resolver, conf.c_str(), write("app.hosts", "").c_str()), 0);
    ASSERT_EQ(ksock_register(&a->sockets, a->resolver.sock, resolv_send, resolv_recv,
                             resolv_error, &a->resolver),
              0);
    completion done;
    ASSERT_EQ(resolver_go(&a->resolver, "alpha.test", &done, on_done), 0);
    for (int64_t end = now_ms() + 3000 * slow(); !done.calls && now_ms() < end;) {
        resolver_run(&a->resolver);
        ksock_run(&a->sockets, 10);
    }
    EXPECT_EQ(done.calls, 1);
    EXPECT_EQ(ip(done.addr), "10.1.2.3");
    klist_empty(&a->sockets);
    resolver_destroy(&a->resolver);
    close(a->resolver.sock);
}
