// The group server: the list of clients, the choice of a free one and the
// forwarding of the group's GSM number to it.
#include "group/group.h"

#include "appfw.h"
#include "core/atalog.h"
#include "core/datalist.h"
#include "group/group_net.h"
#include "gsm/gsm.h"
#include "gsm/sms.h"
#include "syscfg.h"

#include <arpa/inet.h>
#include <cstdio>
#include <cstring>
#include <strings.h>
#include <unistd.h>

// Turns status datagrams from client boxes into a list of live clients and points the module's
// call forwarding at one whose state is 0. A datagram enters at svr_callback, passes the peer
// rules, and handle_keep_alive updates or creates the entry for its number; forward_to_idle then
// chooses a client and queues the AT command. An accepted report restarts the entry's timer, and
// when that runs out cli_expiry drops the entry and chooses again. The forward_mark of an entry
// records that the forwarding points at it, so the same order is not queued with every report.
group_server *svr = nullptr;

namespace {

constexpr const char *CCFC_PREFIX = "AT+CCFC=";

// The next node is read only after f returns, so f may free the entry but must not unlink its
// node. svr_destroy relies on this, and get_idle_cli moves its entry only after the walk.
template <typename F> void for_each_entry(datalist *list, F f)
{
    for (datanode *n = datalist_first(list); n; n = datalist_next(n))
        f(static_cast<group_entry *>(datalist_itdata(n)));
}

void entry_destroy(group_entry *e)
{
    if (!e)
        return;
    // The timer carries the entry as its context, so it must go before the entry does.
    if (e->expiry)
        destroy_timer(e->expiry);
    delete e;
}

// Registers forwarding to the chosen free client, if any. The module keeps
// one unconditional forwarding: the new one replaces any earlier, so only
// the chosen entry carries the mark from now on.
void forward_to_idle()
{
    group_entry *e = get_idle_cli();
    if (!e)
        return;
    // Without registration no entry is marked, so the next report finds no marked client and the
    // order is queued again.
    if (gsm_login == 1) {
        for_each_entry(svr->clients, [](group_entry *o) { o->forward_mark = 0; });
        e->forward_mark = 1;
    }
    call_forward(e->number.c_str(), CF_REGISTER);
}

// Compares the address only, so a box may report from a different port each time.
bool sender_is(const group_entry *e, const sockaddr_in &from) { return e->addr.s_addr == from.sin_addr.s_addr; }

} // namespace

// The same numbers an SMS may go to.
int group_number_valid(const char *t) { return sms_phone_valid(t); }

int group_state_value(const char *t)
{
    if (!t)
        return -1;
    // Blanks around the digits are accepted, blanks between them are not: " 12 " gives 12, while
    // "1 2" and an empty text give -1.
    while (*t == ' ' || *t == '\t')
        ++t;
    size_t n = 0;
    int v = 0;
    for (; t[n] >= '0' && t[n] <= '9'; ++n) {
        // At most six digits are taken, so v stays at or below 999999 and cannot overflow.
        if (n >= 6)
            return -1;
        v = v * 10 + (t[n] - '0');
    }
    if (n == 0)
        return -1;
    for (const char *r = t + n; *r; ++r)
        if (*r != ' ' && *r != '\t')
            return -1;
    return v;
}

int group_parse_peers(const char *text, std::vector<group_peer_rule> &out)
{
    return cfg_parse_subnets(text, out);
}

int group_peer_allowed(const std::vector<group_peer_rule> &rules, in_addr addr)
{
    if (rules.empty())
        return 1;
    uint32_t h = ntohl(addr.s_addr);
    for (const group_peer_rule &r : rules)
        if ((h & r.mask) == r.net)
            return 1;
    return 0;
}

void call_forward(const char *number, int mode)
{
    if (!number)
        return;
    char cmd[64];
    int n = std::snprintf(cmd, sizeof cmd, "AT+CCFC=0,%d,\"%s\"", mode, number);
    // With a one-digit mode the fixed part takes 14 characters, so a number of up to 49 fits
    // beside the terminator. A longer one is dropped whole, since a cut number would forward calls
    // elsewhere.
    if (n < 0 || static_cast<size_t>(n) >= sizeof cmd) {
        ATA_LOG(2, "FAILED: forwarding number too long");
        return;
    }
    // Unregistered, the module cannot act on forwarding yet and every report
    // asks again: only the latest order waits in the queue.
    if (gsm_login != 1)
        gsm_remove_cmds(CCFC_PREFIX);
    gsm_push_cmd(cmd, GROUP_CCFC_PAUSE_MS);
}

