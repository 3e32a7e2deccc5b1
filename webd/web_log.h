// Diagnostics of webd: standard error, every line prefixed with the source
// file, line and function. Never a password, a token or a hash.
#pragma once

#include <cstdio>

void web_log_print(const char *file, int line, const char *func, const char *fmt, ...)
    __attribute__((format(printf, 4, 5)));

#define WEB_LOG(...) web_log_print(__FILE__, __LINE__, __func__, __VA_ARGS__)
