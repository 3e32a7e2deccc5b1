// AF_UNIX socket addresses: a path copied in, checked against the room there.
#include "unix_addr.h"

#include <cstring>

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
