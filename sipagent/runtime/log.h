// Diagnostics of the agent: standard error, every line prefixed with the
// source file, line and function.
//
// Cheap at any level: the level is tested before the arguments are
// evaluated, the program buffers standard error and writes it out once per
// loop pass (log_flush), and the colour escapes are left out when standard
// error is not a terminal.
#pragma once

#include <cstdio>

// Levels: errors (LOG_ERR), warnings (LOG_WARN), the rest (LOG), and the
// texts of every message sent and received on the SIP socket and the
// controller links with the lines that go with each (LOG_MSG).
enum {
    LOG_LEVEL_OFF = 0,
    LOG_LEVEL_ERR = 1,
    LOG_LEVEL_WARN = 2,
    LOG_LEVEL_INFO = 3,
    LOG_LEVEL_MSG = 4
};

// The highest level written (the store's SIP_LOG_LEVEL, 0 to 4);
// LOG_LEVEL_INFO unless set: a message costs no log line of its own.
extern int g_log_level;

// Kinds of line: the message as it is, or highlighted as an error or a
// warning.
enum { LOG_PLAIN = 0, LOG_HIGHLIGHT_ERR = 1, LOG_HIGHLIGHT_WARN = 2 };

// Writes one diagnostic line (a newline is added when fmt lacks one).
void log_print(int kind, const char *file, int line, const char *func, const char *fmt, ...)
    __attribute__((format(printf, 5, 6)));

// For the program (not the tests): standard error fully buffered, colours
// only when it is a terminal.
void log_init();
// Writes out what was buffered (end of each loop pass, before waiting).
void log_flush();
// Colours on or off (log_init decides from the terminal).
void log_set_colour(bool on);

#define LOG_AT(level, kind, ...)                                                                   \
    do {                                                                                           \
        if ((level) <= g_log_level)                                                                \
            log_print(kind, __FILE__, __LINE__, __func__, __VA_ARGS__);                            \
    } while (0)

#define LOG(...) LOG_AT(LOG_LEVEL_INFO, LOG_PLAIN, __VA_ARGS__)
#define LOG_MSG(...) LOG_AT(LOG_LEVEL_MSG, LOG_PLAIN, __VA_ARGS__)
#define LOG_ERR(...) LOG_AT(LOG_LEVEL_ERR, LOG_HIGHLIGHT_ERR, __VA_ARGS__)
#define LOG_WARN(...) LOG_AT(LOG_LEVEL_WARN, LOG_HIGHLIGHT_WARN, __VA_ARGS__)
