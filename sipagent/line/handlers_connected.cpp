// Handlers of the connected call: hang-up (with the attended transfer),
// DTMF, far-end hang-up and hold, refresh, fax switch, and the operator's
// dispatch of a waiting call.
#include "line/handlers.h"
#include "line/handlers_priv.h"

#include "line/call.h"
#include "line/call_ops.h"
#include "line/ct_session.h"
#include "line/line.h"
#include "line/line_search.h"
#include "line/line_states.h"
#include "line/line_timers.h"
#include "link/ui.h"
#include "link/ui_build.h"
#include "link/ui_dialect.h"
#include "media/media_channel.h"
#include "runtime/log.h"

namespace {

// Hang-up with a held party and transfer armed: the held party is referred
// to the consultation call's far end, Replaces naming that call. The new
// transfer session owns both calls; a REFER that cannot be sent ends the
// consultation call and leaves the held party pending.
void attended_transfer(line *l, call *held)
{
    call *consult = l->current_call;
    line_ui_cmd(l, "idle");
    std::string target = l->transfer_target.empty() ? l->dialed : l->transfer_target;
    if (line_transfer_held(l, held, target, consult) < 0)
        phone_bye(line_phone(l), consult);
    line_show_pending_call(l);
    l->transfer_mode = TRANSFER_NONE;
    l->transfer_target.clear();
}

// The current call ends now: its record.
ui_record end_current_call(line *l)
{
    call *c = l->current_call;
    c->end_time = time(nullptr);
    long start = c->start_time;
    return {call_direction(c), start, static_cast<long>(c->end_time - start)};
}

} // namespace

int on_connected_lue_hook_off(line *l)
{
    HANDLER_TRACE(l);
    if (!l->current_call) {
        // The call is held by a transfer session (we were asked to transfer
        // it): the user is gone, the session ends what it holds.
        ui_dialect_get().back_to_idle(l);
        return 0;
    }
    if (l->transfer_mode == TRANSFER_ARMED) {
        if (call *held = line_take_held_head(l)) {
            attended_transfer(l, held);
            return 0;
        }
    }
    ui_dialect_get().hung_up(l, end_current_call(l));
    phone_bye(line_phone(l), l->current_call);
    l->flash_hold = 0;
    l->transfer_mode = TRANSFER_NONE;
    l->transfer_target.clear();
    return 0;
}

int on_connected_lue_input(line *l)
{
    HANDLER_TRACE(l);
    // The digits go out as DTMF; the dialled number (a transfer target)
    // stays as it is.
    phone_dtmf(line_phone(l), l, l->input.c_str());
    return 0;
}

int on_connected_lne_call_end(line *l)
{
    HANDLER_TRACE(l);
    if (!l->current_call)
        return -1;
    ui_dialect_get().far_end_hung_up(l, end_current_call(l));
    if (gi_auto_idle)
        line_start_call_end_timer(l, gi_auto_idle);
    call_drop(l->current_call);
    l->flash_hold = 0;
    line_transfer_reset(l);
    return 0;
}

int on_connected_retrieve_fail(line *l)
{
    HANDLER_TRACE(l);
    call *c = l->current_call;
    if (!c)
        return -1;
    call_close_media(c);
    ui_dialect_get().resume_failed(l, end_current_call(l));
    l->flash_hold = 0;
    phone_bye(line_phone(l), c);
    line_transfer_reset(l);
    return 0;
}

int on_connected_lne_held(line *l)
{
    HANDLER_TRACE(l);
    if (l->current_call)
        phone_disable_media(line_phone(l), l->current_call);
    ui_dialect_get().far_end_held(l, gi_lc_music_on_hold != 0);
    return 0;
}

int on_connected_lne_refresh(line *l)
{
    HANDLER_TRACE(l);
    line_report_callstate(l);
    return 0;
}

int on_connected_lne_gen_indication_tone(line *l)
{
    HANDLER_TRACE(l);
    line_ui_cmd(l, "tonef5");
    return 0;
}

