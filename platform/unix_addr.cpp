// AF_UNIX socket addresses: a path copied in, checked against the room there.
#include "unix_addr.h"

#include <cerrno>
#include <cstring>
#include <unistd.h>

bool unix_addr_fill(sockaddr_un *addr, const std::string &path, socklen_t *len)
{
    std::memset(addr, 0, sizeof *addr);
    addr->sun_family = AF_UNIX;
    if (path.empty() || path.size() >= sizeof addr->sun_path)
        return false;
    std::memcpy(addr->sun_path, path.c_str(), path.size() + 1);
    if (len)
        *len = sizeof *addr;
    return true;
}

int unix_connect(const std::string &path, int type)
{
    sockaddr_un sa;
    if (!unix_addr_fill(&sa, path)) {
        errno = ENAMETOOLONG;
        return -1;
    }
    int fd = socket(AF_UNIX, type | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
    if (fd < 0)
        return -1;
    if (connect(fd, reinterpret_cast<sockaddr *>(&sa), sizeof sa) < 0) {
        int e = errno;
        close(fd);
        errno = e;
        return -1;
    }
    return fd;
}