group_entry *search_exist_num(datalist *list, const char *number)
{
    if (!number)
        return nullptr;
    for (datanode *n = datalist_first(list); n; n = datalist_next(n)) {
        auto *e = static_cast<group_entry *>(datalist_itdata(n));
        if (e->number == number)
            return e;
    }
    return nullptr;
}

// The entry comes back with its expiry running but on no list and without an address: the caller
// sets addr and appends it, or destroys it.
group_entry *client_create(group_server *server, const char *number, int state)
{
    if (!server || !number)
        return nullptr;
    auto *e = new (std::nothrow) group_entry{};
    if (!e) {
        ATA_LOG(1, "SYS ERROR: %m");
        return nullptr;
    }
    e->owner = server;
    e->number = number;
    e->state = state;
    e->expiry = create_timer(GROUP_EXPIRY_MS, e, cli_expiry);
    if (!e->expiry) {
        ATA_LOG(1, "SYS ERROR: %m");
        delete e;
        return nullptr;
    }
    start_timer(e->expiry, 1);
    return e;
}

// Returns the client that should get the forwarding next, or null when a marked client is still
// idle or nobody is. The pick moves to the end of the list, so the turns go round: from A, B, C,
// all idle, A is picked and the list becomes B, C, A.
group_entry *get_idle_cli()
{
    if (!svr)
        return nullptr;
    group_entry *marked = nullptr, *pick = nullptr;
    for_each_entry(svr->clients, [&](group_entry *e) {
        if (e->state != 0)
            return;
        if (e->forward_mark)
            marked = e;
        else if (!pick)
            pick = e;
    });
    if (marked || !pick)
        return nullptr;
    if (datalist_size(svr->clients) > 1) {
        datalist_remove_data(svr->clients, pick);
        if (datalist_append(svr->clients, pick) < 0) {
            // No node for it: it cannot stay on the list.
            ATA_LOG(1, "SYS ERROR: %m");
            // The entry is already off the list, so nothing else would free it. Callers therefore
            // must not use an entry they held across this call.
            entry_destroy(pick);
            return nullptr;
        }
    }
    return pick;
}

void cli_expiry(void *ctx)
{
    auto *e = static_cast<group_entry *>(ctx);
    if (!e || !svr)
        return;
    ATA_LOG(4, "client %s silent, removed", e->number.c_str());
    // The erase is queued before forward_to_idle queues a registration, so the new forwarding is
    // not undone by the old client's erase.
    if (e->forward_mark)
        call_forward(e->number.c_str(), CF_ERASE);
    datalist_remove_data(svr->clients, e);
    entry_destroy(e);
    forward_to_idle();
}

// Called from sms_setup once it has queued its own AT+CCFC=0,4. With the marks gone, the next
// report makes forward_to_idle register a client again.
void reset_cli_cf()
{
    if (!svr)
        return;
    for_each_entry(svr->clients, [](group_entry *e) { e->forward_mark = 0; });
}

int sendDiscoveryAck(group_server *server)
{
    char buf[UIMSG_PACK_MAX];
    int n = pack_event(buf, sizeof buf, "Discovery", "action:Ack");
    if (n < 0 || sendto(server->fd, buf, static_cast<size_t>(n), 0,
                        reinterpret_cast<sockaddr *>(&server->sender), server->sender_len) < 0) {
        ATA_LOG(4, "Send discovery error.");
        return -1;
    }
    return 0;
}

