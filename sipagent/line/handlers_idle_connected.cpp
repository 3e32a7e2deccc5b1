// Handlers of an ordinary call while the line is idle or collecting a
// number: registration changes, seizing the line and dialling, an incoming
// call presented to the line, and the time-outs of an unanswered incoming
// call. The outgoing call is in handlers_outgoing.cpp, the connected call
// in handlers_connected.cpp.
#include "line/handlers.h"
#include "line/handlers_hold.h"
#include "line/handlers_priv.h"

#include "line/call.h"
#include "line/call_ops.h"
#include "line/line.h"
#include "line/line_search.h"
#include "line/line_timers.h"
#include "link/ui.h"
#include "link/ui_build.h"
#include "link/ui_dialect.h"
#include "runtime/log.h"
#include "sip/alias.h"
#include "sip/group.h"
#include "sip/register.h"

namespace {

// The first account of the line's group that is registered, or null.
const alias *first_registered(line *l)
{
    // A line without a group is allowed: g is then null, the walk starts at null and the result is
    // null. Otherwise the accounts are tried in list order and the walk stops at the first
    // registered one, so callers must be ready for null as well as for an alias they do not own.
    group *g = group_find_parent(l);
    for (klist_node *n = g ? g->aliases.head : nullptr; n; n = n->next)
        if (static_cast<alias *>(n->item)->reg_state == ALIAS_REGISTERED)
            return static_cast<alias *>(n->item);
    return nullptr;
}

// The pick-up that drops back to idle from DIAL and DIAL-ERROR.
void dial_hang_up(line *l)
{
    // The dialect call comes first, while rpid and the transfer mode and target still hold their
    // values. Clearing them afterwards keeps the given-up seizure from leaving an armed transfer
    // behind for the next one.
    ui_dialect_get().dialling_given_up(l);
    l->rpid.clear();
    l->transfer_mode = TRANSFER_NONE;
    l->transfer_target.clear();
}

} // namespace

// ---- LS_IDLE ---------------------------------------------------------------

int on_idle_lue_hook_on(line *l)
{
    HANDLER_TRACE(l);
    ui_dialect_get().line_seized(l);
    return 0;
}

int on_idle_lne_disconnect(line *l)
{
    HANDLER_TRACE(l);
    ui_dialect_get().registration_lost(l);
    return 0;
}

int on_idle_lne_refresh(line *l)
{
    HANDLER_TRACE(l);
    line_show_pending_call(l);
    return 0;
}

int on_idle_lne_local_ring(line *l)
{
    HANDLER_TRACE(l);
    ui_dialect_get().transfer_failed_ring(l);
    return 0;
}

int on_idle_lne_connect(line *l)
{
    HANDLER_TRACE(l);
    // The result is the same as for an unregistered line: the display is refreshed with the first
    // registered account of the group.
    return on_idle_error_lne_connect(l);
}

int on_idle_lue_logout(line *l)
{
    HANDLER_TRACE(l);
    group *g = group_find_parent(l);
    // Without a group there are no accounts to unregister, and -1 is returned before anything has
    // changed.
    if (!g)
        return -1;
    ktimer *timers = line_timer_list(l);
    // Each account of the group is unregistered, whatever its reg_state; the registration timers
    // involved are those of this line's timer list.
    for (klist_node *n = g->aliases.head; n; n = n->next)
        alias_unregister(static_cast<alias *>(n->item), timers);
    return 0;
}

int on_logout_lue_login(line *l)
{
    HANDLER_TRACE(l);
    group *g = group_find_parent(l);
    if (!g)
        return -1;
    ktimer *timers = line_timer_list(l);
    for (klist_node *n = g->aliases.head; n; n = n->next)
        alias_register(static_cast<alias *>(n->item), timers);
    // The command goes out once registration has been requested for each account. It does not wait
    // for the registrar's answers, which reach the line later as events of their own.
    line_ui_cmd(l, "login");
    return 0;
}

