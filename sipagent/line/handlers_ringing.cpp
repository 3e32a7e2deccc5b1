// The handlers of the ringing incoming call (answer, caller gives up, user
// refuses or does not disturb), of a call the far end holds (hang-up and
// far-end hang-up) and of the line after a call ended, which an ordinary
// call needs.
#include "line/handlers_hold.h"
#include "line/handlers_priv.h"

#include "line/call.h"
#include "line/call_ops.h"
#include "line/ct_session.h"
#include "line/gw_proxy.h"
#include "line/line.h"
#include "line/line_search.h"
#include "line/line_timers.h"
#include "link/ui_dialect.h"

namespace {

int ringing_refuse(line *l, int code)
{
    if (!l->current_call)
        return -1;
    ui_dialect_get().ringing_gone(l);
    phone_unanswer(line_phone(l), l, code);
    call_drop(l->current_call);
    return 0;
}

} // namespace

int on_ringing_lue_hook_on(line *l)
{
    HANDLER_TRACE(l);
    call *c = l->current_call;
    if (!c)
        return -1;
    c->start_time = time(nullptr);
    line_incoming_timers_stop(l);
    line_timer_stop(l, lne_caller_drop_call_timer);
    ui_dialect_get().incoming_answered(l);
    line_report_used(l);
    phone_connect(line_phone(l), l);
    return 0;
}

int on_ringing_lne_call_end(line *l)
{
    HANDLER_TRACE(l);
    if (!l->current_call)
        return -1;
    ui_dialect_get().ringing_gone(l);
    call_drop(l->current_call);
    line_incoming_timers_stop(l);
    return 0;
}

int on_ringing_lue_hook_off(line *l)
{
    HANDLER_TRACE(l);
    return ringing_refuse(l, gw_proxy_ringing_refusal(l));
}

int on_ringing_lue_dnd(line *l)
{
    HANDLER_TRACE(l);
    return ringing_refuse(l, 480);
}

int on_retrieving_lne_call_end(line *l)
{
    HANDLER_TRACE(l);
    return on_ringing_lne_call_end(l);
}

int on_retrieving_lue_hook_off(line *l)
{
    HANDLER_TRACE(l);
    // The far end's resume was answered already: the call is established
    // and ends with BYE.
    if (!l->current_call)
        return -1;
    ui_dialect_get().ringing_gone(l);
    line_incoming_timers_stop(l);
    phone_bye(line_phone(l), l->current_call);
    return 0;
}

int on_call_end_lue_hook_off(line *l)
{
    HANDLER_TRACE(l);
    line_timer_stop(l, line_call_end_timeout_timer);
    line_incoming_timers_stop(l);
    line_timer_stop(l, lne_caller_drop_call_timer);
    return on_call_end_lne_local_timeout(l);
}

int on_call_end_lne_local_timeout(line *l)
{
    HANDLER_TRACE(l);
    ui_dialect_get().back_to_idle(l);
    return 0;
}

int on_call_end_lne_disconnect(line *l)
{
    HANDLER_TRACE(l);
    return 0;
}

int on_held_lue_hook_off(line *l)
{
    HANDLER_TRACE(l);
    call *c = l->current_call;
    if (!c) {
        // The call is held by a transfer session (we were asked to transfer
        // it while held): the user is gone, the session ends what it holds.
        ui_dialect_get().back_to_idle(l);
        return 0;
    }
    c->end_time = time(nullptr);
    ui_dialect_get().hung_up(l, ui_record_of(c));
    if (ct_session *s = phone_search_ct_session_by_call(line_phone(l), c)) {
        if (s->first_call == c)
            ct_session_proc_event(s, CTE_FIRST_CALL_END);
        return 0;
    }
    phone_bye(line_phone(l), c);
    line_transfer_reset(l);
    return 0;
}

int on_held_lne_call_end(line *l)
{
    HANDLER_TRACE(l);
    call *c = l->current_call;
    if (!c)
        return -1;
    line_report_call_end(l, c);
    line_start_call_end_timer(l, LINE_CALL_END_MS);
    call_drop(c);
    line_transfer_reset(l);
    return 0;
}
