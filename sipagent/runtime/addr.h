// IPv4 address texts.
#pragma once

#include <netinet/in.h>

#include <cstddef>
#include <string>

// The highest UDP or TCP port number, and the largest datagram a UDP
// socket delivers.
constexpr int PORT_MAX = 65535;
constexpr size_t DATAGRAM_MAX = 65535;

// "host[:port]" texts: the host is what stands before the first ':', the
// port the decimal number after it. addr_split_host_port gives both, with
// default_port when there is no ':'; false (host and port still set as far
// as read) when the port is not a number from min_port to PORT_MAX.
bool addr_split_host_port(const std::string &text, std::string *host, int *port,
                          int default_port, int min_port = 1);
// The host part alone.
std::string addr_host_part(const std::string &text);

// Parses "a.b.c.d" or "a.b.c.d:port" into an IPv4 socket address (family
// AF_INET, port in network order, 5060 without a port). The text is not
// changed. 0, or -1 when the address part is not a valid dotted address or
// the port is not a decimal number from 0 to 65535 (addr is then left
// untouched).
int parse_sockaddr_in(const char *text, sockaddr_in *addr);
