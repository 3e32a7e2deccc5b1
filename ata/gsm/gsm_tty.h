// Lines from the module's serial port. Reads may end anywhere; the
// assembler keeps the start of a line until its newline arrives. Lines keep
// their carriage return. A line longer than GSM_LINE_MAX is cut there and
// the rest of it, up to its newline, dropped.
#pragma once

#include <cstddef>

constexpr size_t GSM_LINE_MAX = 254;

using gsm_line_handler = void (*)(void *ctx, char *line);

struct gsm_lines {
    char buf[GSM_LINE_MAX + 2]; // the line so far, and room for its NUL
    size_t len;
    bool cutting; // inside an over-long line: drop up to the next newline
};

void gsm_lines_init(gsm_lines *ls);
// Feeds n bytes; every complete line (without its newline) goes to handler.
// A NUL inside the data ends nothing: it is dropped.
void gsm_lines_feed(gsm_lines *ls, const char *data, size_t n, gsm_line_handler handler, void *ctx);
