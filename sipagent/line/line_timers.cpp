// Line timers: arming and cancelling one-shot entries of the timer list keyed
// by callback and line.
#include "line/line_timers.h"

#include "line/line.h"
#include "line/line_engine.h"
#include "runtime/app.h"
#include "runtime/globals.h"

namespace {

int raise(void *arg, int event)
{
    line_proc_event(static_cast<line *>(arg), event);
    return 0;
}

} // namespace

ktimer *line_timer_list(line *l)
{
    app *a = l ? app_of(&l->hdr) : nullptr;
    return a ? &a->timers : nullptr;
}

int line_timer_start(line *l, ktimer_fn callback, int delay_ms)
{
    ktimer *t = line_timer_list(l);
    if (!t || !callback || delay_ms < 0)
        return -1;
    l->timers_armed = 1;
    return ktimer_set(t, delay_ms, callback, l) == 0 ? 0 : -1;
}

int line_timer_stop(line *l, ktimer_fn callback)
{
    ktimer *t = line_timer_list(l);
    if (!t || !callback)
        return -1;
    return ktimer_reset(t, callback, l) == 0 ? 0 : -1;
}

int line_timer_restart(line *l, ktimer_fn callback, int delay_ms)
{
    line_timer_stop(l, callback);
    return line_timer_start(l, callback, delay_ms);
}

void line_timer_stop_all(line *l)
{
    if (!l || !l->timers_armed)
        return;
    l->timers_armed = 0;
    if (ktimer *t = line_timer_list(l))
        ktimer_reset_all(t, l);
}

int line_hook_off_timer(void *l) { return raise(l, LUE_HOOK_OFF); }
int line_hook_on_timer(void *l) { return raise(l, LUE_HOOK_ON); }
int line_hook_flash_timer(void *l) { return raise(l, LUE_HOOK_FLASH); }
int line_transfer_ex_timer(void *l) { return raise(l, LUE_TRANSFER_EX); }
int line_ct_waiting_timeout(void *l) { return raise(l, LNE_CT_WT_TIMEOUT); }
int line_call_end_timeout_timer(void *l) { return raise(l, LNE_LOCAL_TIMEOUT); }

int lne_indication_tone_timer(void *l)
{
    line_timer_stop(static_cast<line *>(l), line_call_end_timeout_timer);
    return raise(l, LNE_LOCAL_TIMEOUT);
}

int line_incoming_call_noresponse_timeout(void *l) { return raise(l, LNE_LOCAL_TIMEOUT); }
int line_incoming_call_noanswer_forward(void *l) { return raise(l, LNE_NOANSWER_FORWARD); }
int lne_caller_drop_call_timer(void *l) { return raise(l, LNE_CALLER_DROP); }

int line_caller_drop_restart(line *l)
{
    if (gi_caller_drop_call_exp <= 0)
        return 0;
    return line_timer_restart(l, lne_caller_drop_call_timer, gi_caller_drop_call_exp);
}

void line_incoming_timers_stop(line *l)
{
    line_timer_stop(l, line_incoming_call_noresponse_timeout);
    line_timer_stop(l, line_incoming_call_noanswer_forward);
}
