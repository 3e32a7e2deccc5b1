// webd's log lines.
#include "web_log.h"

#include <cstdarg>
#include <cstring>

void web_log_print(const char *file, int line, const char *func, const char *fmt, ...)
{
    const char *base = std::strrchr(file, '/');
    std::fprintf(stderr, "%s:%d:%s(): ", base ? base + 1 : file, line, func);
    va_list ap;
    va_start(ap, fmt);
    std::vfprintf(stderr, fmt, ap);
    va_end(ap);
    std::fputc('\n', stderr);
    std::fflush(stderr);
}
