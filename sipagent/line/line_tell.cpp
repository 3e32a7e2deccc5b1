// What the SIP side tells a line's controller: named messages sent
// through the line's link.
#include "line/line_tell.h"

#include "line/call.h"
#include "line/line.h"
#include "line/line_search.h"
#include "link/ui.h"
#include "link/ui_dialect.h"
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
    // The account the Request-URI names, in the group of the caller's user
    // (else the first group).
    const char *ruser = req->req_uri && req->req_uri->username ? req->req_uri->username : "";
    group *g = nullptr;
    for (klist_node *n = ph->groups.head; n && !g; n = n->next)
        if (klist_search(&static_cast<group *>(n->item)->aliases, user.c_str()))
            g = static_cast<group *>(n->item);
    if (!g)
        g = static_cast<group *>(klist_first(&ph->groups));
    auto *a = g ? static_cast<alias *>(klist_search(&g->aliases, ruser)) : nullptr;
    ui_dialect_get().waiting_call_cancelled(l, user.c_str(), name.c_str(), a);
}

bool line_login_text(const char *text, std::string *out)
{
    return ui_dialect_get().login_report(text, out);
}

bool line_tell_mwi_wanted() { return ui_dialect_get().mwi_reports; }
