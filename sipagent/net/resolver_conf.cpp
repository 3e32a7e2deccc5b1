// Start of the resolver: name servers from resolv.conf, permanent names from
// the hosts file, and the socket of the asynchronous path.
#include "net/resolver.h"

#include "runtime/log.h"
#include "runtime/addr.h"

#include <arpa/inet.h>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <strings.h>
#include <sys/socket.h>
#include <unistd.h>

namespace {

// Every line we accept is shorter than RESOLVER_LINE_MAX; the buffer only
// has to hold enough of a longer one to show it in the log.
constexpr size_t LINE_BUF = 256;

struct file_closer {
    void operator()(FILE *f) const { std::fclose(f); }
};

// Reads one line into buf (at most cap - 1 bytes kept). *len is the length of
// the whole line, newline included, even when it did not fit: the rest of an
// overlong line is consumed so that it never passes for a line of its own.
bool read_line(FILE *f, char *buf, size_t cap, size_t *len)
{
    if (!std::fgets(buf, static_cast<int>(cap), f))
        return false;
    size_t n = std::strlen(buf);
    *len = n;
    if (n == 0 || buf[n - 1] != '\n') {
        int c;
        while ((c = std::fgetc(f)) != EOF) {
            ++*len;
            if (c == '\n')
                break;
        }
    }
    return true;
}

// "a.b.c.d" or, for servers on another port, "a.b.c.d#port".
bool parse_server(const char *value, sockaddr_in *out)
{
    char addr[100];
    const char *hash = std::strchr(value, '#');
    size_t alen = hash ? static_cast<size_t>(hash - value) : std::strlen(value);
    if (alen == 0 || alen >= sizeof addr)
        return false;
    std::memcpy(addr, value, alen);
    addr[alen] = '\0';
    in_addr ip{};
    if (!inet_aton(addr, &ip))
        return false;
    long port = RESOLVER_DNS_PORT;
    if (hash) {
        const char *p = hash + 1;
        if (*p < '0' || *p > '9')
            return false;
        char *end = nullptr;
        errno = 0;
        port = std::strtol(p, &end, 10);
        if (errno || *end != '\0' || port < 1 || port > PORT_MAX)
            return false;
    }
    std::memset(out, 0, sizeof *out);
    out->sin_family = AF_INET;
    out->sin_port = htons(static_cast<uint16_t>(port));
    out->sin_addr = ip;
    return true;
}

int read_servers(resolver *res, FILE *f)
{
    int taken = 0;
    char line[LINE_BUF];
    size_t len = 0;
    while (taken < RESOLVER_MAX_SERVERS && read_line(f, line, sizeof line, &len)) {
        LOG("line = %s", line);
        if (len >= RESOLVER_LINE_MAX) {
            LOG_WARN("the config line is too long!");
            continue;
        }
        char key[100] = "";
        char value[100] = "";
        if (std::sscanf(line, "%99s %99s", key, value) < 2)
            continue;
        LOG("%s:%s", key, value);
        if (strcasecmp(key, "nameserver") != 0)
            continue;
        if (parse_server(value, &res->servers[taken]))
            ++taken;
    }
    return taken;
}

void read_hosts(resolver *res, FILE *f)
{
    char line[LINE_BUF];
    size_t len = 0;
    while (read_line(f, line, sizeof line, &len)) {
        if (line[0] == '#')
            continue;
        if (len >= RESOLVER_LINE_MAX) {
            LOG_WARN("hosts file line too long!");
            continue;
        }
        // A comment may also end an entry.
        if (char *hash = std::strchr(line, '#'))
            *hash = '\0';
        char addr[100] = "";
        char name[100] = "";
        if (std::sscanf(line, "%99s %99s", addr, name) < 2 || name[0] == '\0')
            continue;
        in_addr ip{};
        if (!inet_aton(addr, &ip))
            continue;
        lookup_item *item = lookup_item_create(&res->hdr, name, ip.s_addr, 0);
        if (!item || klist_insert(&res->cache, item) != 0) {
            LOG_ERR("cannot keep host %s", name);
            lookup_item_destroy(item);
        }
    }
}

} // namespace

int resolver_start(resolver *res, const char *resolv_conf, const char *hosts)
{
    if (!res || !resolv_conf)
        return -1;
    {
        std::unique_ptr<FILE, file_closer> f(std::fopen(resolv_conf, "r"));
        if (!f) {
            LOG_ERR("open config file error:%s", std::strerror(errno));
            return -1;
        }
        std::memset(res->servers, 0, sizeof res->servers);
        read_servers(res, f.get());
    }
    if (!hosts)
        return 0;
    {
        std::unique_ptr<FILE, file_closer> f(std::fopen(hosts, "r"));
        if (!f) {
            LOG_ERR("open hosts file error:%s", std::strerror(errno));
            return -1;
        }
        read_hosts(res, f.get());
    }
    if (res->sock >= 0)
        return 0; // started before: keep the registered socket
    res->sock = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    if (res->sock < 0) {
        LOG_ERR("create resolver socket error!");
        return -1;
    }
    return 0;
}

int resolver_server_count(const resolver *res)
{
    if (!res)
        return 0;
    int n = 0;
    while (n < RESOLVER_MAX_SERVERS && res->servers[n].sin_addr.s_addr != 0)
        ++n;
    return n;
}
