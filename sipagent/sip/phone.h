// The phone: root of the agent's SIP object graph (groups, lines, accounts,
// contacts), its transaction layer context and its SIP socket.
#pragma once

#include "runtime/klist.h"
#include "runtime/obj.h"

#include <ctime>
#include <deque>
#include <netinet/in.h>
#include <set>
#include <string>

struct cmd_config;
struct resolver;
struct ktimer;
struct osip;
struct osip_message;
struct osip_transaction;
struct relay;

enum {
    PHONE_DEFAULT_PORT = 5060,
    PHONE_MAX_FORWARDS = 30,
    PHONE_MAX_GROUPS = 8, // the box has at most eight lines, so at most eight groups
    PHONE_MAX_LINES = 8,
};

struct phone {
    obj hdr;                      // "phone", parent = the app
    osip *osip_ctx = nullptr;     // transaction layer with the callbacks of phone_set_callback
    klist trans_to_free;          // finished transactions, freed one per main-loop pass
    klist groups;                 // of group
    sockaddr_in server_addr{};    // server chosen at start-up
    sockaddr_in local_addr{};     // local IP toward that server and the local port
    int sock = -1;                // the SIP socket
    relay *relay_conn = nullptr;  // relay tunnel, when one is used
    std::string registrar;        // host or host:port; empty = none
    std::string home_domain;
    std::string proxy;
    std::string sip_addr;         // local signalling address used in Via, Contact, Call-ID
    std::string stun_server;      // empty = none
    std::string startup_server;   // outbound proxy from the command line; empty = none
    int local_port = PHONE_DEFAULT_PORT;
    int port_forward = 0;         // 1 when a port-forward gateway address was configured
    int max_forwards = PHONE_MAX_FORWARDS;
    int mwi = 0;                  // message-waiting setting; non-zero subscribes
    time_t keepalive_time = 0;    // last activity on the SIP socket
    std::string user_agent;       // upper-cased; empty = none
    klist resend_list;            // of resend_msg (responses repeated until ACK/CANCEL)
    klist rerecv_list;            // of rerecv_msg (answered INVITEs, sent ACKs)
    // MESSAGE and message-status NOTIFY requests of the controllers: the
    // transactions out (ids) and the requests waiting their turn
    // (sip/alias_reg_msg.cpp).
    std::set<int> ctl_requests_out;
    std::deque<osip_message *> ctl_requests_waiting;
};

phone *phone_create(obj *app);
int phone_init(phone *ph, obj *app);
// The phone an object belongs to: itself or its nearest ancestor of that
// type; null when there is none.
inline phone *phone_find_parent(void *o) { return obj_find<phone>(o, "phone"); }
void phone_destroy(void *ph);
// Configuration from the environment or the store (through getcfg).
int phone_set_config_from_syscfg(phone *ph);
// Configuration from the command line record.
int phone_set_config(phone *ph, const cmd_config *cfg);
// 0, -1 (retry later) or -2 (no server or peer address configured at all).
int phone_set_addr(phone *ph, resolver *res);
int phone_create_socket(phone *ph, klist *sockets);
int phone_set_timer(phone *ph, ktimer *timers);
// Splits "host[:port]" (port 5060 when absent); -1 for an empty host or a
// port outside 1..65535.
int phone_split_host_port(const std::string &text, std::string *host, int *port);
// Media gateway connections, registration and subscriptions of every group.
int phone_group_work(phone *ph, ktimer *timers);
// Timer callbacks of the periodic work (argument: the phone); return 1.
// phone_check_keepalive: when the SIP socket has been quiet for
// keepalive_exp seconds, phone_keepalive_sweep. phone_relay: the relay
// tunnel's keep-alive; the process ends when the tunnel is gone.
int phone_check_keepalive(void *ph);
int phone_relay(void *ph);
// Period of phone_relay, the relay's keep-alive: SIP_RELAY_KEEPALIVE seconds
// (1 to 3600), else 30.
constexpr int PHONE_RELAY_PERIOD_MS = 30000;
int phone_relay_period_ms();
// Sends the keep-alive datagram to the server of every account of every
// group (each account its own datagram); the number of datagrams queued.
int phone_keepalive_sweep(phone *ph);
// The relay tunnel's own keep-alive (set by phone_set_hooks while the phone
// has a tunnel): a negative result means the tunnel is gone. Null: none.
extern int (*g_relay_keepalive)(relay *r);
// The STUN client (the refresh period follows the first answer).
enum {
    STUN_FIRST_INTERVAL_MS = 3000,  // until the first answer
    STUN_REFRESH_INTERVAL_MS = 30000,
};
// Set to 1 by the first Binding Response; the group work is started only
// while it is 0.
extern int g_stun_ok;
// Timer callback (argument: the phone): sends one Binding Request to the
// STUN server from the SIP socket; returns 1 (periodic).
int phone_stun(void *ph);
// Forgets the outstanding requests and g_stun_ok (tests; a new phone).
void stun_reset();
// Queues a finished transaction for phone_trans_remove (once; a transaction
// already queued is not queued again).
int phone_trans_free_later(phone *ph, struct osip_transaction *tr);
// Sets the phone's last-activity time to now.
void phone_keepalive(phone *ph);
// Wires every transaction-layer callback, then the hooks (phone_set_hooks).
int phone_set_callback(phone *ph);
// Sets every hook of the agent for this phone, in one place
// (sip/phone_hooks.cpp): the transport's call and STUN hooks, how
// registration reaches the lines (g_reg_line_ops), the clock setter of the
// registrar's Date (g_reg_clock), the signalling ciphers
// when one is switched on, the relay tunnel's hooks and g_relay_keepalive
// while the phone has a tunnel. What is not used is left null. Run again
// once a relay tunnel is bound.
void phone_set_hooks(phone *ph);
// Transaction-layer send callback. Returns 0, or -1 (the layer then kills
// the transaction).
int send_msg(osip_transaction *tr, osip_message *msg, char *host, int port, int out_socket);
// Sends msg where it goes (a loose first Route, the Request-URI, ... see
// sipmsg_get_destination; host:port as the transaction layer says
// otherwise, port 5060 when none) through the transport; tr may be null.
// 0 or -1.
int phone_send_message(obj *app, osip_transaction *tr, osip_message *msg, const char *host,
                       int port);
// Frees at most one finished transaction; once per main-loop pass. A
// controller's request that ended makes room for the next waiting one.
int phone_trans_remove(phone *ph);
// Controller requests out at once at most, and waiting at most (beyond it
// a new one is dropped): SMS relayed at any rate keep memory bounded.
enum { PHONE_CTL_REQUESTS_OUT = 32, PHONE_CTL_REQUESTS_WAITING = 512 };
// Starts a controller's MESSAGE or NOTIFY (taken) now or when there is
// room. 0, or -1 when it was dropped.
int phone_ctl_request(phone *ph, osip_message *m);
// A transaction ended: when it was a controller's request, the next
// waiting ones start.
void phone_ctl_request_ended(phone *ph, osip_transaction *tr);
// Frees the waiting controller requests (the phone goes).
void phone_ctl_requests_clear(phone *ph);
// Peer-to-peer mode without any server: "SVRD2" to the first line.
int p2p_send_dumy_login_state(phone *ph);
// Upper-cases a text in place.
void agent_toupper(char *text);
void agent_toupper(std::string &text);
