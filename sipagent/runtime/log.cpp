// Diagnostics: prefixed log lines on standard error, buffered per loop pass.
#include "runtime/log.h"

#include <cstdarg>
#include <cstring>
#include <unistd.h>

int g_log_level = LOG_LEVEL_INFO;

namespace {

bool colour = true;
char out_buffer[1 << 16];

void put(const char *s, size_t n) { fwrite_unlocked(s, 1, n, stderr); }
void put(const char *s) { put(s, std::strlen(s)); }

void put_int(int v)
{
    char digits[16];
    char *p = digits + sizeof digits;
    unsigned u = v < 0 ? 0u - static_cast<unsigned>(v) : static_cast<unsigned>(v);
    do {
        *--p = static_cast<char>('0' + u % 10);
        u /= 10;
    } while (u);
    if (v < 0)
        *--p = '-';
    put(p, static_cast<size_t>(digits + sizeof digits - p));
}

} // namespace

void log_init()
{
    colour = isatty(STDERR_FILENO) == 1;
    std::setvbuf(stderr, out_buffer, _IOFBF, sizeof out_buffer);
}

void log_flush() { std::fflush(stderr); }

void log_set_colour(bool on) { colour = on; }

void log_print(int kind, const char *file, int line, const char *func, const char *fmt, ...)
{
    const char *base = std::strrchr(file, '/');
    base = base ? base + 1 : file;
    char msg[2048];
    va_list ap;
    va_start(ap, fmt);
    int n = std::vsnprintf(msg, sizeof msg, fmt, ap);
    va_end(ap);
    if (n < 0)
        return;
    size_t len = static_cast<size_t>(n) < sizeof msg ? static_cast<size_t>(n) : sizeof msg - 1;
    // A highlighted line ends in the closing escape, so it always gets the
    // newline; without colours the text stays what it was less the escapes.
    const bool nl = kind != LOG_PLAIN || !len || msg[len - 1] != '\n';
    flockfile(stderr);
    if (colour)
        put("\x1b[1;32m");
    put(base);
    put(":", 1);
    put_int(line);
    put(":", 1);
    put(func);
    put("():", 3);
    if (colour) {
        put("\x1b[m");
        if (kind == LOG_HIGHLIGHT_ERR)
            put("\x1b[1;31m");
        else if (kind == LOG_HIGHLIGHT_WARN)
            put("\x1b[1;33m");
    }
    put(msg, len);
    if (colour && kind != LOG_PLAIN)
        put("\x1b[m");
    if (nl)
        put("\n", 1);
    funlockfile(stderr);
}
