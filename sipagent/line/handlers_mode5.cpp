// Handlers of operation mode 5: one held call at most, no call waiting, the
// consultation call placed before the transfer, and ":btransfer" ending
// both calls. The state-report dialect gets whole messages of its own here.
#include "line/handlers_modes.h"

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
#include "media/media_channel.h"
#include "runtime/log.h"

namespace {

// A second held call is not allowed in this mode.
bool hold_limit_reached(line *l)
{
    // With gi_max_pending_call at 2 the limit is 1: an empty pending list lets the hold go ahead,
    // one pending call refuses it. The count covers the whole list, so a call waiting there would
    // count as well.
    if (l->pending_calls.count >= gi_max_pending_call - 1) {
        LOG("disable retrieve");
        return true;
    }
    return false;
}

} // namespace

int mode5_on_dial_lue_input(line *l)
{
    HANDLER_TRACE(l);
    l->dialed = l->input;
    trim_number(l->dialed);
    // The INVITE goes out at once even when a call is held, unlike mode 2, which first leaves a
    // window for hanging up. The number must be trimmed before this point because dialed itself is
    // handed over.
    phone_invite(line_phone(l), l, &l->dialed);
    // With a call on hold this is a consultation call, so the user is told how to transfer;
    // otherwise the ordinary calling display is shown.
    if (l->pending_calls.count > 0) {
        line_ui_cmd(l, "ss");
        line_ui_cmd(l, "display PRESS 'Esc' FOR UNATTENDED TRANSFER");
    } else {
        ui_dialect_get().calling_m5(l);
    }
    return 0;
}

int lne_invite_fail(line *l, int fallback)
{
    call *c = line_take_pending(l);
    if (!c) {
        // Nothing can be resumed, so the state is set here directly to the one the calling handler
        // names: LS_DIAL or LS_HOLDING.
        l->line_state = fallback;
        LOG("Cann't find pending call");
        return -1;
    }
    // The call has already left the pending list, so it is never both pending and current. Since
    // the far end refused the hold, no new INVITE is needed and switching the media back on is
    // enough.
    l->current_call = c;
    phone_enable_media(line_phone(l), c);
    ui_dialect_get().consultation_failed_m5(l);
    line_report_used(l);
    return 0;
}

int mode5_on_dial_lne_invite_fail(line *l)
{
    HANDLER_TRACE(l);
    return lne_invite_fail(l, LS_DIAL);
}

int mode5_on_holding_lne_invite_fail(line *l)
{
    HANDLER_TRACE(l);
    return lne_invite_fail(l, LS_HOLDING);
}

int mode5_on_ct_waiting_lue_hook_off(line *l)
{
    HANDLER_TRACE(l);
    phone *ph = line_phone(l);
    // The timer goes first, so that it cannot act on the dialled number after the calls have been
    // ended.
    line_timer_stop(l, line_ct_waiting_timeout);
    if (call *held = line_take_pending(l)) {
        // No transfer in this mode: both calls end.
        phone_bye(ph, held);
        // The held call was answered and is ended with BYE; the consultation call has no answer
        // yet and is ended with CANCEL. It may also be absent, if the hang-up came before it was
        // placed.
        if (l->current_call)
            phone_cancel(ph, l->current_call);
        ui_dialect_get().back_to_idle(l);
        l->transfer_mode = TRANSFER_NONE;
        l->transfer_target.clear();
        return 0;
    }
    // Both texts for the call record are read before the CANCEL, so the record does not depend on
    // what cancelling does to the current call.
    std::string user = line_get_user_name(l);
    std::string name = line_get_display_name(l);
    if (l->current_call)
        phone_cancel(ph, l->current_call);
    line_ui_cmd(l, "ss");
    line_ui_cmd(l, "idle");
    line_show_pending_call(l);
    line_ui_cmd(l, build_cdr_1(l, "O", user.c_str(), name.c_str(), 0, 0));
    return 0;
}

int mode5_on_dialing_lue_blind_transfer(line *l)
{
    HANDLER_TRACE(l);
    // The blind transfer key is treated as a hang-up here and in the two handlers below: a held
    // call is ended, not referred.
    return mode5_on_ct_waiting_lue_hook_off(l);
}

int mode5_on_remote_ringing_lue_blind_transfer(line *l)
{
    HANDLER_TRACE(l);
    return mode5_on_ct_waiting_lue_hook_off(l);
}

int mode5_on_remote_in_prog_lue_blind_transfer(line *l)
{
    HANDLER_TRACE(l);
    return mode5_on_ct_waiting_lue_hook_off(l);
}

int mode5_on_ct_dial_lue_input(line *l)
{
    HANDLER_TRACE(l);
    l->dialed = l->input;
    trim_number(l->dialed);
    // The waiting time-out handler is called directly, so its action is taken immediately instead
    // of after the timer; the offer is displayed afterwards.
    on_ct_waiting_lne_ct_wt_timeout(l);
    ui_dialect_get().blind_transfer_offered_m5(l);
    return 0;
}

int mode5_on_connected_lue_hook_flash(line *l)
{
    HANDLER_TRACE(l);
    // The limit is tested first, so that no hold re-INVITE is sent when there is no room. On
    // either failure the call stays current and the display is unchanged.
    if (hold_limit_reached(l) || line_hold_current(l) < 0)
        return -1;
    if (l->pending_calls.count >= gi_max_pending_call) {
        line_timer_start(l, line_hook_flash_timer, 0);
        return 0;
    }
    ui_dialect_get().dial_tone_offered_m5(l);
    // This is set only after the hold has succeeded, and marks a hold made by flash. The hold key
    // leaves it alone, and the end of the held call clears it.
    l->flash_hold = 1;
    return 0;
}

int mode5_on_connected_lue_hold(line *l)
{
    HANDLER_TRACE(l);
    if (hold_limit_reached(l) || line_hold_current(l) < 0)
        return -1;
    ui_dialect_get().call_held_m5(l);
    return 0;
}

int mode5_on_connected_lne_remote_busy(line *l)
{
    HANDLER_TRACE(l);
    // The busy text follows fail_status and the line returns to idle by the call-end timer, as for
    // a call that was being dialled.
    return on_dialing_lne_remote_busy(l);
}

int mode5_on_holding_lne_remote_busy(line *l)
{
    HANDLER_TRACE(l);
    return on_dialing_lne_remote_busy(l);
}

int mode5_on_holding_lne_retrieve(line *l)
{
    HANDLER_TRACE(l);
    if (!l->current_call)
        return -1;
    // The media stay as they are in this mode.
    line_report_remote_retrieve(l);
    return 0;
}

int mode5_on_holding_lne_refresh(line *l)
{
    HANDLER_TRACE(l);
    // As in the default set: only the held call whose far end hung up ends.
    call *c = line_ended_pending(l);
    if (!c)
        return -1;
    // The call leaves the list before it is dropped, so that the list never points to a dropped
    // call. Its end time is set before the dialect reports it.
    klist_unlink(&l->pending_calls, c);
    c->end_time = time(nullptr);
    call *prev = l->current_call;
    l->current_call = c; // the messages name the call that ended
    ui_dialect_get().held_call_ended_m5(l, c);
    // The swap lasts only for the messages; a call that was current before is current again when
    // the timer is started.
    l->current_call = prev;
    line_start_call_end_timer(l, LINE_CALL_END_MS);
    // The drop must follow the messages, which still use the call.
    call_drop(c);
    l->flash_hold = 0;
    return 0;
}