int handle_keep_alive(group_server *server, const uimsg *msg)
{
    if (!server || !msg)
        return -1;
    const char *num = uimsg_header(msg, "num");
    const char *st = uimsg_header(msg, "state");
    if (!num || !st)
        return -1;
    ATA_LOG(4, "num=%s state=%s", uimsg_log_text(num).c_str(), uimsg_log_text(st).c_str());
    char from[32];
    group_addr_text(server->sender, from);
    // The number goes into a quoted AT command later, so it is checked before it can reach an
    // entry; until then it is logged only through uimsg_log_text.
    if (!group_number_valid(num)) {
        ATA_LOG(2, "FAILED: report from %s: invalid number refused", from);
        return -1;
    }
    int state = group_state_value(st);
    if (state < 0) {
        ATA_LOG(2, "FAILED: report from %s: invalid state refused", from);
        return -1;
    }
    group_entry *e = search_exist_num(server->clients, num);
    if (e) {
        // The first box to report a number holds it until its entry expires; a report from another
        // address changes neither the state nor the timer.
        if (!sender_is(e, server->sender)) {
            ATA_LOG(2, "FAILED: report for %s from %s, not from its box: refused", num, from);
            return -1;
        }
        e->state = state;
        start_timer(e->expiry, 1);
        // The mark is cleared first, so forward_to_idle below can choose another client, whose
        // registration then queues behind this erase.
        if (state == 1 && e->forward_mark) {
            e->forward_mark = 0;
            call_forward(e->number.c_str(), CF_ERASE);
        }
    } else {
        if (datalist_size(server->clients) >= GROUP_MAX_CLIENTS) {
            ATA_LOG(2, "FAILED: client list full, %s refused", num);
            return -1;
        }
        e = client_create(server, num, state);
        if (!e)
            return -1;
        e->addr = server->sender.sin_addr;
        if (datalist_append(server->clients, e) < 0) {
            ATA_LOG(1, "SYS ERROR: %m");
            entry_destroy(e);
            return -1;
        }
    }
    forward_to_idle();
    return 0;
}

int svr_callback(void *ctx, int flags, int fd)
{
    auto *server = static_cast<group_server *>(ctx);
    if (!server || !(flags & APPFW_FD_READ))
        return 0;
    uimsg msg;
    // The receive call overwrites the length, so it is set to the full size before each datagram;
    // the answer is sent with the value it leaves.
    server->sender_len = sizeof server->sender;
    int rc = group_receive(fd, &server->reader, &server->sender, &server->sender_len, &msg);
    if (rc != 1) {
        uimsg_free(&msg);
        return 0;
    }
    char from[32];
    if (!group_peer_allowed(server->peers, server->sender.sin_addr)) {
        ATA_LOG(2, "FAILED: datagram from %s not in GROUP_PEERS, dropped",
                group_addr_text(server->sender, from));
    } else if (strncasecmp(msg.name, "Discovery", 9) == 0) {
        // Only a client's request carries a number; an answer is not taken.
        if (uimsg_header(&msg, "num")) {
            // The answer goes out before the report is judged, so a request with a bad state is
            // still answered. A good one enters the client at once, without waiting for its first
            // KeepAlive.
            sendDiscoveryAck(server);
            handle_keep_alive(server, &msg);
        }
    } else if (strncasecmp(msg.name, "KeepAlive", 9) == 0) {
        handle_keep_alive(server, &msg);
    }
    uimsg_free(&msg);
    return 0;
}

group_server *svr_create()
{
    const char *mode = getsyscfg("GROUP_MODE");
    if (!mode || std::strcmp(mode, "SVR") != 0)
        return nullptr;
    if (svr)
        return svr;
    auto *s = new (std::nothrow) group_server{};
    if (!s) {
        ATA_LOG(1, "SYS ERROR: %m");
        return nullptr;
    }
    const char *peers = getsyscfg("GROUP_PEERS");
    if (group_parse_peers(peers, s->peers) < 0) {
        // A list that cannot be read must not open the server to everyone.
        ATA_LOG(2, "FAILED: GROUP_PEERS \"%s\" does not parse; no group server", peers);
        delete s;
        return nullptr;
    }
    s->fd = socket_init(GROUP_SVR_PORT);
    if (s->fd < 0) {
        ATA_LOG(4, "listen sock failed!: %m");
        delete s;
        return nullptr;
    }
    s->reader.fd = s->fd;
    s->clients = create_datalist();
    if (!s->clients) {
        ATA_LOG(1, "SYS ERROR: %m");
        close(s->fd);
        delete s;
        return nullptr;
    }
    // Registered last, when the socket, reader, peers and list are all in place for svr_callback.
    register_sock(s->fd, APPFW_FD_READ, s, svr_callback);
    svr = s;
    ATA_LOG(4, "group server created!");
    return s;
}

void svr_destroy()
{
    if (!svr)
        return;
    // Entries go before the list that leads to them, and each takes its timer along, so no
    // cli_expiry can run for a server that is gone.
    for_each_entry(svr->clients, entry_destroy);
    datalist_free(svr->clients);
    unregister_sock(svr->fd);
    close(svr->fd);
    delete svr;
    svr = nullptr;
}
