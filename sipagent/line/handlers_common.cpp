// Steps shared by the call handlers.
#include "line/handlers_priv.h"

#include "line/call.h"
#include "line/call_ops.h"
#include "line/ct_session.h"
#include "line/line.h"
#include "line/line_search.h"
#include "line/line_timers.h"
#include "link/ui_build.h"
#include "link/ui_dialect.h"
#include "runtime/log.h"

#include <cstdio>

void trim_number(std::string &number)
{
    if (gi_pound_key_as_digit || gi_mul_svr || gi_mul_num || number.size() <= 1)
        return;
    size_t pos = number.rfind('#');
    if (pos != std::string::npos)
        number.erase(pos);
}

long call_seconds(const call *c)
{
    return c ? static_cast<long>(time(nullptr) - c->start_time) : 0;
}

std::string caller_text(line *l)
{
    std::string user = line_get_user_name(l);
    int id = get_line_id(l);
    char text[128];
    if (id != -1)
        snprintf(text, sizeof text, "#%d%s", id, user.c_str());
    else
        snprintf(text, sizeof text, "%s", user.c_str());
    return text;
}

call *line_take_pending(line *l)
{
    return l ? static_cast<call *>(klist_pop(&l->pending_calls)) : nullptr;
}

void line_put_pending_front(line *l, call *c)
{
    if (l && c)
        klist_push(&l->pending_calls, c);
}

void line_transfer_reset(line *l)
{
    if (!l || l->pending_calls.count > 0)
        return;
    l->transfer_mode = TRANSFER_NONE;
    l->transfer_target.clear();
}

void line_report_used(line *l)
{
    std::string user = line_get_user_name(l);
    report_used_alias_state(l, "USED", user.c_str());
}

void line_report_connected(line *l, long duration, bool connected)
{
    if (connected)
        ui_dialect_get().call_answered(l);
    else
        ui_dialect_get().call_taken_up(l, duration);
    line_report_used(l);
}

void line_report_callstate(line *l)
{
    ui_dialect_get().call_refreshed(l);
    line_report_used(l);
}

call *line_take_held_head(line *l)
{
    auto *head = l ? static_cast<call *>(klist_first(&l->pending_calls)) : nullptr;
    if (!head || head->hold_state != CALL_HELD)
        return nullptr;
    return line_take_pending(l);
}

int line_transfer_held(line *l, call *held, const std::string &target, call *consult,
                       const char *ruri_host)
{
    phone *ph = line_phone(l);
    std::string to = target;
    std::string replaces = consult ? call_replaces_value(consult) : std::string();
    if (consult && replaces.empty()) {
        LOG_ERR("consultation call without dialog: no transfer");
        line_put_pending_front(l, held);
        return -1;
    }
    if (phone_refer(ph, held, &to, consult ? replaces.c_str() : nullptr, ruri_host) < 0) {
        line_put_pending_front(l, held);
        return -1;
    }
    if (!ct_session_start_transferor(l, held, consult)) {
        line_put_pending_front(l, held);
        return -1;
    }
    if (consult && l->current_call == consult)
        l->current_call = nullptr;
    return 0;
}

void line_cancel_and_transfer(line *l)
{
    phone *ph = line_phone(l);
    if (l->current_call)
        phone_cancel(ph, l->current_call);
    if (l->transfer_mode == TRANSFER_ARMED) {
        if (call *held = line_take_held_head(l)) {
            line_transfer_held(l, held, l->dialed, nullptr);
            line_show_pending_call(l);
        }
    }
    l->transfer_mode = TRANSFER_NONE;
    l->transfer_target.clear();
}

int line_take_up_pending(line *l, call *taken, const char *fail_log)
{
    phone *ph = line_phone(l);
    l->current_call = taken;
    if (taken->hold_state == CALL_WAITING) {
        taken->start_time = time(nullptr);
        taken->hold_state = CALL_NORMAL;
        phone_connect(ph, l);
        return 0;
    }
    if (phone_reinvite(ph, l, REINVITE_RETRIEVE) < 0) {
        LOG_ERR("%s", fail_log);
        l->current_call = nullptr;
        line_put_pending_front(l, taken);
        return -1;
    }
    return 0;
}

int line_invite_dialed(line *l, bool ring_back)
{
    trim_number(l->dialed);
    int rc = phone_invite(line_phone(l), l, &l->dialed);
    if (rc < 0) {
        ui_dialect_get().dial_failed(l, rc == PHONE_NO_ALIAS);
        return -1;
    }
    ui_dialect_get().calling(l, ring_back && gi_virtual_rb_tone);
    return 0;
}

void line_offer_dial_tone(line *l, const char *reason)
{
    ui_dialect_get().dial_tone_offered(l, reason);
}

void line_report_call_end(line *l, call *c)
{
    c->end_time = time(nullptr);
    call *prev = l->current_call;
    l->current_call = c; // the record names the call that ended
    ui_dialect_get().far_end_hung_up(l, ui_record_of(c));
    l->current_call = prev;
}

void line_start_call_end_timer(line *l, int ms)
{
    line_timer_restart(l, line_call_end_timeout_timer, ms);
}
