// The agent in process for the fuzz targets: an app with a SIP socket on
// loopback and one group with one line, made fresh for every input and
// destroyed after it. Nothing is ever sent: the socket list is never run,
// so whatever the input makes the agent queue stays in its queue.
#pragma once

#include "common/test_root.h"
#include "line/line.h"
#include "net/transport.h"
#include "runtime/app.h"
#include "runtime/globals.h"
#include "runtime/ksock.h"
#include "runtime/osip_ext.h"
#include "sip/alias.h"
#include "sip/contact.h"
#include "sip/group.h"
#include "sip/phone.h"

#include <arpa/inet.h>
#include <sys/socket.h>
#include <unistd.h>

namespace fuzz_agent {

struct world {
    app a;
    line *l = nullptr;
    sockaddr_in from{};

    world()
    {
        zeq_test::test_root("zeq-fuzz");
        globals_reset();
        gs_buffer_alloc();
        obj_init(&a.hdr, "app", nullptr, 0, nullptr);
        phone_init(&a.phone, &a.hdr);
        osip_ext_attach(a.phone.osip_ctx);
        ktimer_init(&a.timers, &a.hdr);
        ksock_list_init(&a.sockets);
        a.phone.sock = socket(AF_INET, SOCK_DGRAM, 0);
        sockaddr_in me{};
        me.sin_family = AF_INET;
        me.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        bind(a.phone.sock, reinterpret_cast<sockaddr *>(&me), sizeof me);
        ksock_register(&a.sockets, a.phone.sock, transport_send, transport_recv, transport_error,
                       &a.hdr);
        a.phone.sip_addr = "127.0.0.1:5060";
        from.sin_family = AF_INET;
        from.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        from.sin_port = htons(5070);

        group *g = group_create(&a.phone.hdr);
        l = line_create(&g->hdr);
        l->line_id = 1;
        klist_push_back(&g->lines, l);
        alias *al = alias_create(&g->hdr);
        contact *c = contact_create(&al->hdr);
        c->dial_digits = "100";
        alias_add_contact(al, c);
        al->server = "127.0.0.1";
        klist_push_back(&g->aliases, al);
        klist_push_back(&a.phone.groups, g);
    }
    ~world()
    {
        phone_destroy(&a.phone);
        ktimer_destroy(&a.timers);
        klist_destroy(&a.sockets);
        close(a.phone.sock);
        globals_reset();
    }
    world(const world &) = delete;
    world &operator=(const world &) = delete;

    // The transaction layer's queued events, as one main-loop pass runs
    // them (without its sockets).
    void pump()
    {
        for (int i = 0; i < 2; ++i) {
            osip_transaction_loop(a.phone.osip_ctx);
            phone_trans_remove(&a.phone);
            ktimer_run(&a.timers);
        }
    }
};

} // namespace fuzz_agent
