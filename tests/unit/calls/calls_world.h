// The message-test graph (phone, group, line, account, contact) with a
// private runtime root for the configuration store, and helpers to look at
// what the call operations handed to the transaction layer.
#pragma once

#include "common/test_root.h"
#include "../sip/sip_fixture.h"

#include "line/call_ops.h"
#include "line/ct_session.h"
#include "syscfg.h"
#include "zeq_root.h"

#include <osip2/osip.h>

#include <cstdlib>
#include <filesystem>
#include <string>

inline const std::string &calls_test_root()
{
    static const std::string root = [] {
        std::string dir = zeq_test::test_root("zeq-calls");
        std::filesystem::create_directories(dir + "/etc");
        return dir;
    }();
    return root;
}

struct calls_world : sip_graph {
    calls_world()
    {
        calls_test_root();
        ph.registrar = "reg.example.com";
        ph.proxy = "proxy.example.com";
    }

    // The requests of the client transactions made so far (newest last).
    std::vector<osip_message_t *> sent(int fsm)
    {
        std::vector<osip_message_t *> out;
        for (auto *tr : osip_ext_transactions(ph.osip_ctx, fsm == ICT ? ICT : NICT)) {
            // Not run by the layer yet: the request is still in its first event.
            osip_message_t *m = tr->orig_request;
            if (!m && tr->transactionff)
                if (auto *ev = static_cast<osip_event_t *>(osip_list_get(&tr->transactionff->queue, 0)))
                    m = ev->sip;
            out.push_back(m);
        }
        return out;
    }
};

inline std::string body_of(osip_message_t *m)
{
    osip_body_t *b = nullptr;
    if (!m || osip_message_get_body(m, 0, &b) < 0 || !b || !b->body)
        return std::string();
    return std::string(b->body, b->length);
}
