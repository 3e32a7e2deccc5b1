// Line assembly over reads of a link socket or a control pipe, with over-long
// lines dropped whole.
#include "linesplit.h"

#include "core/atalog.h"

#include <cstring>

void linesplit_init(linesplit *ls)
{
    if (!ls)
        return;
    ls->len = 0;
    ls->line[0] = '\0';
    ls->discarding = false;
}

namespace {

void deliver(linesplit *ls, line_handler handler, void *ctx)
{
    ls->line[ls->len] = '\0';
    size_t len = ls->len;
    ls->len = 0;
    if (len > 0 && handler)
        handler(ctx, ls->line);
}

} // namespace

void linesplit_feed(linesplit *ls, const char *data, size_t n, line_handler handler, void *ctx)
{
    if (!ls || !data)
        return;
    n = strnlen(data, n);
    for (size_t i = 0; i < n; ++i) {
        char c = data[i];
        if (c == '\n') {
            if (ls->discarding)
                ls->discarding = false;
            else
                deliver(ls, handler, ctx);
            continue;
        }
        if (ls->discarding)
            continue;
        if (ls->len >= LINESPLIT_MAX) {
            ATA_LOG(2, "FAILED");
            ls->len = 0;
            ls->discarding = true;
            continue;
        }
        ls->line[ls->len++] = c;
    }
    if (!ls->discarding)
        deliver(ls, handler, ctx);
}

void linesplit_datagram(const char *data, size_t n, line_handler handler, void *ctx, bool truncated)
{
    if (!data)
        return;
    n = strnlen(data, n);
    if (truncated) {
        const void *nl = memrchr(data, '\n', n);
        size_t keep = nl ? static_cast<size_t>(static_cast<const char *>(nl) - data) + 1 : 0;
        if (keep < n)
            ATA_LOG(2, "FAILED");
        n = keep;
    }
    linesplit ls;
    linesplit_init(&ls);
    linesplit_feed(&ls, data, n, handler, ctx);
}