int on_connected_lue_t38(line *l)
{
    HANDLER_TRACE(l);
    if (!l->t38_enabled)
        return 0;
    if (phone_reinvite(line_phone(l), l, REINVITE_T38) < 0) {
        LOG_ERR("reinvite failed!");
        return -1;
    }
    return 0;
}

// ---- Operator dispatch of a waiting call ------------------------------------------

namespace {

// The first pending call when it is a waiting call (left in the list);
// null (logged) otherwise.
call *first_waiting(line *l)
{
    auto *c = static_cast<call *>(klist_first(&l->pending_calls));
    if (!c) {
        LOG("No pending call");
        return nullptr;
    }
    if (c->hold_state != CALL_WAITING) {
        LOG("first pending call is not waiting");
        return nullptr;
    }
    return c;
}

// Runs fn with c as the line's current call for the moment; the previous
// current call comes back afterwards (c must not be in any list meanwhile).
template <typename F> int as_current(line *l, call *c, F fn)
{
    call *prev = l->current_call;
    l->current_call = c;
    int rc = fn();
    if (l->current_call == c)
        l->current_call = prev;
    return rc;
}

} // namespace

int on_connected_dispatching_keep_hold(line *l)
{
    HANDLER_TRACE(l);
    call *c = first_waiting(l);
    if (!c)
        return -1;
    klist_unlink(&l->pending_calls, c);
    as_current(l, c, [&] { return phone_connect(line_phone(l), l); });
    line_put_pending_front(l, c);
    line_timer_restart(l, dispatching_holding, LINE_DISPATCH_HOLD_MS);
    return 0;
}

int dispatching_holding(void *arg)
{
    auto *l = static_cast<line *>(arg);
    call *c = first_waiting(l);
    if (!c)
        return 0;
    klist_unlink(&l->pending_calls, c);
    int rc = as_current(l, c, [&] {
        c->start_time = time(nullptr);
        return phone_reinvite(line_phone(l), l, REINVITE_HOLD);
    });
    if (rc < 0) {
        LOG_ERR("reinvite failed!");
        line_put_pending_front(l, c);
        return 0;
    }
    c->hold_state = CALL_HELD;
    line_put_pending_front(l, c);
    if (l->line_state == LS_CONNECTED && l->current_call)
        on_connected_lne_refresh(l);
    return 0;
}

int on_connected_dispatching_keep_reject(line *l)
{
    HANDLER_TRACE(l);
    call *c = first_waiting(l);
    if (!c)
        return -1;
    klist_unlink(&l->pending_calls, c);
    as_current(l, c, [&] { return phone_unanswer(line_phone(l), l, 486); });
    // Refused: the call is over, with its media channel.
    call_drop(c);
    line_show_pending_call(l);
    return 0;
}

int on_connected_dispatching_keep_wait(line *l)
{
    HANDLER_TRACE(l);
    return on_connected_lne_refresh(l);
}

int on_connected_dispatching_drop_answer(line *l)
{
    HANDLER_TRACE(l);
    call *c = first_waiting(l);
    if (!c)
        return -1; // nothing to answer: the current call stays
    if (l->current_call)
        phone_bye(line_phone(l), l->current_call);
    klist_unlink(&l->pending_calls, c);
    l->current_call = c;
    c->start_time = time(nullptr);
    c->hold_state = CALL_NORMAL;
    phone_connect(line_phone(l), l);
    return on_connected_lne_refresh(l);
}

int on_connected_dispatching_hold_answer(line *l)
{
    HANDLER_TRACE(l);
    call *c = first_waiting(l);
    if (!c || !l->current_call)
        return -1;
    phone *ph = line_phone(l);
    if (phone_reinvite(ph, l, REINVITE_HOLD) < 0) {
        LOG_ERR("reinvite failed!");
        return -1;
    }
    call *held = l->current_call;
    held->hold_state = CALL_HELD;
    l->current_call = nullptr;
    klist_unlink(&l->pending_calls, c);
    klist_push_back(&l->pending_calls, held);
    l->current_call = c;
    c->start_time = time(nullptr);
    c->hold_state = CALL_NORMAL;
    phone_connect(ph, l);
    return on_connected_lne_refresh(l);
}
