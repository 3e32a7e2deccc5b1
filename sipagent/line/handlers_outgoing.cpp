// Handlers of an outgoing call from the INVITE to the answer: no answer
// yet (DIALING), far end busy, far end ringing and early media.
#include "line/handlers.h"
#include "line/handlers_priv.h"

#include "line/call.h"
#include "line/call_ops.h"
#include "line/line.h"
#include "line/line_search.h"
#include "line/line_timers.h"
#include "link/ui.h"
#include "link/ui_dialect.h"
#include "media/media_channel.h"
#include "runtime/log.h"

namespace {

// The user hung up before the answer: display, call record, CANCEL, and
// the hang-up transfer. report_pending: the state report carries the
// pending display too (after ringing or early media).
void outgoing_hang_up(line *l, bool report_pending)
{
    // The hang-up may come when no call exists, so the flag is cleared only if there is one.
    if (call *c = l->current_call)
        c->early_media = 0;
    if (report_pending)
        ui_dialect_get().hung_up(l, {"O", 0, 0});
    else
        ui_dialect_get().hung_up_dialling(l);
    // This comes last because it ends the current call, which the messages above may still
    // describe. With a transfer armed it also refers the first pending call to the dialled number.
    line_cancel_and_transfer(l);
}

// No final answer in time: CALL END and the auto-idle timer.
// early_media: the far end's early media were heard.
void outgoing_timeout(line *l, bool early_media)
{
    if (call *c = l->current_call)
        c->early_media = 0;
    // The time-out has been reached, so the caller-drop timer is stopped before it can report the
    // same call a second time.
    line_timer_stop(l, lne_caller_drop_call_timer);
    ui_dialect_get().no_answer(l, early_media);
    if (l->current_call)
        phone_cancel(line_phone(l), l->current_call);
    // The transfer mode and target are reset only after the display and the CANCEL; the call-end
    // timer then takes the line back to idle if the user does not hang up.
    line_transfer_reset(l);
    line_start_call_end_timer(l, LINE_CALL_END_MS);
}

// A failure response after ringing or early media (the SIP side destroys
// the call after this handler).
void ringing_busy(line *l, bool early_media)
{
    line_timer_stop(l, lne_caller_drop_call_timer);
    if (call *c = l->current_call)
        c->early_media = 0;
    // No CANCEL is sent here, because the failure response has already ended the INVITE. The text
    // comes from the line's fail_status.
    ui_dialect_get().busy_after_ringing(l, busy_display(l), early_media);
    line_start_call_end_timer(l, LINE_CALL_END_MS);
}

// The far end's early media (183): heard through the call's channel.
void early_media_start(line *l)
{
    call *c = l->current_call;
    // With gi_virtual_rb_tone set the far end's media are not opened and early_media is not set.
    // The caller-drop timer below is restarted in either case, since the far end has shown
    // progress.
    if (c && !gi_virtual_rb_tone) {
        c->early_media = 1;
        line_ui_cmd(l, "ss");
        phone_init_media(line_phone(l), c, 0, 0);
    }
    line_caller_drop_restart(l);
}

// Points the already opened channel at the answer and switches it on.
void media_move_to_answer(line *l, call *c)
{
    phone *ph = line_phone(l);
    // The channel is switched off while its settings change and on again afterwards, so it does
    // not run with half of the old and half of the new settings. T.38 is chosen only when the line
    // has it enabled and the call carries a T.38 description.
    phone_disable_media(ph, c);
    if (l->t38_enabled && c->t38_sdp)
        phone_set_t38_channel_info(ph, c, 0);
    else
        phone_set_channel_info(ph, c);
    phone_enable_media(ph, c);
}

void hook_flash_as_new_seizure(line *l)
{
    // The flash becomes a hang-up followed by a fresh seizure, so the off timer has to be started
    // before the on timer. With a delay of 0 both go through the line's timers, and the hook
    // handlers are not called from inside this one.
    line_timer_start(l, line_hook_off_timer, 0);
    line_timer_start(l, line_hook_on_timer, 0);
}

// The transfer key while a consultation call is dialled: back to the held
// party. cancel_consultation: there is an outgoing call to cancel.
int transfer_back(line *l, bool cancel_consultation, const char *fail_log)
{
    // The held call is taken out first: if there is none, -1 is returned and the consultation call
    // is left untouched.
    call *taken = line_take_pending(l);
    if (!taken)
        return -1;
    if (cancel_consultation) {
        if (l->current_call)
            phone_cancel(line_phone(l), l->current_call);
        l->transfer_mode = TRANSFER_NONE;
    }
    // When the resume fails the call is put back in the pending list by this function, so nothing
    // has to be restored here.
    if (line_take_up_pending(l, taken, fail_log) < 0)
        return -1;
    // The duration is that of the resumed call, not of the consultation. "CONNECTED" is left out
    // because this call had been answered before.
    line_report_connected(l, call_seconds(taken), false);
    return 0;
}

} // namespace

