// The phone: root of the agent's SIP object graph (groups, lines, accounts,
// contacts), its transaction layer context and its SIP socket.
#pragma once

#include "runtime/klist.h"
#include "runtime/obj.h"

#include <ctime>
#include <netinet/in.h>
#include <string>

struct cmd_config;
struct resolver;
struct ktimer;
struct osip;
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
int phone_check_keepalive(void *ph);
int phone_relay(void *ph);
// Period of phone_relay, the relay's keep-alive.
constexpr int PHONE_RELAY_PERIOD_MS = 30000;
// Queues a finished transaction for phone_trans_remove (once; a transaction
// already queued is not queued again).
int phone_trans_free_later(phone *ph, struct osip_transaction *tr);
// Sets the phone's last-activity time to now.
void phone_keepalive(phone *ph);
// Wires every transaction-layer callback.
int phone_set_callback(phone *ph);
// Frees at most one finished transaction; once per main-loop pass.
int phone_trans_remove(phone *ph);
// Peer-to-peer mode without any server: "SVRD2" to the first line.
int p2p_send_dumy_login_state(phone *ph);
// Upper-cases a text in place.
void agent_toupper(char *text);
void agent_toupper(std::string &text);
