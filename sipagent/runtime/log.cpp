// Diagnostics: the prefixed log lines on standard error.
#include "runtime/log.h"

#include <cstdarg>
#include <cstring>
#include <unistd.h>

int g_log_level = LOG_LEVEL_INFO;

namespace {

bool colour = true;
char out_buffer[1 << 16];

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
    const char *nl = (kind == LOG_PLAIN && len && msg[len - 1] == '\n') ? "" : "\n";
    if (!colour) {
        std::fprintf(stderr, "%s:%d:%s():%.*s%s", base, line, func, static_cast<int>(len), msg, nl);
        return;
    }
    const char *on = kind == LOG_HIGHLIGHT_ERR ? "\x1b[1;31m" : kind == LOG_HIGHLIGHT_WARN ? "\x1b[1;33m" : "";
    const char *off = kind == LOG_PLAIN ? "" : "\x1b[m";
    std::fprintf(stderr, "\x1b[1;32m%s:%d:%s():\x1b[m%s%.*s%s%s", base, line, func, on,
                 static_cast<int>(len), msg, off, nl);
}
