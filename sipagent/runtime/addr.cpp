// IPv4 address texts: parsing and checks.
#include "runtime/addr.h"

#include <arpa/inet.h>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <string>

int parse_sockaddr_in(const char *text, sockaddr_in *addr)
{
    if (!text || !addr)
        return -1;
    std::string host(text);
    int port = 5060;
    size_t colon = host.find(':');
    if (colon != std::string::npos) {
        const char *p = host.c_str() + colon + 1;
        char *end = nullptr;
        errno = 0;
        long v = std::strtol(p, &end, 10);
        if (end == p || *end || errno || v < 0 || v > PORT_MAX)
            return -1;
        port = static_cast<int>(v);
        host.resize(colon);
    }
    in_addr ip{};
    if (inet_aton(host.c_str(), &ip) == 0)
        return -1;
    addr->sin_family = AF_INET;
    addr->sin_port = htons(static_cast<uint16_t>(port));
    addr->sin_addr = ip;
    return 0;
}
