// Line assembly over reads of the module's serial port, with over-long lines
// cut.
#include "gsm/gsm_tty.h"

void gsm_lines_init(gsm_lines *ls)
{
    ls->len = 0;
    ls->cutting = false;
    ls->buf[0] = '\0';
}

void gsm_lines_feed(gsm_lines *ls, const char *data, size_t n, gsm_line_handler handler, void *ctx)
{
    for (size_t i = 0; i < n; ++i) {
        char c = data[i];
        if (c == '\n') {
            if (!ls->cutting || ls->len > 0) {
                ls->buf[ls->len] = '\0';
                handler(ctx, ls->buf);
            }
            ls->len = 0;
            ls->cutting = false;
            continue;
        }
        if (c == '\0' || ls->cutting)
            continue;
        if (ls->len == GSM_LINE_MAX) {
            // Cut here: the start of the line goes on, its tail is dropped.
            ls->buf[ls->len] = '\0';
            handler(ctx, ls->buf);
            ls->len = 0;
            ls->cutting = true;
            continue;
        }
        ls->buf[ls->len++] = c;
    }
}
