// What the SIP side tells a line's controller: named messages sent
// through the line's link.
#include "line/line_tell.h"

#include "line/call.h"
#include "line/line.h"
#include "line/line_search.h"
#include "link/ui.h"
#include "link/ui_build.h"
#include "runtime/globals.h"
#include "sip/alias.h"
#include "sip/group.h"
#include "sip/phone.h"

#include <osipparser2/osip_parser.h>

#include <string>

void line_tell_text(line *l, const char *text) { line_ui_cmd(l, text); }

void line_tell_outband_dtmf(line *l) { line_ui_cmd(l, "T_OB_DTMF 1"); }

void line_tell_dtmf_signal(line *l, const char *signal) { line_ui_printf(l, "DTMF %s", signal); }

void line_tell_dtmf_digit(line *l, char digit) { line_ui_printf(l, "DTMF %c", digit); }

void line_tell_dtmf_count(line *l, int count) { line_ui_printf(l, "DTMF %d", count); }

void line_tell_calling_number(line *l, const char *number)
{
    line_ui_printf(l, "SCRI %s pending", number);
}

void line_tell_calling_number_gone(line *l) { line_ui_cmd(l, "SCRI"); }

void line_tell_waiting_call_cancelled(phone *ph, line *l, call *c, osip_message_t *req)
{
    std::string user = call_get_user_name(c);
    std::string name = call_get_display_name(c);
    if (gi_old_ui == 2) {
        char msg[UI_CCP_MAX];
        build_cdr(msg, sizeof msg, "IN", user.c_str(), name.c_str(), 0, 0);
        line_ui_cmd(l, msg);
        return;
    }
    if (gi_old_ui != 0)
        return;
    const char *ruser = req->req_uri && req->req_uri->username ? req->req_uri->username : "";
    group *g = nullptr;
    for (klist_node *n = ph->groups.head; n && !g; n = n->next)
        if (klist_search(&static_cast<group *>(n->item)->aliases, user.c_str()))
            g = static_cast<group *>(n->item);
    if (!g)
        g = static_cast<group *>(klist_first(&ph->groups));
    auto *a = g ? static_cast<alias *>(klist_search(&g->aliases, ruser)) : nullptr;
    if (!a)
        return;
    if (gi_mul_svr)
        line_ui_printf(l, "CDR I #%d%s \"%s\" %d %d", a->id - 1, user.c_str(), name.c_str(), 0, 0);
    else
        line_ui_printf(l, "CDR I %s \"%s\" %d %d", user.c_str(), name.c_str(), 0, 0);
}


bool line_login_text(const char *text, std::string *out)
{
    switch (gi_old_ui) {
    case 0:
        *out = text ? text : "";
        return text != nullptr;
    case 2: {
        char buf[UI_CCP_MAX];
        if (build_register_state(buf, sizeof buf, "LOGIN") <= 0)
            return false;
        *out = buf;
        return true;
    }
    default:
        return false;
    }
}
