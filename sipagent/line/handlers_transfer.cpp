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
#include "link/ui_text.h"
#include "runtime/log.h"

namespace {

// The resumed or answered call's messages after a transfer was given up or
// failed.
void report_back(line *l, const char *first)
{
    call *c = l->current_call;
    std::string user = line_get_user_name(l);
    std::string name = line_get_display_name(l);
    long duration = call_seconds(c);
    if (ui_default()) {
        line_ui_cmd(l, "ss");
        if (first)
            line_ui_cmd(l, first);
        line_ui_printf(l, "callstate %s,%s,%ld", user.c_str(), name.c_str(), duration);
    } else if (ui_report()) {
        line_state_text_printf(l, "number: %s\nname: %s\nduration: %ld\n", user.c_str(),
                               name.c_str(), duration);
    }
    line_show_pending_call(l);
    report_used_alias_state(l, "USED", user.c_str());
}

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
    if (ui_old() || !c)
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
    if (ui_default()) {
        line_ui_cmd(l, "ss");
        line_ui_cmd(l, "display HANGUP FOR BLNDXFR");
    } else if (ui_report()) {
        line_state_text_printf(l, "message: HANGUP FOR BLIND TRANSFER\n");
    }
    line_timer_restart(l, line_ct_waiting_timeout, LINE_CT_WAITING_MS);
    return 0;
}

int on_ct_dial_lue_transfer(line *l)
{
    HANDLER_TRACE(l);
    if (ui_old() || l->transfer_mode == TRANSFER_NONE)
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
    report_back(l, nullptr);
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
    if (ui_default())
        line_ui_cmd(l, "idle");
    if (!ui_old())
        line_show_pending_call(l);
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
        if (ui_default())
            line_ui_cmd(l, "idle");
        if (!ui_old())
            line_show_pending_call(l);
        return -1;
    }
    report_back(l, "dial");
    return 0;
}

int on_local_ringing_lne_call_end(line *l)
{
    HANDLER_TRACE(l);
    call *c = l->current_call;
    if (!c)
        return -1;
    if (ui_default()) {
        line_ui_cmd(l, "ss");
        line_ui_cmd(l, "idle");
        line_show_pending_call(l);
    } else if (ui_report()) {
        line_show_pending_call(l);
    } else {
        line_ui_cmd(l, "hu");
    }
    call_drop(c);
    return 0;
}
