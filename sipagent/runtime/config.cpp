// Start-up settings read from the configuration store: transaction timers, no-
// answer times, "#" in user parts, NAT keep-alive.
#include "runtime/config.h"

#include "syscfg.h"
#include "runtime/globals.h"
#include "runtime/log.h"
#include "runtime/osip_ext.h"

#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>

namespace {

enum { T1, T2, NON_INVITE, INVITE, UNANSWER, UNANSWER_FW, CALLEE_UNANSWER, N_KEYS };

constexpr timer_key timer_keys[N_KEYS] = {
    {"RETRANSMIT_T1", 1, 200, 2000, 500},
    {"RETRANSMIT_T2", 1, 2000, 8000, 4000},
    {"NON_INVITE_TS_EXP", 1000, 2, 180, 32000},
    {"INVITE_TS_EXP", 1000, 5, 360, 180000},
    {"UNANSWER_EXP", 1000, 32, 600, 32000},
    {"UNANSWER_FW_EXP", 1000, 5, 600, 30000},
    {"CALLEE_UNANSWER_EXP", 1000, 16, 0, 0},
};

} // namespace

int32_t timer_key_read(const timer_key &k, const char *text)
{
    if (!text || !*text)
        return -1;
    // An unsigned number in base 0; the range test is made in the key's own
    // unit, so a huge value cannot overflow into the accepted range.
    errno = 0;
    char *end = nullptr;
    unsigned long long v = std::strtoull(text, &end, 0);
    bool ok = errno == 0 && end != text && text[0] != '-';
    if (!ok || v < k.lo || (k.hi && v > k.hi) ||
        v > static_cast<unsigned long long>(INT32_MAX / k.unit_ms))
        return k.fallback_ms;
    return static_cast<int32_t>(v) * k.unit_ms;
}

void set_log_level_from_store()
{
    const char *v = getsyscfg("SIP_LOG_LEVEL");
    if (v && v[0] >= '0' && v[0] <= '4' && v[1] == 0)
        g_log_level = v[0] - '0';
}

void set_osip_default_value()
{
    int32_t v[N_KEYS];
    for (int i = 0; i < N_KEYS; i++)
        v[i] = timer_key_read(timer_keys[i], getsyscfg(timer_keys[i].key));
    if (v[UNANSWER] >= 0)
        unanswer_exp = v[UNANSWER];
    if (v[UNANSWER_FW] >= 0)
        unanswer_fw_exp = v[UNANSWER_FW];
    if (v[CALLEE_UNANSWER] >= 0)
        gi_caller_drop_call_exp = v[CALLEE_UNANSWER];
    LOG("t1=%d t2=%d iv_ts=%d non_iv_ts=%d unanswer_exp=%d", v[T1], v[T2], v[INVITE],
        v[NON_INVITE], unanswer_exp);
    set_osip_timer_value(v[T1], v[T2], v[NON_INVITE], v[INVITE]);

    const char *pound = getsyscfg("SIP_MSG_POUND_AS_POUND");
    if (pound && std::strcmp(pound, "1") == 0)
        set_osip_pound_as_alphanum(1);

    // Bounded memory under a flood of requests: 1 to 65536, else the default.
    const char *cap = getsyscfg("SIP_MAX_SERVER_TRANS");
    if (cap && *cap) {
        errno = 0;
        char *end = nullptr;
        long long n = std::strtoll(cap, &end, 10);
        if (errno == 0 && end != cap && *end == 0 && n >= 1 && n <= 65536)
            gi_max_server_trans = static_cast<int32_t>(n);
    }

    const char *ka = getsyscfg("SIP_KEEPALIVE_INTERVAL");
    if (ka && *ka) {
        errno = 0;
        long long s = std::strtoll(ka, nullptr, 10);
        keepalive_exp = (errno != 0 || s <= 0 || s > 600) ? 10 : static_cast<int32_t>(s);
    }
}
