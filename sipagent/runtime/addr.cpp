// IPv4 address texts: parsing and checks.
#include "runtime/addr.h"

#include <arpa/inet.h>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <string>

bool addr_split_host_port(const std::string &text, std::string *host, int *port,
                          int default_port, int min_port)
{
    size_t colon = text.find(':');
    *host = text.substr(0, colon);
    *port = default_port;
    if (colon == std::string::npos)
        return true;
    const char *p = text.c_str() + colon + 1;
    char *end = nullptr;
    errno = 0;
    long v = std::strtol(p, &end, 10);
    if (end == p || *end || errno || v < min_port || v > PORT_MAX)
        return false;
    *port = static_cast<int>(v);
    return true;
}

std::string addr_host_part(const std::string &text) { return text.substr(0, text.find(':')); }

int parse_sockaddr_in(const char *text, sockaddr_in *addr)
{
    if (!text || !addr)
        return -1;
    std::string host;
    int port = 0;
    if (!addr_split_host_port(text, &host, &port, 5060, 0))
        return -1;
    in_addr ip{};
    if (inet_aton(host.c_str(), &ip) == 0)
        return -1;
    addr->sin_family = AF_INET;
    addr->sin_port = htons(static_cast<uint16_t>(port));
    addr->sin_addr = ip;
    return 0;
}