int on_idle_lne_retrieve(line *l)
{
    HANDLER_TRACE(l);
    ui_dialect_get().held_call_calls_back(l);
    // The call that calls back is given the same no-response limit, unanswer_exp, as a new
    // incoming call.
    line_timer_restart(l, line_incoming_call_noresponse_timeout, unanswer_exp);
    return 0;
}

int on_idle_lue_retrieve(line *l)
{
    HANDLER_TRACE(l);
    // Retrieving from idle is done in two steps: the interface is first put in the dial state,
    // then the hold handler of that state does the work and gives the result.
    line_ui_cmd(l, "dial");
    return on_dial_lue_hold(l);
}

int on_registry_fail(line *l)
{
    HANDLER_TRACE(l);
    return 0;
}

int on_hw_fail(line *l)
{
    HANDLER_TRACE(l);
    return 0;
}

// ---- Incoming call on an idle line -----------------------------------------

int on_idle_lne_call_in(line *l)
{
    HANDLER_TRACE(l);
    call *c = l->current_call;
    if (!c)
        return -1;
    // On a gateway the forwarding text replaces the caller display: a forward_info of "200" is
    // sent as "fw200". It is cleared at once so that a later presentation of the same call shows
    // the caller instead.
    if (gi_gateway && !c->forward_info.empty()) {
        line_ui_printf(l, "fw%s", c->forward_info.c_str());
        c->forward_info.clear();
    } else {
        std::string caller = caller_text(l);
        std::string name = line_get_display_name(l);
        ui_dialect_get().caller_shown(l, caller.c_str(), name.c_str());
    }
    // Timers left from an earlier presentation are stopped first, so that just one of the two
    // time-outs below decides what happens to this call.
    line_incoming_timers_stop(l);
    alias *a = l->line_alias;
    // Forwarding needs both a no-answer type and a number. An account set to
    // FORWARD_BUSY_NO_ANSWER with an empty number therefore falls to the plain no-response
    // time-out after unanswer_exp, as does a line without an account.
    if (a && (a->forward_type == FORWARD_NO_ANSWER || a->forward_type == FORWARD_BUSY_NO_ANSWER) &&
        !a->forward_number.empty())
        line_timer_start(l, line_incoming_call_noanswer_forward, unanswer_fw_exp);
    else
        line_timer_start(l, line_incoming_call_noresponse_timeout, unanswer_exp);
    return 0;
}

// ---- LS_IDLE_ERROR -----------------------------------------------------------

int on_idle_error_lue_hook_on(line *l)
{
    HANDLER_TRACE(l);
    // With gi_p2p set a missing registration does not prevent calls, so the line is seized exactly
    // as from LS_IDLE.
    if (gi_p2p)
        return on_idle_lue_hook_on(l);
    ui_dialect_get().seized_unregistered(l);
    return 0;
}

int on_idle_error_lne_connect(line *l)
{
    HANDLER_TRACE(l);
    // first_registered may give null here, for instance when the line has no group; the dialect is
    // handed the pointer as it is.
    ui_dialect_get().registered(l, first_registered(l));
    return 0;
}

int on_idle_error_lne_auth(line *l)
{
    HANDLER_TRACE(l);
    ui_dialect_get().credentials_needed(l);
    return 0;
}

int on_idle_error_lne_reauth(line *l)
{
    HANDLER_TRACE(l);
    ui_dialect_get().credentials_refused(l);
    return 0;
}

int on_idle_error_lne_errid(line *l)
{
    HANDLER_TRACE(l);
    ui_dialect_get().identity_refused(l);
    return 0;
}

// ---- LS_DIAL and LS_DIAL_ERROR -----------------------------------------------

int on_dial_lue_hook_off(line *l)
{
    HANDLER_TRACE(l);
    dial_hang_up(l);
    return 0;
}

int on_dial_error_lue_hook_off(line *l)
{
    HANDLER_TRACE(l);
    dial_hang_up(l);
    return 0;
}

int on_dial_lue_input(line *l)
{
    HANDLER_TRACE(l);
    // The input is copied because the number is trimmed in dialed, which later steps such as a
    // hang-up transfer also read. Passing true asks for the local ring-back tone.
    l->dialed = l->input;
    return line_invite_dialed(l, true);
}

