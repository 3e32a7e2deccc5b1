// Reading ata's settings from the configuration store: numbers with defaults
// and texts.
#include "core/atacfg.h"

#include "syscfg.h"

#include <cstdarg>
#include <cstdio>
#include <cstdlib>

namespace {

constexpr int KEY_MAX = 254;

bool format_key(char (&key)[KEY_MAX + 1], const char *fmt, va_list ap)
{
    int n = std::vsnprintf(key, sizeof key, fmt, ap);
    return n > 0 && n <= KEY_MAX;
}

} // namespace

const char *get_syscfg(const char *fmt, ...)
{
    char key[KEY_MAX + 1];
    va_list ap;
    va_start(ap, fmt);
    bool ok = format_key(key, fmt, ap);
    va_end(ap);
    return ok ? getsyscfg(key) : nullptr;
}

long get_syscfg_long(long dflt, const char *fmt, ...)
{
    char key[KEY_MAX + 1];
    va_list ap;
    va_start(ap, fmt);
    bool ok = format_key(key, fmt, ap);
    va_end(ap);
    const char *v = ok ? getsyscfg(key) : nullptr;
    if (!v || !*v)
        return dflt;
    return std::strtol(v, nullptr, 0);
}

int set_syscfg(const char *value, const char *fmt, ...)
{
    char key[KEY_MAX + 1];
    va_list ap;
    va_start(ap, fmt);
    bool ok = format_key(key, fmt, ap);
    va_end(ap);
    return ok ? setsyscfg(key, value) : -1;
}
