// Transfer by the transfer key: holding the call and collecting the target
// (CT-DIAL), the 2 s window in which hanging up transfers blindly and after
// which the consultation call is placed (CT-WAITING), and the ring-back of
// a transfer that failed after the line went idle (CT-FAILED).
#include "line/handlers.h"
#include "line/handlers_hold.h"
#include "line/handlers_priv.h"

#include "line/call.h"
#include "line/call_ops.h"
#include "line/line.h"
#include "line/line_search.h"
#include "line/line_states.h"
#include "line/line_timers.h"
#include "link/ui.h"
#include "link/ui_build.h"
#include "link/ui_dialect.h"
#include "runtime/log.h"

namespace {

} // namespace

int on_dial_lue_transfer(line *l)
{
    HANDLER_TRACE(l);
    // Only a call we hold can be transferred, never one still waiting.
    auto *head = static_cast<call *>(klist_first(&l->pending_calls));
    if (!head || head->hold_state != CALL_HELD)
        return -1;
    l->transfer_mode = TRANSFER_ARMED;
    return 0;
}

int on_connected_lue_transfer(line *l)
{
    HANDLER_TRACE(l);
    call *c = l->current_call;
    if (!ui_dialect_get().hold_keys || !c)
        return -1;
    if (phone_reinvite(line_phone(l), l, REINVITE_HOLD) < 0) {
        LOG_ERR("reinvite failed!");
        return -1;
    }
    c->hold_state = CALL_HELD;
    line_put_pending_front(l, c);
    l->transfer_mode = TRANSFER_ARMED;
    l->current_call = nullptr;
    line_offer_dial_tone(l, "transfer");
    return 0;
}

// ---- LS_CT_DIAL -------------------------------------------------------------------

int on_ct_dial_lue_hook_off(line *l)
{
    HANDLER_TRACE(l);
    l->transfer_mode = TRANSFER_NONE;
    return on_dial_lue_hook_off(l);
}

int on_ct_dial_lue_input(line *l)
{
    HANDLER_TRACE(l);
    l->dialed = l->input;
    LOG("copy input %s to contact", l->input.c_str());
    // The target is the number as dialled, without its end key.
    l->transfer_target = l->input;
    trim_number(l->transfer_target);
    trim_number(l->dialed);
    ui_dialect_get().blind_transfer_offered(l);
    line_timer_restart(l, line_ct_waiting_timeout, LINE_CT_WAITING_MS);
    return 0;
}

int on_ct_dial_lue_transfer(line *l)
{
    HANDLER_TRACE(l);
    if (!ui_dialect_get().hold_keys || l->transfer_mode == TRANSFER_NONE)
        return -1;
    call *taken = line_take_pending(l);
    if (!taken)
        return -1;
    l->current_call = taken;
    l->transfer_mode = TRANSFER_NONE;
    l->transfer_target.clear();
    if (phone_reinvite(line_phone(l), l, REINVITE_RETRIEVE) < 0) {
        LOG_ERR("reinvite failed!");
        l->current_call = nullptr;
        line_put_pending_front(l, taken);
        return -1;
    }
    line_report_connected(l, call_seconds(l->current_call), false);
    return 0;
}

// ---- LS_CT_WAITING ------------------------------------------------------------------

int on_ct_waiting_lue_hook_off(line *l)
{
    HANDLER_TRACE(l);
    line_timer_stop(l, line_ct_waiting_timeout);
    call *held = line_take_held_head(l);
    if (!held) {
        line_ui_cmd(l, "idle");
        line_show_pending_call(l);
        line_transfer_reset(l);
        return 0;
    }
    line_transfer_held(l, held, l->dialed, nullptr);
    ui_dialect_get().back_to_idle(l);
    l->transfer_mode = TRANSFER_NONE;
    l->transfer_target.clear();
    return 0;
}

int on_ct_waiting_lne_ct_wt_timeout(line *l)
{
    HANDLER_TRACE(l);
    return line_invite_dialed(l, false);
}

// ---- LS_CT_FAILED ---------------------------------------------------------------------

int on_local_ringing_lue_hook_on(line *l)
{
    HANDLER_TRACE(l);
    call *c = l->current_call;
    if (!c)
        return -1;
    if (c->hold_state == CALL_WAITING) {
        c->start_time = time(nullptr);
        c->hold_state = CALL_NORMAL;
        phone_connect(line_phone(l), l);
    } else if (phone_reinvite(line_phone(l), l, REINVITE_RETRIEVE) < 0) {
        LOG_ERR("reinvite falied");
        l->current_call = nullptr;
        line_put_pending_front(l, c);
        // The ring-back has nothing left to give: the line does not stay
        // there, the held party waits in the pending list.
        l->line_state = LS_IDLE;
        ui_dialect_get().back_to_idle(l);
        return -1;
    }
    ui_dialect_get().ring_back_answered(l);
    line_report_used(l);
    return 0;
}

int on_local_ringing_lne_call_end(line *l)
{
    HANDLER_TRACE(l);
    call *c = l->current_call;
    if (!c)
        return -1;
    ui_dialect_get().ring_back_ended(l);
    call_drop(c);
    return 0;
}