int on_dial_lne_disconnect(line *l)
{
    HANDLER_TRACE(l);
    ui_dialect_get().registration_lost_dialling(l);
    return 0;
}

int on_dial_lne_refresh(line *l)
{
    HANDLER_TRACE(l);
    line_show_pending_call(l);
    return 0;
}

int on_dial_lne_retrieve(line *l)
{
    HANDLER_TRACE(l);
    // The call state can only be reported for a current call, so nothing is sent and no timer is
    // started without one.
    if (!l->current_call)
        return -1;
    line_ui_cmd(l, "ss");
    line_report_callstate(l);
    line_timer_start(l, lne_indication_tone_timer, LINE_INDICATION_TONE_MS);
    return 0;
}

int on_dial_lne_call_in(line *l)
{
    HANDLER_TRACE(l);
    if (!l->current_call)
        return -1;
    // Both texts are kept in local strings because the dialect receives bare character pointers,
    // which must stay valid for the whole call.
    std::string caller = caller_text(l);
    std::string name = line_get_display_name(l);
    ui_dialect_get().caller_shown_dialling(l, caller.c_str(), name.c_str());
    // The line is in use for dialling, so the waiting call only gets the no-response limit; the
    // account's no-answer forwarding is not looked at here.
    line_timer_restart(l, line_incoming_call_noresponse_timeout, unanswer_exp);
    return 0;
}

int on_dial_error_lne_connect(line *l)
{
    HANDLER_TRACE(l);
    ui_dialect_get().registered_while_dialling(l);
    return 0;
}

// ---- LS_RINGING time-outs -------------------------------------------------

namespace {

// The unanswered call is refused or redirected: display, call record, and
// the call goes.
void ringing_give_up(line *l)
{
    // Both callers have checked that there is a current call and have not yet dropped it, so the
    // display steps still run with that call in place.
    line_ui_cmd(l, "ss");
    ui_dialect_get().back_to_idle(l);
}

} // namespace

int on_ringing_noresponse_timeout(line *l)
{
    HANDLER_TRACE(l);
    // The check stands before the display steps, so a time-out that arrives after the call has
    // gone returns -1 and leaves the display alone.
    if (!l->current_call)
        return -1;
    ringing_give_up(l);
    phone *ph = line_phone(l);
    // Mode 5 passes 180 first and then goes on to the 408; in the other modes 408 (request
    // timeout) is the only status passed.
    if (gi_omode == 5)
        phone_unanswer(ph, l, 180);
    phone_unanswer(ph, l, 408);
    // The record is sent while the call is still the line's current one. The drop has to stay
    // last, since the steps above work on that call.
    line_send_call_record(l, "I", 0, 0);
    call_drop(l->current_call);
    return 0;
}

int on_ringing_noanswer_forward(line *l)
{
    HANDLER_TRACE(l);
    if (!l->current_call)
        return -1;
    LOG("no answer forward");
    ringing_give_up(l);
    // The 302 answers the INVITE of the current call, so it must go out before the call is dropped
    // below.
    line_forward_current(l);
    line_send_call_record(l, "I", 0, 0);
    call_drop(l->current_call);
    return 0;
}

// ---- Busy text -------------------------------------------------------------

namespace {

struct status_text {
    int status;
    const char *text;
};

// Only these SIP failure statuses have a text of their own. A status added here is picked up by
// the search in busy_display without further change.
constexpr status_text ict_4xx_err[] = {
    {404, "VACANT NUMBER"},
    {408, "NO ANSWER"},
    {484, "PARTIAL DIAL"},
};

} // namespace

const char *busy_display(line *l)
{
    // A fail_status of 484 gives "PARTIAL DIAL", while 486 is not in the table and gives "LINE
    // BUSY", as does a null line. The result is a string constant and must not be freed.
    if (l)
        for (const status_text &e : ict_4xx_err)
            if (e.status == l->fail_status)
                return e.text;
    return "LINE BUSY";
}