// ---- LS_DIALING ---------------------------------------------------------------

int on_dialing_lue_hook_off(line *l)
{
    HANDLER_TRACE(l);
    outgoing_hang_up(l, false);
    return 0;
}

int on_dialing_lne_timeout(line *l)
{
    HANDLER_TRACE(l);
    outgoing_timeout(l, false);
    return 0;
}

int on_dialing_lne_remote_busy(line *l)
{
    HANDLER_TRACE(l);
    // Nothing is cancelled or dropped here, and there are no early media to clear in this state.
    // The modes that share this handler get the same text and timer.
    ui_dialect_get().busy(l, busy_display(l));
    line_start_call_end_timer(l, LINE_CALL_END_MS);
    return 0;
}

int on_dialing_lne_remote_ringing(line *l)
{
    HANDLER_TRACE(l);
    ui_dialect_get().far_end_ringing(l);
    // Each ringing or progress response gives the far end the full waiting time again.
    line_caller_drop_restart(l);
    return 0;
}

int on_dialing_lne_remote_in_prog(line *l)
{
    HANDLER_TRACE(l);
    early_media_start(l);
    return 0;
}

int on_dialing_lne_remote_answer(line *l)
{
    HANDLER_TRACE(l);
    call *c = l->current_call;
    if (!c)
        return -1;
    phone *ph = line_phone(l);
    // The timer is stopped before anything else, so that an answered call cannot be dropped as
    // unanswered.
    line_timer_stop(l, lne_caller_drop_call_timer);
    phone_ack(ph, c);
    phone_init_media(ph, c, 0, 0);
    // The start time is set before the report, which gives a duration of 0 and asks for
    // "CONNECTED". Later durations are counted from here.
    c->start_time = time(nullptr);
    line_report_connected(l, 0, true);
    return 0;
}

int on_dialing_lne_held(line *l)
{
    HANDLER_TRACE(l);
    if (!l->current_call)
        return -1;
    // The answer is only acknowledged: no media are opened and no start time is set.
    phone_ack(line_phone(l), l->current_call);
    return 0;
}

int on_dialing_lue_hook_flash(line *l)
{
    HANDLER_TRACE(l);
    hook_flash_as_new_seizure(l);
    return 0;
}

int on_dialing_lue_transfer(line *l)
{
    HANDLER_TRACE(l);
    // Going back needs both an armed transfer and a call to return to. Failing here leaves the
    // outgoing call running.
    if (l->transfer_mode != TRANSFER_ARMED || l->pending_calls.count == 0)
        return -1;
    return transfer_back(l, true, "reinvite failed!");
}

// ---- LS_REMOTE_BUSY --------------------------------------------------------------

int on_remote_busy_lue_hook_off(line *l)
{
    HANDLER_TRACE(l);
    // These timers are stopped before the shared step below, so that none of them fires on the
    // idle line or on the next call.
    line_timer_stop(l, line_call_end_timeout_timer);
    line_incoming_timers_stop(l);
    line_timer_stop(l, lne_caller_drop_call_timer);
    return on_remote_busy_lne_local_timeout(l);
}

int on_remote_busy_lne_local_timeout(line *l)
{
    HANDLER_TRACE(l);
    // The idle display comes before the transfer mode and target are reset, so the dialect still
    // sees them.
    ui_dialect_get().back_to_idle(l);
    line_transfer_reset(l);
    return 0;
}

int on_remote_busy_lne_disconnect(line *l)
{
    HANDLER_TRACE(l);
    return 0;
}

int on_remote_busy_lue_hook_flash(line *l)
{
    HANDLER_TRACE(l);
    hook_flash_as_new_seizure(l);
    return 0;
}

