// The group client of a channel: finds its server (configured, or by
// broadcast) and reports the channel's GSM number and hook state to it.
#include "group/group.h"

#include "appfw.h"
#include "channel/fxo.h"
#include "core/atalog.h"
#include "group/group_net.h"
#include "syscfg.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <strings.h>
#include <unistd.h>

namespace {

int hook_state(const group_client *c) { return c->channel ? static_cast<int>(c->channel->hook_state) : 0; }

// "num: %s\nstate: %d" with the final newline or not; false when it does
// not fit a message.
bool report_body(const group_client *c, bool final_newline, char (&body)[UIMSG_PACK_MAX])
{
    int n = std::snprintf(body, sizeof body, "num: %s\nstate: %d%s", c->number.c_str(), hook_state(c),
                          final_newline ? "\n" : "");
    return n > 0 && static_cast<size_t>(n) < sizeof body;
}

void keepalive_tick(void *ctx) { keepAlive(static_cast<group_client *>(ctx)); }

void discovery_tick(void *ctx) { sendDiscovery(static_cast<group_client *>(ctx)); }

bool same_peer(const sockaddr_in &a, const sockaddr_in &b)
{
    return a.sin_addr.s_addr == b.sin_addr.s_addr && a.sin_port == b.sin_port;
}

} // namespace

int group_receive(int fd, conn_reader *r, sockaddr_in *from, socklen_t *from_len, uimsg *msg)
{
    std::memset(msg, 0, sizeof *msg);
    ssize_t n = -1;
    for (int attempt = 0; attempt < GROUP_RECV_ATTEMPTS; ++attempt) {
        *from_len = sizeof *from;
        n = recvfrom(fd, r->buf, sizeof r->buf, 0, reinterpret_cast<sockaddr *>(from), from_len);
        if (n >= 0 || errno != EAGAIN)
            break;
    }
    if (n < 0) {
        ATA_LOG(1, "SYS ERROR: %m");
        return -1;
    }
    r->fd = fd;
    r->left = static_cast<size_t>(n);
    r->pos = 0;
    if (n == 0)
        return -1;
    return receive_and_parse_uimsg(r, msg);
}

void sendDiscovery(group_client *c)
{
    if (!c)
        return;
    char body[UIMSG_PACK_MAX], buf[UIMSG_PACK_MAX];
    int n = report_body(c, false, body) ? pack_event(buf, sizeof buf, "Discovery", body) : -1;
    if (n < 0) {
        ATA_LOG(2, "FAILED: GSM number too long for a Discovery");
    } else {
        ATA_LOG(4, "\n%s", buf);
        if (broadcast(c->fd, buf, static_cast<size_t>(n), 0, GROUP_SVR_PORT) < 0)
            ATA_LOG(4, "Send discovery error.");
    }
    start_timer(c->discovery_timer, 1);
}

int keepAlive(group_client *c)
{
    if (!c)
        return -1;
    char body[UIMSG_PACK_MAX], buf[UIMSG_PACK_MAX];
    int n = report_body(c, true, body) ? pack_event(buf, sizeof buf, "KeepAlive", body) : -1;
    if (n < 0) {
        ATA_LOG(2, "FAILED: GSM number too long for a KeepAlive");
    } else if (c->server_known) {
        ATA_LOG(4, "\n%s", buf);
        if (sendto(c->fd, buf, static_cast<size_t>(n), 0, reinterpret_cast<sockaddr *>(&c->peer),
                   sizeof c->peer) < 0)
            ATA_LOG(4, "Send start call: %m");
    }
    start_timer(c->keepalive_timer, 1);
    return 0;
}

int cli_callback(void *ctx, int flags, int fd)
{
    auto *c = static_cast<group_client *>(ctx);
    if (!c || !(flags & APPFW_FD_READ))
        return 0;
    uimsg msg;
    sockaddr_in from{};
    socklen_t from_len = sizeof from;
    int rc = group_receive(fd, &c->reader, &from, &from_len, &msg);
    char who[32];
    group_addr_text(from, who);
    if (rc != 1) {
        // nothing to take
    } else if (c->server_known && !same_peer(from, c->peer)) {
        // Once the server is known only it is listened to.
        ATA_LOG(2, "FAILED: datagram from %s, not the server: dropped", who);
    } else if (strncasecmp(msg.name, "Discovery", 9) == 0) {
        if (!uimsg_header(&msg, "action")) {
            // Another client's request (our own broadcast among them).
            ATA_LOG(4, "Discovery request from %s ignored", who);
        } else if (!c->server_known && group_addr_is_local(from.sin_addr)) {
            ATA_LOG(2, "FAILED: Discovery answer from this box (%s) ignored", who);
        } else {
            stop_timer(c->discovery_timer);
            c->peer = from;
            c->server_known = 1;
            ATA_LOG(4, "group server %s", who);
            keepAlive(c);
        }
    }
    uimsg_free(&msg);
    return 0;
}

group_client *cli_create(fxo_channel *channel)
{
    const char *mode = getsyscfg("GROUP_MODE");
    if (!mode || std::strcmp(mode, "CLI") != 0 || !channel)
        return nullptr;
    const char *number = getsyscfg("GSM_NUMBER");
    if (!number || !*number)
        return nullptr;
    auto *c = new (std::nothrow) group_client{};
    if (!c) {
        ATA_LOG(1, "SYS ERROR: %m");
        return nullptr;
    }
    c->number = number;
    c->channel = channel;
    c->fd = socket_init(GROUP_CLI_PORT_BASE + channel->number);
    if (c->fd < 0) {
        ATA_LOG(4, "listen sock failed!: %m");
        delete c;
        return nullptr;
    }
    c->reader.fd = c->fd;
    c->keepalive_timer = create_timer(GROUP_KEEPALIVE_MS, c, keepalive_tick);
    c->discovery_timer = create_timer(GROUP_DISCOVERY_MS, c, discovery_tick);
    if (!c->keepalive_timer || !c->discovery_timer) {
        ATA_LOG(1, "SYS ERROR: %m");
        cli_destroy(c);
        return nullptr;
    }
    register_sock(c->fd, APPFW_FD_READ, c, cli_callback);
    const char *server = getsyscfg("GROUP_SVR");
    if (server && *server) {
        sockaddr_in a{};
        if (sock_aton(server, reinterpret_cast<sockaddr *>(&a), sizeof a) < 0) {
            ATA_LOG(2, "FAILED: GROUP_SVR \"%s\" does not parse", server);
            return c;
        }
        if (a.sin_port == 0)
            a.sin_port = htons(GROUP_SVR_PORT);
        c->peer = a;
        c->server_known = 1;
        keepAlive(c);
    } else {
        sendDiscovery(c);
    }
    return c;
}

void cli_destroy(group_client *c)
{
    if (!c)
        return;
    if (c->fd >= 0) {
        unregister_sock(c->fd);
        close(c->fd);
    }
    if (c->keepalive_timer)
        destroy_timer(c->keepalive_timer);
    if (c->discovery_timer)
        destroy_timer(c->discovery_timer);
    delete c;
}
