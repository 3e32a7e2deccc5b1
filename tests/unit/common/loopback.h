// Loopback sockets of the unit tests: a UDP socket bound to a free port of
// 127.0.0.1, and AF_UNIX addresses of the test's own sockets.
#pragma once

#include "unix_addr.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

namespace zeq_test {

// A UDP socket (socket type flags in `flags`, e.g. SOCK_NONBLOCK) bound to
// a free port of 127.0.0.1; *bound (when given) gets its address. -1 when
// no socket could be made.
inline int loopback_udp(sockaddr_in *bound = nullptr, int flags = 0)
{
    int fd = socket(AF_INET, SOCK_DGRAM | flags, 0);
    if (fd < 0)
        return -1;
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t len = sizeof a;
    if (bind(fd, reinterpret_cast<sockaddr *>(&a), sizeof a) != 0 ||
        getsockname(fd, reinterpret_cast<sockaddr *>(&a), &len) != 0) {
        close(fd);
        return -1;
    }
    if (bound)
        *bound = a;
    return fd;
}

} // namespace zeq_test
