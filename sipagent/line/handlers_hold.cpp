// Hold and retrieve, call waiting and the hook flash: taking up a pending
// call, the hold key, the flash in a call, the line while its call is held
// (by us or by the far end), after a call ended, and while a call the far
// end resumed rings back. The transfer handlers are in
// handlers_transfer.cpp, the conference in handlers_conf.cpp.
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
#include "media/media_channel.h"
#include "runtime/log.h"
#include "sip/alias.h"
#include "sip/contact.h"
#include "sip/group.h"
#include "sip/register.h"

namespace {

// The emulated hang-up and pick-up of a hook flash.
void flash_as_new_seizure(line *l)
{
    line_timer_start(l, line_hook_off_timer, 0);
    line_timer_start(l, line_hook_on_timer, 0);
}

// The pending call a take-up means: the first one on the selected contact,
// else the head. Null (nothing taken) when there is none.
call *take_selected_or_head(line *l)
{
    if (gi_pending_lbc && l->pending_select) {
        if (contact *ct = get_contact_by_id(l)) {
            auto *c = static_cast<call *>(
                klist_search_ex(&l->pending_calls, ct, pending_call_contact_cmp));
            if (!c)
                return nullptr;
            klist_unlink(&l->pending_calls, c);
            l->pending_select = 0;
            return c;
        }
    }
    return line_take_pending(l);
}

} // namespace

int line_hold_current(line *l)
{
    call *c = l->current_call;
    if (!c)
        return -1;
    if (phone_reinvite(line_phone(l), l, REINVITE_HOLD) < 0) {
        LOG_ERR("reinvite failed!");
        return -1;
    }
    c->hold_state = CALL_HELD;
    klist_push_back(&l->pending_calls, c);
    l->current_call = nullptr;
    return 0;
}

namespace {

// The given call (out of every list) becomes current, answered or resumed,
// and the connected messages follow.
int take_up(line *l, call *taken, const char *fail_log)
{
    if (line_take_up_pending(l, taken, fail_log) < 0)
        return -1;
    line_report_connected(l, call_seconds(taken), false);
    return 0;
}

// Taking up a pending call: the selected contact's first call, else the
// head of the list; a waiting call is answered, a held one resumed.
int take_up_pending(line *l)
{
    if (!ui_dialect_get().hold_keys)
        return -1;
    call *taken = take_selected_or_head(l);
    if (!taken)
        return -1;
    return take_up(l, taken, "reinvite falied");
}

} // namespace

void line_report_remote_retrieve(line *l)
{
    line_ui_cmd(l, "ss");
    ui_dialect_get().far_end_took_back(l);
    line_report_used(l);
}

namespace {

int call_ended_cmp(const void *item, const void *)
{
    auto *c = static_cast<const call *>(item);
    return c && c->remote_ended ? 0 : -1;
}

} // namespace

call *line_ended_pending(line *l)
{
    return static_cast<call *>(klist_search_ex(&l->pending_calls, nullptr, call_ended_cmp));
}

contact *get_contact_by_id(line *l)
{
    if (!l || !gi_pending_lbc || l->pending_select == 0)
        return nullptr;
    if (gi_mul_svr) {
        group *g = group_find_parent(l);
        alias *a = g ? group_get_alias_by_id(g, l->pending_select + 1) : nullptr;
        return a ? static_cast<contact *>(klist_first(&a->contacts)) : nullptr;
    }
    if (l->line_alias)
        return alias_get_contact_by_id(l->line_alias, l->pending_select - 1);
    return nullptr;
}

// ---- LS_DIAL ------------------------------------------------------------------

int on_dial_lue_hold(line *l)
{
    HANDLER_TRACE(l);
    return take_up_pending(l);
}

int on_dial_lue_hook_flash(line *l)
{
    HANDLER_TRACE(l);
    return take_up_pending(l);
}

// ---- LS_CONNECTED: hold key and flash ----------------------------------------------

int on_connected_lue_hold(line *l)
{
    HANDLER_TRACE(l);
    if (line_hold_current(l) < 0)
        return -1;
    ui_dialect_get().call_held(l);
    return 0;
}

