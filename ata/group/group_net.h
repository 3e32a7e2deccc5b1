// Sockets and addresses of the gateway group: UDP on the wildcard IPv4
// address, broadcast to every broadcast-capable interface, dotted addresses.
#pragma once

#include <cstddef>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/types.h>

constexpr int GROUP_SVR_PORT = 45001;
constexpr int GROUP_CLI_PORT_BASE = 45000; // the client of channel n: base + n

// A UDP socket bound to the wildcard address at port (address reuse on,
// non-blocking); the descriptor or -1.
int socket_init(int port);

// Sends data to port at the broadcast address of every interface that has
// one: the result of the last send, or -1 when nothing was sent.
ssize_t broadcast(int fd, const void *data, size_t length, int flags, int port);

// "a.b.c.d[:port]" (one leading blank skipped) into an IPv4 address; port
// 0 when none is given. 0, or -1 for a text that does not parse or an
// address buffer shorter than 16 bytes.
int sock_aton(const char *text, sockaddr *addr, socklen_t len);

// The interfaces of the box that a datagram may leave by.
struct ifi_info {
    char name[16];
    unsigned int flags;
    in_addr addr;
    int has_broadcast;
    in_addr broadcast;
    ifi_info *next;
};

// The IPv4 interfaces that are up and not loopback, alias labels skipped
// (all of them when fd is bound to the wildcard address, else only the one
// of fd's own address). Null on failure; free with free_ifi_infos.
ifi_info *get_ifi_infos(int fd, int options);
void free_ifi_infos(ifi_info *list);

// 1 when addr is an IPv4 address of one of this box's interfaces.
int group_addr_is_local(in_addr addr);

// "a.b.c.d:port" of an address, for logs.
const char *group_addr_text(const sockaddr_in &addr, char (&buf)[32]);
