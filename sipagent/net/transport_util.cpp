// Small helpers of the SIP transport: the state it is given, the timer
// clock and what may be logged of a message.
#include "net/transport_priv.h"

#include "runtime/ktimer.h"
#include "runtime/log.h"

#include <cctype>
#include <cstring>
#include <strings.h>

transport_hooks g_transport_hooks = {};

klist *transport_sockets(obj *app)
{
    transport_state st;
    return transport_up_state(app, &st) ? st.sockets : nullptr;
}

ktimer *transport_timers(obj *app)
{
    transport_state st;
    return transport_up_state(app, &st) ? st.timers : nullptr;
}

resolver *transport_resolver(obj *app)
{
    transport_state st;
    return transport_up_state(app, &st) ? st.res : nullptr;
}

bool transport_to_stun_server(obj *app, const sockaddr *addr, socklen_t len)
{
    const auto fn = g_transport_hooks.stun.is_server;
    if (!fn || !addr || len < sizeof(sockaddr_in) || addr->sa_family != AF_INET)
        return false;
    return fn(app, reinterpret_cast<const sockaddr_in *>(addr)) != 0;
}

bool transport_expired(int64_t sec, int32_t usec)
{
    int64_t now_sec = 0;
    int32_t now_usec = 0;
    ktimer_now(&now_sec, &now_usec);
    return sec < now_sec || (sec == now_sec && usec < now_usec);
}

void transport_deadline(int secs, int64_t *sec, int32_t *usec)
{
    ktimer_now(sec, usec);
    *sec += secs;
}

void transport_touch(const transport_state &st)
{
    if (st.keepalive_time)
        *st.keepalive_time = time(nullptr);
}

namespace {

// An Authorization or Proxy-Authorization header line (any case, blanks
// allowed before the colon).
bool is_auth_header(const char *p, const char *end)
{
    for (const char *word : {"Authorization", "Proxy-Authorization"}) {
        size_t n = strlen(word);
        if (static_cast<size_t>(end - p) < n || strncasecmp(p, word, n) != 0)
            continue;
        const char *q = p + n;
        while (q < end && (*q == ' ' || *q == '\t'))
            ++q;
        if (q < end && *q == ':')
            return true;
    }
    return false;
}

} // namespace

// Authorization and Proxy-Authorization lines keep their parameters but the
// digest response is replaced by "*".
std::string transport_log_text(const char *text, size_t len)
{
    std::string out;
    if (!text)
        return out;
    out.reserve(len);
    const char *p = text;
    const char *end = text + len;
    while (p < end) {
        const char *eol = static_cast<const char *>(memchr(p, '\n', static_cast<size_t>(end - p)));
        const char *next = eol ? eol + 1 : end;
        if (is_auth_header(p, next)) {
            // Texts as received may fold a header over several lines.
            while (next < end && (*next == ' ' || *next == '\t')) {
                eol = static_cast<const char *>(memchr(next, '\n', static_cast<size_t>(end - next)));
                next = eol ? eol + 1 : end;
            }
            std::string line(p, next);
            std::string lower = line;
            for (auto &c : lower)
                c = static_cast<char>(tolower(static_cast<unsigned char>(c)));
            size_t at = 0;
            while ((at = lower.find("response", at)) != std::string::npos) {
                size_t eq = lower.find_first_not_of(" \t\r\n", at + 8);
                if (eq == std::string::npos || lower[eq] != '=') {
                    at += 8;
                    continue;
                }
                size_t v = lower.find_first_not_of(" \t\r\n", eq + 1);
                if (v == std::string::npos)
                    break;
                size_t stop;
                if (lower[v] == '"') {
                    stop = lower.find('"', v + 1);
                    stop = stop == std::string::npos ? lower.size() : stop + 1;
                } else {
                    stop = lower.find_first_of(", \t\r\n", v);
                    if (stop == std::string::npos)
                        stop = lower.size();
                }
                line.replace(v, stop - v, "\"*\"");
                lower.replace(v, stop - v, "\"*\"");
                at = v + 3;
            }
            out += line;
        } else {
            out.append(p, next);
        }
        p = next;
    }
    return out;
}