int on_connected_lue_hook_flash(line *l)
{
    HANDLER_TRACE(l);
    if (line_hold_current(l) < 0)
        return -1;
    if (gi_pending_lbc && l->pending_select) {
        contact *ct = get_contact_by_id(l);
        if (!ct) {
            // Nothing selected after all: the call just held comes back.
            l->current_call = static_cast<call *>(klist_pop_back(&l->pending_calls));
            phone_reinvite(line_phone(l), l, REINVITE_RETRIEVE);
            return -1;
        }
        auto *last = static_cast<call *>(klist_last(&l->pending_calls));
        if ((ct->call_count == 1 && last && last->call_contact != ct) || ct->call_count > 1) {
            line_timer_start(l, line_hook_flash_timer, 0);
            return 0;
        }
    } else if (l->pending_calls.count >= gi_max_pending_call) {
        // The list is full: the flash that follows in DIAL takes up the other call.
        line_timer_start(l, line_hook_flash_timer, 0);
        return 0;
    }
    line_offer_dial_tone(l, "hold");
    l->flash_hold = 1;
    if (gi_mul_svr || gi_mul_num)
        line_show_pending_call(l);
    return 0;
}

// ---- LS_HOLDING ---------------------------------------------------------------------

int on_holding_lue_hold(line *l)
{
    HANDLER_TRACE(l);
    if (!ui_dialect_get().hold_keys)
        return -1;
    auto *taken = static_cast<call *>(klist_pop_back(&l->pending_calls));
    if (!taken)
        return -1;
    return take_up(l, taken, "reinvite falied");
}

int on_holding_lne_held(line *l)
{
    HANDLER_TRACE(l);
    return on_connected_lne_held(l);
}

int on_holding_lue_hook_off(line *l)
{
    HANDLER_TRACE(l);
    return on_dial_lue_hook_off(l);
}

int on_holding_lue_hook_flash(line *l)
{
    HANDLER_TRACE(l);
    if (!ui_dialect_get().hold_keys)
        return -1;
    ui_dialect_get().dial_tone_holding(l);
    return 0;
}

int on_holding_lne_call_end(line *l)
{
    HANDLER_TRACE(l);
    return on_connected_lne_call_end(l);
}

int on_holding_lne_refresh(line *l)
{
    HANDLER_TRACE(l);
    // Only a pending call whose far end hung up ends here; any other
    // refresh (a new waiting call) just shows the list.
    call *ended = line_ended_pending(l);
    if (!ended) {
        line_show_pending_call(l);
        return -1;
    }
    klist_unlink(&l->pending_calls, ended);
    line_report_call_end(l, ended);
    line_start_call_end_timer(l, LINE_CALL_END_MS);
    call_drop(ended);
    l->flash_hold = 0;
    return 0;
}

int on_holding_lne_retrieve(line *l)
{
    HANDLER_TRACE(l);
    if (!l->current_call)
        return -1;
    line_report_remote_retrieve(l);
    phone_enable_media(line_phone(l), l->current_call);
    return 0;
}

int on_holding_lue_input(line *l)
{
    HANDLER_TRACE(l);
    if (!gi_dial_on_hold)
        return -1;
    return on_dial_lue_input(l);
}

// ---- LS_HELD --------------------------------------------------------------------------

int on_held_lne_retrieve(line *l)
{
    HANDLER_TRACE(l);
    call *c = l->current_call;
    if (!c)
        return -1;
    ui_dialect_get().far_end_resumed(l);
    phone_enable_media(line_phone(l), c);
    return 0;
}

int on_held_lue_hook_flash(line *l)
{
    HANDLER_TRACE(l);
    flash_as_new_seizure(l);
    return 0;
}

// ---- LS_CALL_END ------------------------------------------------------------------------

int on_call_end_lue_hook_flash(line *l)
{
    HANDLER_TRACE(l);
    if (take_up_pending(l) == 0)
        return 0;
    flash_as_new_seizure(l);
    return -1;
}

int on_call_end_lue_retrieve(line *l)
{
    HANDLER_TRACE(l);
    return take_up_pending(l);
}

int on_call_end_lne_retrieve(line *l)
{
    HANDLER_TRACE(l);
    return on_dial_lne_retrieve(l);
}

// ---- LS_RETRIEVING ------------------------------------------------------------------------

int on_retrieving_lue_hook_on(line *l)
{
    HANDLER_TRACE(l);
    call *c = l->current_call;
    if (!c)
        return -1;
    line_timer_stop(l, line_incoming_call_noresponse_timeout);
    line_timer_stop(l, lne_caller_drop_call_timer);
    ui_dialect_get().resumed_call_answered(l);
    line_report_used(l);
    // The far end resumed the call: the user hears it again now.
    phone_enable_media(line_phone(l), c);
    line_timer_start(l, lne_indication_tone_timer, LINE_INDICATION_TONE_MS);
    return 0;
}

int on_retrieving_noresponse_timeout(line *l)
{
    HANDLER_TRACE(l);
    if (!l->current_call)
        return -1;
    line_ui_cmd(l, "ss");
    ui_dialect_get().back_to_idle(l);
    phone_bye(line_phone(l), l->current_call);
    return 0;
}
