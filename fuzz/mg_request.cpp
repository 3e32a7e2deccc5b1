// Requests of a gateway client as mg handles them: the input is a run of
// frames (length, least significant byte first, then the payload), each
// handed to the request handler of one connection, which is then closed
// with its channels.
#include "mg.h"
#include "mg_log.h"

#include <arpa/inet.h>

#include <cstddef>
#include <cstdint>
#include <memory>

namespace {

mg_app *world()
{
    static mg_app *app = [] {
        auto *a = new mg_app;
        mg_log_open("/dev/null");
        a->rtp_ip = ntohl(inet_addr("127.0.0.1"));
        std::string err;
        mg_src_spec_parse(&a->source, a->opt.source, &err);
        mg_src_spec_parse(&a->conf_source, a->opt.conf_source, &err);
        mg_desc_build(&a->desc, a->opt);
        return a;
    }();
    return app;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    mg_app *app = world();
    auto conn = std::make_unique<mg_conn>();
    mg_conn *c = conn.get();
    c->id = app->next_conn_id++;
    app->conns[c->id] = std::move(conn);
    for (size_t off = 0; off + 2 <= size && !c->dead;) {
        size_t n = data[off] | static_cast<size_t>(data[off + 1]) << 8;
        off += 2;
        if (n > size - off)
            n = size - off;
        mg_ctrl_handle(app, c, data + off, n);
        off += n;
    }
    mg_conn_kill(c, "done");
    mg_conn_sweep(app);
    app->faults = mg_faults{};
    return 0;
}