int on_remote_busy_lue_transfer(line *l)
{
    HANDLER_TRACE(l);
    if (l->transfer_mode != TRANSFER_ARMED) {
        LOG("not in transfer mode!");
        return -1;
    }
    if (l->pending_calls.count == 0) {
        LOG("no pending call!");
        return -1;
    }
    // The outgoing call has already failed, so there is nothing to cancel and false is passed; the
    // transfer mode is then left as it is.
    return transfer_back(l, false, "reinvite falied");
}

// ---- LS_REMOTE_RINGING ----------------------------------------------------------

int on_remote_ringing_lue_hook_off(line *l)
{
    HANDLER_TRACE(l);
    line_timer_stop(l, lne_caller_drop_call_timer);
    outgoing_hang_up(l, true);
    return 0;
}

int on_remote_ringing_lne_remote_answer(line *l)
{
    HANDLER_TRACE(l);
    call *c = l->current_call;
    if (!c)
        return -1;
    phone *ph = line_phone(l);
    line_timer_stop(l, lne_caller_drop_call_timer);
    phone_ack(ph, c);
    // There are three cases. If early media were heard, the channel is open and is only pointed at
    // the answer; otherwise a new one is opened, for T.38 when the line and the call both have it,
    // and for ordinary media if not.
    if (c->early_media) {
        media_move_to_answer(l, c);
    } else if (l->t38_enabled && c->t38_sdp) {
        phone_init_t38_media(ph, c, 0, 0);
    } else {
        phone_init_media(ph, c, 0, 0);
    }
    // The flag is cleared only here, since the choice above depends on it.
    c->early_media = 0;
    c->start_time = time(nullptr);
    line_report_connected(l, 0, true);
    return 0;
}

int on_remote_ringing_lne_timeout(line *l)
{
    HANDLER_TRACE(l);
    outgoing_timeout(l, false);
    return 0;
}

int on_remote_ringing_lne_remote_busy(line *l)
{
    HANDLER_TRACE(l);
    ringing_busy(l, false);
    return 0;
}

int on_remote_ringing_lue_hook_flash(line *l)
{
    HANDLER_TRACE(l);
    hook_flash_as_new_seizure(l);
    return 0;
}

int on_remote_ringing_lue_transfer(line *l)
{
    HANDLER_TRACE(l);
    // The same conditions apply as while dialling, and the ringing consultation call is cancelled.
    return on_dialing_lue_transfer(l);
}

int on_remote_ringing_lne_remote_in_prog(line *l)
{
    HANDLER_TRACE(l);
    // A 183 can follow the ringing; the far end's own tones or announcements are then heard from
    // this point on.
    early_media_start(l);
    return 0;
}

int on_remote_ringing_lue_held(line *l)
{
    HANDLER_TRACE(l);
    return on_dialing_lne_held(l);
}

// ---- LS_REMOTE_IN_PROG ------------------------------------------------------------

int on_remote_in_prog_lue_hook_off(line *l)
{
    HANDLER_TRACE(l);
    line_timer_stop(l, lne_caller_drop_call_timer);
    outgoing_hang_up(l, true);
    return 0;
}

int on_remote_in_prog_lne_remote_answer(line *l)
{
    HANDLER_TRACE(l);
    call *c = l->current_call;
    if (!c)
        return -1;
    c->early_media = 0;
    line_timer_stop(l, lne_caller_drop_call_timer);
    c->start_time = time(nullptr);
    // The ACK goes out before the channel is moved to the answer, the same order as in the ringing
    // state.
    phone_ack(line_phone(l), c);
    media_move_to_answer(l, c);
    line_report_connected(l, 0, true);
    return 0;
}

int on_remote_in_prog_lne_timeout(line *l)
{
    HANDLER_TRACE(l);
    // Passing true tells the dialect that early media were heard, which is the only difference
    // from the time-out in the ringing state.
    outgoing_timeout(l, true);
    return 0;
}

int on_remote_in_prog_lne_remote_busy(line *l)
{
    HANDLER_TRACE(l);
    ringing_busy(l, true);
    return 0;
}

int on_remote_in_prog_lue_hook_flash(line *l)
{
    HANDLER_TRACE(l);
    hook_flash_as_new_seizure(l);
    return 0;
}

int on_remote_in_prog_lue_transfer(line *l)
{
    HANDLER_TRACE(l);
    // The early media call is a consultation call without an answer, so it is cancelled and the
    // held party resumed as while dialling.
    return on_dialing_lue_transfer(l);
}
