// Number and address parsing shared by the media modules.
#include "media/media_util.h"

#include <arpa/inet.h>

#include <cstdio>

bool media_parse_uint_prefix(const char *text, unsigned long max, unsigned long *out,
                             const char **end)
{
    if (!text || *text < '0' || *text > '9')
        return false;
    unsigned long v = 0;
    const char *p = text;
    for (; *p >= '0' && *p <= '9'; ++p) {
        auto d = static_cast<unsigned long>(*p - '0');
        // Checked before it is made: max may be the largest unsigned long.
        if (d > max || v > (max - d) / 10)
            return false;
        v = v * 10 + d;
    }
    *out = v;
    if (end)
        *end = p;
    return true;
}

bool media_parse_uint(const char *text, unsigned long max, unsigned long *out)
{
    const char *end = nullptr;
    unsigned long v = 0;
    if (!media_parse_uint_prefix(text, max, &v, &end) || *end)
        return false;
    *out = v;
    return true;
}

bool media_parse_ipv4(const char *text, uint32_t *addr_net)
{
    if (!text)
        return false;
    uint32_t host = 0;
    const char *p = text;
    for (int i = 0; i < 4; ++i) {
        unsigned long part = 0;
        const char *end = nullptr;
        // At most three digits keep "0000001" from passing as 1.
        if (!media_parse_uint_prefix(p, 255, &part, &end) || end - p > 3)
            return false;
        host = (host << 8) | static_cast<uint32_t>(part);
        if (i < 3) {
            if (*end != '.')
                return false;
            p = end + 1;
        } else if (*end) {
            return false;
        }
    }
    *addr_net = htonl(host);
    return true;
}

const char *media_ipv4_text(uint32_t addr_net, char *buf, int size)
{
    in_addr a{};
    a.s_addr = addr_net;
    if (!inet_ntop(AF_INET, &a, buf, static_cast<socklen_t>(size)))
        std::snprintf(buf, static_cast<size_t>(size), "0.0.0.0");
    return buf;
}
