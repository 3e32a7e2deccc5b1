// Tokens (tags, branches, Call-ID numbers), texts bound for headers, the
// time zone and the Date of subscriptions.
#include "sip/sipmsg_priv.h"

#include "syscfg.h"
#include "runtime/app.h"
#include "runtime/log.h"
#include "runtime/seed.h"

#include <osipparser2/osip_port.h>

#include <arpa/inet.h>
#include <cerrno>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <unistd.h>

std::string gs_dial_digits;

std::string sipmsg_fmt(const char *fmt, ...)
{
    va_list ap;
    va_start(ap, fmt);
    va_list ap2;
    va_copy(ap2, ap);
    int n = vsnprintf(nullptr, 0, fmt, ap);
    va_end(ap);
    std::string out;
    if (n > 0) {
        out.resize(size_t(n) + 1);
        vsnprintf(out.data(), out.size(), fmt, ap2);
        out.resize(size_t(n));
    }
    va_end(ap2);
    return out;
}

uint32_t sipmsg_random32() { return process_random32(); }

std::string sipmsg_random_token()
{
    return std::to_string(sipmsg_random32());
}

char *osip_call_id_new_random()
{
    return osip_strdup(sipmsg_random_token().c_str());
}

std::string unq(const char *text)
{
    if (!text)
        return std::string();
    const char *q = strchr(text, '"');
    if (!q)
        return std::string(text);
    const char *start = q + 1;
    const char *end = strchr(start, '"');
    return end ? std::string(start, size_t(end - start)) : std::string(start);
}

std::string sipmsg_clean(const std::string &text)
{
    std::string out;
    out.reserve(text.size());
    for (char ch : text)
        if (ch != '\r' && ch != '\n' && ch != '\0')
            out.push_back(ch);
    return out;
}

std::string sipmsg_clean(const char *text)
{
    return text ? sipmsg_clean(std::string(text)) : std::string();
}

std::string sipmsg_quote(const std::string &text)
{
    std::string out;
    for (char ch : sipmsg_clean(text)) {
        if (ch == '"' || ch == '\\')
            out.push_back('\\');
        out.push_back(ch);
    }
    return out;
}

int get_timezone()
{
    const char *tz = getsyscfg("TZ");
    if (!tz)
        return 0;
    const char *p = tz;
    if (strncmp(p, "GMT", 3) == 0)
        p += 3;
    if (*p != '+' && *p != '-')
        return 0;
    char *end = nullptr;
    errno = 0;
    long hours = strtol(p, &end, 10);
    if (end == p + 1 || errno || hours < -24 || hours > 24)
        return 0;
    return int(hours);
}

std::string sipmsg_date(time_t t)
{
    static const char *const days[] = {"Sun", "Mon", "Tue", "Wed", "Thu", "Fri", "Sat"};
    static const char *const months[] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                         "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};
    struct tm tm {};
    if (!gmtime_r(&t, &tm))
        return std::string();
    return sipmsg_fmt("%s,  %02d  %s  %04d  %02d:%02d:%02d GMT", days[tm.tm_wday % 7],
                      tm.tm_mday, months[tm.tm_mon % 12], tm.tm_year + 1900, tm.tm_hour,
                      tm.tm_min, tm.tm_sec);
}

bool is_ipaddr(const char *text)
{
    in_addr a;
    return text && inet_pton(AF_INET, text, &a) == 1;
}

std::string sipmsg_resolve_host(void *owner, const std::string &host)
{
    if (host.empty() || is_ipaddr(host.c_str()))
        return host;
    auto *ap = owner ? app_of(owner) : nullptr;
    uint32_t addr = 0;
    if (ap) {
        addr = resolver_lookup(&ap->resolver, host.c_str());
        if (!addr && resolver_instant_go(&ap->resolver, host.c_str(), &addr, 5) != 0)
            addr = 0;
    }
    if (!addr) {
        LOG_WARN("cannot resolve %s, using the name", host.c_str());
        return host;
    }
    char text[INET_ADDRSTRLEN];
    in_addr in{};
    in.s_addr = addr;
    inet_ntop(AF_INET, &in, text, sizeof text);
    return text;
}
