// Gateway group: several boxes work as one. Each client channel reports its
// GSM number and hook state to the group server over UDP; the server orders
// its own GSM module to forward the group's number to a free client.
#pragma once

#include "cfgcheck.h"
#include "group/group_msg.h"

#include <netinet/in.h>
#include <string>
#include <vector>

struct fxo_channel;
struct datalist;
struct appfw_timer;

// A client: one per channel of a "GROUP_MODE" "CLI" box.
struct group_client {
    int fd;
    conn_reader reader;
    fxo_channel *channel; // its hook state is reported
    std::string number;   // "GSM_NUMBER"
    sockaddr_in peer;     // the server (from "GROUP_SVR" or its Discovery answer)
    int server_known;
    appfw_timer *keepalive_timer; // 30 s
    appfw_timer *discovery_timer; // 6 s until answered
};

constexpr int GROUP_KEEPALIVE_MS = 30000;
constexpr int GROUP_DISCOVERY_MS = 6000;
constexpr int GROUP_EXPIRY_MS = 65000;
// Entries the server keeps at most; reports of further numbers are refused.
constexpr int GROUP_MAX_CLIENTS = 64;
constexpr int GROUP_RECV_ATTEMPTS = 6;
constexpr int GROUP_CCFC_PAUSE_MS = 6000;
enum { CF_REGISTER = 3, CF_ERASE = 4 };

// A subnet a server accepts reports from ("GROUP_PEERS").
using group_peer_rule = cfg_subnet;

// A client as the server knows it.
struct group_entry;

struct group_server {
    int fd;
    conn_reader reader;
    sockaddr_in sender;
    socklen_t sender_len;
    datalist *clients; // of group_entry, in order
    std::vector<group_peer_rule> peers; // empty: any sender
};

struct group_entry {
    group_server *owner;
    appfw_timer *expiry; // 65 s without a report
    std::string number;
    int state;
    int forward_mark; // the module forwards the group's calls to this number
    in_addr addr;     // the box that reports this number
};

// The process-wide server, or null.
extern group_server *svr;

// The client of a channel ("GROUP_MODE" "CLI"), or null.
group_client *cli_create(fxo_channel *channel);
void cli_destroy(group_client *client);
// The server of the box ("GROUP_MODE" "SVR"), or null.
group_server *svr_create();
void svr_destroy();

// Reports the channel's hook state to the server; 0, or -1 for a null client.
int keepAlive(group_client *client);
// Broadcasts a Discovery and restarts the discovery timer.
void sendDiscovery(group_client *client);
// Clears the forward marks of every client entry of the server.
void reset_cli_cf();

int cli_callback(void *client, int flags, int fd);
int svr_callback(void *server, int flags, int fd);

// Server side.
int sendDiscoveryAck(group_server *server);
// Takes a report (Discovery or KeepAlive) from the recorded sender; 0, or -1
// when it is refused.
int handle_keep_alive(group_server *server, const uimsg *msg);
group_entry *client_create(group_server *server, const char *number, int state);
group_entry *search_exist_num(datalist *list, const char *number);
group_entry *get_idle_cli();
void call_forward(const char *number, int mode);
void cli_expiry(void *entry);

// 1 when text is a GSM number a report may carry: an optional "+" and 1 to
// 20 digits (it becomes part of an AT command).
int group_number_valid(const char *text);
// A hook state: the decimal value, or -1 when text is not a plain number.
int group_state_value(const char *text);
// Parses "GROUP_PEERS" (addresses or a.b.c.d/n subnets, separated by
// commas or blanks) into rules; 0, or -1 when an item does not parse.
int group_parse_peers(const char *text, std::vector<group_peer_rule> &out);
// 1 when addr is allowed by the rules (no rule allows everyone).
int group_peer_allowed(const std::vector<group_peer_rule> &rules, in_addr addr);

// Receives one datagram on fd into reader (sender into from) and parses it:
// as receive_and_parse_uimsg, and -1 when nothing could be received.
int group_receive(int fd, conn_reader *reader, sockaddr_in *from, socklen_t *from_len, uimsg *msg);
