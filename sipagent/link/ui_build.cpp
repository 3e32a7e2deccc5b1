// Builders of the link's fixed-shape messages: call records, state reports,
// the pending-call display and the USED report.
#include "link/ui_build.h"

#include "line/call.h"
#include "line/line.h"
#include "line/line_engine.h"
#include "line/line_search.h"
#include "link/ui.h"
#include "link/ui_dialect.h"
#include "link/ui_text.h"
#include "runtime/globals.h"
#include "sip/alias.h"
#include "sip/contact.h"

#include <osip2/osip_dialog.h>

#include <cstdio>
#include <cstring>
#include <string>

int ui_account_number(const call *c)
{
    if (!c)
        return -1;
    if (gi_mul_svr)
        return c->call_alias ? c->call_alias->id - 1 : -1;
    if (gi_mul_num)
        return c->call_contact ? c->call_contact->index + 1 : -1;
    return -1;
}

namespace {

// Copies text into buf with its bound; the length stored.
int put(char *buf, size_t size, const std::string &text)
{
    size_t n = text.size() < size ? text.size() : size - 1;
    std::memcpy(buf, text.data(), n);
    buf[n] = '\0';
    return static_cast<int>(n);
}

} // namespace

const char *call_direction(const call *c)
{
    return c && c->call_dialog && c->call_dialog->type == CALLEE ? "I" : "O";
}

int build_ccp_message(char *buf, size_t size, const char *kind, const char *body)
{
    if (!buf || size == 0)
        return -1;
    return put(buf, size,
               std::string(kind ? kind : "") + " CCP/1.0\n" + (body ? body : "") + "\n");
}

int build_state_message(char *buf, size_t size, const char *state, const char *info)
{
    std::string body = std::string("phone-state: ") + (state ? state : "") + "\n" +
                       (info ? info : "") + "\n";
    return build_ccp_message(buf, size, "STATE", body.c_str());
}

int build_cdr(char *buf, size_t size, const char *direction, const char *number,
              const char *name, long start, long duration)
{
    char body[UI_CCP_MAX];
    ui_format(body, sizeof body,
              "info-type: CDR\ndirection: %s\nnumber: %s\nname: %s\nstart: %ld\nduration: %ld\n",
              direction, number, name, start, duration);
    return build_ccp_message(buf, size, "INFO", body);
}

int build_register_state(char *buf, size_t size, const char *state)
{
    char body[UI_CCP_MAX];
    ui_format(body, sizeof body, "info-type: REGISTER\nstate: %s\n", state);
    return build_ccp_message(buf, size, "INFO", body);
}

const char *build_cdr_1(line *l, const char *direction, const char *number, const char *name,
                        long start, long duration)
{
    if (!gs_buffer && gs_buffer_alloc() != 0)
        return "";
    int id = get_line_id(l);
    if (id != -1 && (gi_mul_svr || gi_mul_num))
        ui_format(gs_buffer, GS_BUFFER_SIZE, "CDR %s #%d%s \"%s\" %ld %ld", direction, id, number,
                  name, start, duration);
    else
        ui_format(gs_buffer, GS_BUFFER_SIZE, "CDR %s %s \"%s\" %ld %ld", direction, number, name,
                  start, duration);
    return gs_buffer;
}

int line_send_call_record(line *l, const char *direction, long start, long duration)
{
    if (!l)
        return -1;
    ui_dialect_get().call_record(l, {direction, start, duration});
    return 0;
}

int show_pending_call(call *c, line *l)
{
    if (!l)
        return -1;
    ui_dialect_get().pending_shown(l, c);
    return 0;
}

int line_show_pending_call(line *l)
{
    if (!l)
        return -1;
    return show_pending_call(static_cast<call *>(klist_first(&l->pending_calls)), l);
}

int report_used_alias_state(line *l, const char *word, const char *user)
{
    if (!l || !(gi_mul_svr || gi_mul_num))
        return 0;
    int n = ui_account_number(l->current_call);
    if (n < 0)
        return 0;
    return line_ui_printf(l, "LINE%d %s %s", n, word, user);
}

void line_send_state(line *l, int)
{
    if (l)
        ui_dialect_get().after_step(l);
}
