// Name server answers as the resolver takes them: for each input the
// resolver asks a name server of this target on loopback for "fuzz.test"
// and gets the input back as the answer, with the query's identifier put
// in its first two bytes so that it is taken as the answer.
#include "common/test_root.h"
#include "net/resolver.h"
#include "runtime/ksock.h"

#include <arpa/inet.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <fstream>
#include <string>
#include <vector>

namespace {

time_t g_now = 1000;
time_t fake_now() { return g_now; }

struct server {
    int fd = -1;
    sockaddr_in addr{};
    std::string conf, hosts;

    server()
    {
        std::string dir = zeq_test::test_root("zeq-fuzz-dns");
        fd = socket(AF_INET, SOCK_DGRAM, 0);
        addr.sin_family = AF_INET;
        addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        bind(fd, reinterpret_cast<sockaddr *>(&addr), sizeof addr);
        socklen_t len = sizeof addr;
        getsockname(fd, reinterpret_cast<sockaddr *>(&addr), &len);
        conf = dir + "/resolv.conf";
        hosts = dir + "/hosts";
        std::ofstream(conf) << "nameserver 127.0.0.1#" << ntohs(addr.sin_port) << "\n";
        std::ofstream(hosts) << "127.0.0.1 localhost\n";
        resolver_set_time_fn(fake_now);
    }
};

bool readable(int fd, int ms)
{
    pollfd p{fd, POLLIN, 0};
    return poll(&p, 1, ms) > 0;
}

void on_done(int, uint32_t, void *) {}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    static server srv;
    if (size > 4096)
        return 0;
    ++g_now;
    resolver res;
    resolver_init(&res, nullptr);
    klist socks;
    ksock_list_init(&socks);
    int ctx = 0;
    if (resolver_start(&res, srv.conf.c_str(), srv.hosts.c_str()) == 0 &&
        resolver_register(&res, &socks) == 0 && resolver_go(&res, "fuzz.test", &ctx, on_done) == 0) {
        for (int i = 0; i < 3 && !readable(srv.fd, 0); ++i) {
            resolver_run(&res);
            ksock_run(&socks, 10);
        }
        unsigned char q[512];
        sockaddr_in from{};
        socklen_t flen = sizeof from;
        if (readable(srv.fd, 100)) {
            ssize_t n = recvfrom(srv.fd, q, sizeof q, 0, reinterpret_cast<sockaddr *>(&from), &flen);
            std::vector<uint8_t> answer(data, data + size);
            if (n >= 2 && answer.size() >= 2) {
                answer[0] = q[0];
                answer[1] = q[1];
            }
            sendto(srv.fd, answer.data(), answer.size(), 0, reinterpret_cast<sockaddr *>(&from), flen);
            ksock_run(&socks, 20);
        }
    }
    resolver_cancel(&res, &ctx);
    resolver_destroy(&res);
    klist_empty(&socks);
    if (res.sock >= 0)
        close(res.sock);
    return 0;
}
