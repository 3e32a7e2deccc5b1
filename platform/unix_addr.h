// AF_UNIX socket addresses of the box's local sockets (links, gateway,
// devices, control sockets), shared by the programs and the simulators.
#pragma once

#include <string>
#include <sys/socket.h>
#include <sys/un.h>

// Fills *addr (zeroed first, family AF_UNIX) with path and its terminator;
// *len (when given) gets the length to pass with it. False when the path is
// empty or does not fit: the address is then zeroed but for its family.
bool unix_addr_fill(sockaddr_un *addr, const std::string &path, socklen_t *len = nullptr);
// A non-blocking, close-on-exec socket of the type connected to path; the
// descriptor, or -1 with errno set.
int unix_connect(const std::string &path, int type);
