// Line events and controller texts of the registration side.
#include "sip/register_report.h"

#include "line/line.h"
#include "line/line_engine.h"
#include "line/line_tell.h"
#include "runtime/globals.h"
#include "runtime/log.h"
#include "sip/group.h"

#include <cstdarg>
#include <cstdio>

namespace {

void default_event(line *l, int event)
{
    LOG("line %d: %s", l->line_id, line_event_id(event));
    line_proc_event(l, event);
}

void default_send(line *l, const char *text) { line_tell_text(l, text); }

} // namespace

reg_line_ops reg_line_ops_default() { return reg_line_ops{default_event, default_send}; }

reg_line_ops g_reg_line_ops = {};

void reg_line_event(line *l, int event)
{
    if (l && g_reg_line_ops.event)
        g_reg_line_ops.event(l, event);
}

void reg_group_event(group *g, int event)
{
    if (!g)
        return;
    for (auto *n = g->lines.head; n; n = n->next)
        reg_line_event(static_cast<line *>(n->item), event);
}

void reg_first_line_event(group *g, int event)
{
    if (g)
        reg_line_event(static_cast<line *>(klist_first(&g->lines)), event);
}

void reg_line_send(line *l, const char *text)
{
    if (l && text && g_reg_line_ops.send)
        g_reg_line_ops.send(l, text);
}

void reg_group_send(group *g, const char *text)
{
    if (!g)
        return;
    for (auto *n = g->lines.head; n; n = n->next)
        reg_line_send(static_cast<line *>(n->item), text);
}

void reg_group_sendf(group *g, const char *fmt, ...)
{
    char text[256];
    va_list ap;
    va_start(ap, fmt);
    vsnprintf(text, sizeof text, fmt, ap);
    va_end(ap);
    reg_group_send(g, text);
}

void reg_group_login_report(group *g, const char *text)
{
    std::string report;
    if (line_login_text(text, &report))
        reg_group_send(g, report.c_str());
}
