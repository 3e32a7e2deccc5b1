// Handlers of the operation modes 1 to 4: the immediate blind transfer of
// mode 1, blind transfer by hang-up and conference by REFER in mode 2, the
// key transfer of modes 2, 3 and 4, and the flash signalled to the server
// in mode 4. Mode 5 is in handlers_mode5.cpp.
#include "line/handlers_modes.h"

#include "line/handlers.h"
#include "line/handlers_hold.h"
#include "line/handlers_priv.h"

#include "line/call.h"
#include "line/call_ops.h"
#include "line/line.h"
#include "line/line_search.h"
#include "line/line_timers.h"
#include "link/ui_build.h"
#include "link/ui_dialect.h"
#include "runtime/log.h"
#include "sip/alias.h"

#include <osip2/osip_dialog.h>

int line_key_transfer(line *l)
{
    call *consult = l->current_call;
    if (!consult)
        return -1;
    call *held = line_take_held_head(l);
    if (!held) {
        LOG("no held call to transfer");
        return -1;
    }
    // Mode 4 hands the transfer to the server that controls the calls.
    const char *host = nullptr;
    if (gi_omode == 4 && l->line_alias && !l->line_alias->proxy.empty())
        host = l->line_alias->proxy.c_str();
    if (line_transfer_held(l, held, l->dialed, consult, host) < 0) {
        LOG_ERR("transfer REFER not sent");
        return -1;
    }
    ui_dialect_get().back_to_idle(l);
    l->transfer_mode = TRANSFER_NONE;
    l->transfer_target.clear();
    return 0;
}

// ---- Mode 1 ------------------------------------------------------------------

int on_mode1_ct_dial_lue_input(line *l)
{
    HANDLER_TRACE(l);
    l->dialed = l->input;
    return on_ct_waiting_lue_hook_off(l);
}

// ---- Mode 2 ------------------------------------------------------------------

int on_mode2_dial_lue_input(line *l)
{
    HANDLER_TRACE(l);
    l->dialed = l->input;
    trim_number(l->dialed);
    if (l->pending_calls.count > 0) {
        // A held call: hanging up within 2 s transfers it to this number.
        ui_dialect_get().blind_transfer_offered(l);
        line_timer_restart(l, line_ct_waiting_timeout, LINE_CT_WAITING_MS);
        return 0;
    }
    line_invite_dialed(l, false);
    return 0;
}

int on_mode2_dialing_lue_hook_off(line *l)
{
    HANDLER_TRACE(l);
    // The blind window ends with the hang-up: its timer must not place a
    // call on a later seizure.
    line_timer_stop(l, line_ct_waiting_timeout);
    phone *ph = line_phone(l);
    if (call *held = line_take_held_head(l)) {
        // The consultation call, if one was placed, is given up.
        if (l->current_call)
            phone_cancel(ph, l->current_call);
        if (line_transfer_held(l, held, l->dialed, nullptr) == 0)
            line_show_pending_call(l);
        return 0;
    }
    ui_dialect_get().hung_up(l, {"O", 0, 0});
    if (l->current_call)
        phone_cancel(ph, l->current_call);
    return 0;
}

int on_mode2_connected_lue_transfer(line *l)
{
    HANDLER_TRACE(l);
    return line_key_transfer(l);
}

int on_mode2_connected_lue_conf(line *l)
{
    HANDLER_TRACE(l);
    auto *other = static_cast<call *>(klist_first(&l->pending_calls));
    if (!other || !l->current_call)
        return -1;
    const osip_dialog_t *d = other->call_dialog;
    const char *user = d && d->local_uri && d->local_uri->url && d->local_uri->url->username
                           ? d->local_uri->url->username
                           : "";
    std::string target = std::string("conf_") + user;
    std::string replaces = call_replaces_value(other);
    if (phone_refer(line_phone(l), l->current_call, &target,
                    replaces.empty() ? nullptr : replaces.c_str(), nullptr) < 0) {
        LOG_ERR("refer error!");
        return -1;
    }
    l->transfer_mode = TRANSFER_CONF_REFER;
    return 0;
}

int on_mode2_conf_waiting_lne_success(line *l)
{
    HANDLER_TRACE(l);
    return 0;
}

int on_mode2_conf_waiting_lne_fail(line *l)
{
    HANDLER_TRACE(l);
    return 0;
}

// ---- Mode 3 ------------------------------------------------------------------

int on_mode3_connected_lue_transfer(line *l)
{
    HANDLER_TRACE(l);
    if (l->pending_calls.count == 0) {
        // Nothing held yet: the key holds the call and asks for a target.
        line_timer_start(l, line_transfer_ex_timer, 0);
        return -1;
    }
    return line_key_transfer(l);
}

int on_mode3_connected_lue_transfer_ex(line *l)
{
    HANDLER_TRACE(l);
    return on_connected_lue_transfer(l);
}

// ---- Mode 4 ------------------------------------------------------------------

int on_mode4_connected_lue_hook_flash(line *l)
{
    HANDLER_TRACE(l);
    l->flash_hold = 1;
    return phone_flashhook(line_phone(l), l);
}

int mode4_on_connected_lne_retrieve(line *l)
{
    HANDLER_TRACE(l);
    if (l->transfer_mode == TRANSFER_ARMED && l->pending_calls.count > 0) {
        if (line_key_transfer(l) < 0 && l->current_call)
            phone_bye(line_phone(l), l->current_call);
        return 0;
    }
    if (!l->current_call)
        return -1;
    return phone_bye(line_phone(l), l->current_call);
}

int mode4_on_idle_in_held_lne_call_in(line *l)
{
    HANDLER_TRACE(l);
    if (!l->current_call)
        return -1;
    l->flash_hold = 0;
    l->current_call->start_time = time(nullptr);
    return phone_connect(line_phone(l), l);
}

int on_mode4_refer_lue_input(line *l)
{
    HANDLER_TRACE(l);
    // The number typed while a REFER is asked for: the current call is
    // referred to it.
    l->dialed = l->input;
    trim_number(l->dialed);
    if (!l->current_call)
        return -1;
    std::string target = l->dialed;
    return phone_refer(line_phone(l), l->current_call, &target, nullptr, nullptr);
}
