// CPU cost of one status request in the agent.
//
//   build/bin/bench_status_request
//
// answer: the JSON answer built from memory for eight lines with their
// accounts, two calls in progress and a full history of 100 call records.
// served: the same through the status socket: the request line read, the
// answer built and written, the client's read included (an upper bound of
// the agent's share).
#include "line/call.h"
#include "line/line.h"
#include "line/line_states.h"
#include "runtime/status_sip.h"
#include "sip/alias.h"
#include "sip/contact.h"
#include "sip/group.h"
#include "sip/phone.h"
#include "status_server.h"
#include "unix_addr.h"

#include <benchmark/benchmark.h>

#include <cstdlib>
#include <string>
#include <sys/socket.h>
#include <unistd.h>

namespace {

constexpr int LINES = 8;

struct graph {
    phone ph;
    graph()
    {
        phone_init(&ph, nullptr);
        group *g = group_create(&ph.hdr);
        klist_push_back(&ph.groups, g);
        for (int i = 0; i < LINES; ++i) {
            alias *a = alias_create(&g->hdr);
            a->id = i;
            a->server = "sip.example.com:5060";
            a->reg_state = ALIAS_REGISTERED;
            a->expires = 300;
            klist_push_back(&g->aliases, a);
            contact *ct = contact_create(&a->hdr);
            ct->dial_digits = std::to_string(1001 + i);
            ct->display_name = "Line \"" + std::to_string(i) + "\"";
            alias_add_contact(a, ct);
            status_sip_registered(a, 300);
            line *l = line_create(&g->hdr);
            l->line_id = i + 1;
            l->line_alias = a;
            l->line_state = LS_IDLE;
            klist_push_back(&g->lines, l);
            if (i < 2) {
                l->current_call = call_create(l);
                call_set_contact(l->current_call, ct);
                l->current_call->start_time = time(nullptr);
                l->line_state = LS_CONNECTED;
            }
        }
        auto *l = static_cast<line *>(g->lines.head->item);
        for (int i = 0; i < 100; ++i) {
            l->dialed = "55501" + std::to_string(i);
            call_destroy(call_create(l));
        }
    }
    ~graph() { phone_destroy(&ph); }
};

void answer(benchmark::State &state)
{
    graph w;
    std::string out;
    size_t bytes = 0;
    for (auto _ : state) {
        status_sip_answer(&w.ph, nullptr, "status", &out);
        bytes = out.size();
        benchmark::DoNotOptimize(out.data());
    }
    state.counters["answer_bytes"] = static_cast<double>(bytes);
}

graph *g_served = nullptr;
void build(void *, const std::string &req, std::string *out) { status_sip_answer(&g_served->ph, nullptr, req, out); }

void served(benchmark::State &state)
{
    graph w;
    g_served = &w;
    std::string path = "/tmp/bench_status_" + std::to_string(getpid());
    status_server srv;
    if (status_server_open(&srv, path, build, nullptr, nullptr) < 0) {
        state.SkipWithError("cannot bind");
        return;
    }
    int c = socket(AF_UNIX, SOCK_STREAM, 0);
    sockaddr_un sa;
    socklen_t len = 0;
    unix_addr_fill(&sa, path, &len);
    connect(c, reinterpret_cast<sockaddr *>(&sa), len);
    status_server_readable(&srv, srv.fd, 0);
    int sfd = srv.clients.empty() ? -1 : srv.clients[0].fd;
    static char buf[1 << 17];
    for (auto _ : state) {
        if (write(c, "status\n", 7) != 7)
            break;
        status_server_readable(&srv, sfd, 0);
        size_t got = 0;
        while (got == 0 || buf[got - 1] != '\n') {
            ssize_t n = read(c, buf + got, sizeof buf - got);
            if (n <= 0)
                break;
            got += static_cast<size_t>(n);
        }
    }
    close(c);
    status_server_close(&srv);
}

BENCHMARK(answer)->MeasureProcessCPUTime()->Unit(benchmark::kMicrosecond);
BENCHMARK(served)->MeasureProcessCPUTime()->Unit(benchmark::kMicrosecond);

} // namespace

BENCHMARK_MAIN();
