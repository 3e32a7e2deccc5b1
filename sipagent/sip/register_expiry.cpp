// Granted expiries, refresh delays and the Date of a registrar's answer.
#include "runtime/globals.h"
#include "runtime/log.h"
#include "sip/alias.h"
#include "sip/phone.h"
#include "sip/register.h"

#include <osipparser2/osip_parser.h>

#include <algorithm>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <string>
#include <sys/time.h>

namespace {

// A decimal number of seconds, cut at REG_MAX_EXPIRES; -1 when the text is
// not a number.
int parse_seconds(const char *text)
{
    if (!text)
        return -1;
    while (*text == ' ' || *text == '\t')
        ++text;
    if (*text < '0' || *text > '9')
        return -1;
    char *end = nullptr;
    unsigned long long v = strtoull(text, &end, 10);
    if (v > REG_MAX_EXPIRES)
        v = REG_MAX_EXPIRES;
    return static_cast<int>(v);
}

// Port of the local signalling address ("ip[:port]"), 5060 without one.
int local_port_of(const phone *ph)
{
    size_t colon = ph->sip_addr.find(':');
    if (colon == std::string::npos)
        return PHONE_DEFAULT_PORT;
    int port = atoi(ph->sip_addr.c_str() + colon + 1);
    return port > 0 ? port : PHONE_DEFAULT_PORT;
}

int set_time_host(time_t t)
{
    timeval tv{};
    tv.tv_sec = t;
    return settimeofday(&tv, nullptr) == 0 ? 0 : -1;
}

} // namespace

reg_clock_ops reg_clock_ops_default() { return reg_clock_ops{set_time_host}; }

reg_clock_ops g_reg_clock = {};

int get_expires_in_response(phone *ph, const osip_message_t *resp, int requested)
{
    if (!ph || !resp)
        return -1;
    int granted = -1;
    osip_header_t *h = nullptr;
    if (osip_message_get_expires(resp, 0, &h) >= 0 && h && h->hvalue)
        granted = parse_seconds(h->hvalue);
    if (granted < 0) {
        int want = local_port_of(ph);
        for (int i = 0;; ++i) {
            auto *ct = static_cast<osip_contact_t *>(osip_list_get(&resp->contacts, i));
            if (!ct)
                break;
            if (!ct->url)
                continue;
            int port = ct->url->port ? atoi(ct->url->port) : PHONE_DEFAULT_PORT;
            if (port != want)
                continue;
            osip_generic_param_t *p = nullptr;
            if (osip_contact_param_get_byname(ct, const_cast<char *>("expires"), &p) == 0 && p)
                granted = parse_seconds(p->gvalue);
            break;
        }
    }
    if (granted >= 0 && gi_exp_mode && granted > requested)
        granted = requested;
    return granted;
}

int reg_refresh_ms(int expires)
{
    long long ms = static_cast<long long>(expires) * 500;
    if (gi_exp_mode && expires >= 300)
        ms = static_cast<long long>(expires) * 300;
    if (ms < 0)
        ms = 0;
    return ms > INT_MAX ? INT_MAX : static_cast<int>(ms);
}

int reg_expiry_floor(const alias *a)
{
    if (!a)
        return REG_MIN_REFRESH_SEC;
    if (a->min_expires > 0)
        return std::max(a->min_expires, int(REG_MIN_FLOOR_SEC));
    // Never above what we asked for ourselves.
    return std::clamp(a->cfg_expires, int(REG_MIN_FLOOR_SEC), int(REG_MIN_REFRESH_SEC));
}

void set_tz()
{
    static bool done = false;
    if (done)
        return;
    setenv("TZ", "GMT+0", 1);
    tzset();
    done = true;
}

time_t reg_parse_date(const char *value)
{
    if (!value)
        return -1;
    tm t{};
    const char *end = strptime(value, "%a, %d %b %Y %H:%M:%S", &t);
    if (!end)
        return -1;
    while (*end == ' ')
        ++end;
    if (*end && strcmp(end, "GMT") != 0 && strcmp(end, "UTC") != 0)
        return -1;
    if (t.tm_year < 100 || t.tm_year > 199)
        return -1;
    return timegm(&t);
}
