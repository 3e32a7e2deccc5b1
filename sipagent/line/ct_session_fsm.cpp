// The transfer-session state machine: its table on the lines' step engine,
// the transferee handlers (we call the target a REFER named and tell the
// referrer the outcome by NOTIFY), the transferor handlers (the far end
// took our REFER and tells us the outcome), the release and the wait
// timers.
#include "line/ct_session.h"

#include "line/call.h"
#include "line/call_ops.h"
#include "line/line.h"
#include "line/line_engine.h"
#include "line/line_timers.h"
#include "media/media_channel.h"
#include "runtime/log.h"
#include "sip/sipmsg.h"
#include "syscfg.h"

#include <osip2/osip.h>

#include <algorithm>
#include <cstdlib>

namespace {

line *session_line(ct_session *s)
{
    return s ? line_find_parent(s->hdr.parent) : nullptr;
}

phone *session_phone(ct_session *s)
{
    return line_phone(session_line(s));
}

// Milliseconds a session waits for the outcome of a REFER (or for the
// transfer target's first answer): SIP_TRANSFER_WAIT seconds, 1 to 600.
int wait_ms()
{
    const char *v = getsyscfg("SIP_TRANSFER_WAIT");
    long s = v && *v ? strtol(v, nullptr, 10) : 0;
    return s >= 1 && s <= 600 ? static_cast<int>(s * 1000) : CT_SESSION_WAIT_MS;
}

// The line can take a call back: it still shows the transfer's call (the
// session holds it) and has no other.
bool line_takes_call(line *l)
{
    return l && !l->current_call && (l->line_state == LS_CONNECTED || l->line_state == LS_HELD);
}

// ---- Transferee ---------------------------------------------------------------

int on_ct_connecting_remote_ringing(ct_session *)
{
    return 0;
}

// The target refused or failed: the referrer hears of it and the line keeps
// the first call, heard again.
int on_ct_connecting_remote_busy(ct_session *s)
{
    line *l = session_line(s);
    call *first = s->first_call;
    if (!first) {
        LOG("transfer target failed after the referrer left");
        return 0;
    }
    ct_session_notify(s, "terminated", "SIP/2.0 480 Remote Busy\r\n");
    if (line_takes_call(l)) {
        s->first_call = nullptr;
        l->current_call = first;
        if (l->line_state == LS_CONNECTED)
            phone_enable_media(line_phone(l), first);
    }
    return 0;
}

int on_ct_remote_ringing_remote_answer(ct_session *s)
{
    line *l = session_line(s);
    phone *ph = session_phone(s);
    call *second = s->second_call;
    if (!second) {
        LOG_ERR("second call is null!");
        return -1;
    }
    if (s->first_call)
        ct_session_notify(s, "terminated", "SIP/2.0 200 OK\r\n");
    if (phone_ack(ph, second) < 0) {
        LOG_ERR("phone ack error!");
        return -1;
    }
    if (!line_takes_call(l)) {
        // The user hung up meanwhile: the release ends the new call too.
        LOG("transfer target answered, the line no longer wants the call");
        return 0;
    }
    s->second_call = nullptr;
    l->current_call = second;
    const bool held = l->line_state == LS_HELD;
    phone_init_media(ph, second, 0, held ? 1 : 0);
    // Held: the new call takes the line out of HELD. A connected line has
    // nothing to resume (and a resume there may mean something else).
    if (held)
        line_proc_event(l, LNE_RETRIEVE);
    second->start_time = time(nullptr);
    line_proc_event(l, LNE_REFRESH);
    return 0;
}

int on_ct_connecting_remote_answer(ct_session *s)
{
    on_ct_remote_ringing_remote_answer(s);
    return 0;
}

// The referrer hung up: the referred call goes on and, once answered, is
// the line's call.
int on_ct_connecting_first_call_end(ct_session *)
{
    LOG("referrer left; the call to the transfer target goes on");
    return 0;
}

// ---- Transferor ---------------------------------------------------------------

int on_ct_waiting_refer_response_success(ct_session *)
{
    return 0;
}

int on_ct_waiting_notify_success(ct_session *s)
{
    call *first = s->first_call;
    if (!first) {
        LOG_ERR("no first call!");
        return -1;
    }
    s->first_call = nullptr;
    if (phone_bye(session_phone(s), first) < 0)
        LOG_ERR("phoen bye error!");
    return 0;
}

// The transfer failed: the held party comes back to an idle line with
// ringing, else to the pending list.
int on_ct_waiting_notify_failed(ct_session *s)
{
    call *first = s->first_call;
    if (!first) {
        LOG_ERR("no first call!");
        return -1;
    }
    line *l = session_line(s);
    s->first_call = nullptr;
    first->transfer_given_up = 1;
    if (call *second = s->second_call) {
        s->second_call = nullptr;
        phone_bye(session_phone(s), second);
    }
    if (l->line_state == LS_IDLE && !l->current_call) {
        l->current_call = first;
        if (line_proc_event(l, LNE_LOCAL_RING) == 0)
            return 0;
        l->current_call = nullptr;
    }
    klist_push(&l->pending_calls, first);
    line_proc_event(l, LNE_REFRESH);
    return 0;
}

int on_ct_waiting_refer_response_failed(ct_session *s)
{
    on_ct_waiting_notify_failed(s);
    return 0;
}

int on_ct_waiting_refer_response_notify_success(ct_session *s)
{
    on_ct_waiting_notify_success(s);
    return 0;
}

// The transferred party hung up: nothing is left to transfer.
int on_ct_waiting_notify_first_call_end(ct_session *)
{
    return 0;
}

// The consultation call ended (the target replaced it, or failed).
int on_ct_waiting_notify_second_call_end(ct_session *s)
{
    if (call *second = s->second_call) {
        s->second_call = nullptr;
        call_drop(second);
    }
    return 0;
}

#define CT_OPS_END {0, nullptr, 0}

constexpr ct_session_op ct_connecting_state_op_array[] = {
    {CTE_REMOTE_RINGING, on_ct_connecting_remote_ringing, CTS_REMOTE_RINGING},
    {CTE_REMOTE_BUSY, on_ct_connecting_remote_busy, CTS_CLOSING},
    {CTE_REMOTE_ANSWER, on_ct_connecting_remote_answer, CTS_CLOSING},
    {CTE_FIRST_CALL_END, on_ct_connecting_first_call_end, CTS_CONNECTING},
    CT_OPS_END,
};

constexpr ct_session_op ct_remote_ringing_state_op_array[] = {
    {CTE_REMOTE_ANSWER, on_ct_remote_ringing_remote_answer, CTS_CLOSING},
    {CTE_FIRST_CALL_END, on_ct_connecting_first_call_end, CTS_REMOTE_RINGING},
    {CTE_REMOTE_BUSY, on_ct_connecting_remote_busy, CTS_CLOSING},
    CT_OPS_END,
};

constexpr ct_session_op ct_waiting_refer_response_op_array[] = {
    {CTE_SUCCESS, on_ct_waiting_refer_response_success, CTS_WAITING_NOTIFY},
    {CTE_FAILED, on_ct_waiting_refer_response_failed, CTS_CLOSING},
    {CTE_NOTIFY_SUCCESS, on_ct_waiting_refer_response_notify_success, CTS_CLOSING},
    {CTE_NOTIFY_FAILED, on_ct_waiting_refer_response_failed, CTS_CLOSING},
    {CTE_FIRST_CALL_END, on_ct_waiting_notify_first_call_end, CTS_CLOSING},
    {CTE_SECOND_CALL_END, on_ct_waiting_notify_second_call_end, CTS_WAITING_REFER_RESPONSE},
    CT_OPS_END,
};

constexpr ct_session_op ct_waiting_notify_op_array[] = {
    {CTE_NOTIFY_SUCCESS, on_ct_waiting_notify_success, CTS_CLOSING},
    {CTE_NOTIFY_FAILED, on_ct_waiting_notify_failed, CTS_CLOSING},
    {CTE_FIRST_CALL_END, on_ct_waiting_notify_first_call_end, CTS_CLOSING},
    {CTE_SECOND_CALL_END, on_ct_waiting_notify_second_call_end, CTS_WAITING_NOTIFY},
    {CTE_REMOTE_BUSY, on_ct_waiting_notify_second_call_end, CTS_CLOSING},
    CT_OPS_END,
};

constexpr state_entry<ct_session> ct_session_state_entry[] = {
    {CTS_CONNECTING, ct_connecting_state_op_array},
    {CTS_REMOTE_RINGING, ct_remote_ringing_state_op_array},
    {CTS_WAITING_REFER_RESPONSE, ct_waiting_refer_response_op_array},
    {CTS_WAITING_NOTIFY, ct_waiting_notify_op_array},
    {0, nullptr},
};

} // namespace

constexpr state_handle<ct_session> ct_session_state_handle = {ct_session_state_entry, nullptr};

int ct_session_proc_event(ct_session *s, int event)
{
    if (!s)
        return -1;
    LOG("transfer session %p: event %d in state %d", static_cast<void *>(s), event, s->state);
    int rc = state_proc_event(&ct_session_state_handle, event, &s->state, s);
    if (rc == 0 && s->state == CTS_CLOSING)
        ct_session_release(s);
    // A ringing target may ring as long as its caller lets it.
    if (rc == 0 && s->state == CTS_REMOTE_RINGING)
        if (ktimer *t = line_timer_list(session_line(s)))
            ktimer_reset(t, ct_session_wait_timer, s);
    return rc;
}

ct_session *ct_session_start_transferor(line *l, call *held, call *consult)
{
    ct_session *s = ct_session_create(l);
    if (!s)
        return nullptr;
    s->first_call = held;
    s->second_call = consult;
    s->state = CTS_WAITING_REFER_RESPONSE;
    if (consult && l->current_call == consult)
        l->current_call = nullptr;
    klist_push_back(&l->ct_sessions, s);
    ct_session_start_wait(s);
    return s;
}

void ct_session_start_wait(ct_session *s)
{
    if (ktimer *t = line_timer_list(session_line(s)))
        ktimer_set(t, wait_ms(), ct_session_wait_timer, s);
}

void ct_session_notified(ct_session *s, int expires_s)
{
    ktimer *t = line_timer_list(session_line(s));
    if (!s || !t || s->release_armed ||
        (s->state != CTS_WAITING_REFER_RESPONSE && s->state != CTS_WAITING_NOTIFY))
        return;
    int ms = wait_ms();
    if (expires_s > 0)
        ms = std::max(ms, std::min(expires_s, static_cast<int>(CT_SESSION_SUBSCRIPTION_MAX_S)) * 1000);
    ktimer_reset(t, ct_session_wait_timer, s);
    ktimer_set(t, ms, ct_session_wait_timer, s);
}

void ct_session_release(ct_session *s)
{
    ktimer *t = line_timer_list(session_line(s));
    if (!s || s->release_armed || !t)
        return;
    s->release_armed = 1;
    ktimer_reset(t, ct_session_wait_timer, s);
    ktimer_set(t, CT_SESSION_RELEASE_MS, ct_session_release_timer, s);
}

int ct_session_release_timer(void *arg)
{
    auto *s = static_cast<ct_session *>(arg);
    line *l = session_line(s);
    phone *ph = line_phone(l);
    for (call **slot : {&s->first_call, &s->second_call}) {
        if (call *c = *slot) {
            *slot = nullptr;
            phone_bye(ph, c);
        }
    }
    klist_delete(&l->ct_sessions, s);
    return 0;
}

int ct_session_wait_timer(void *arg)
{
    auto *s = static_cast<ct_session *>(arg);
    switch (s->state) {
    case CTS_WAITING_REFER_RESPONSE:
    case CTS_WAITING_NOTIFY:
        LOG("no outcome of the transfer in time: it failed");
        ct_session_proc_event(s, CTE_NOTIFY_FAILED);
        break;
    case CTS_CONNECTING:
        LOG("transfer target does not answer: given up");
        if (call *second = s->second_call)
            phone_cancel(line_phone(session_line(s)), second);
        ct_session_proc_event(s, CTE_REMOTE_BUSY);
        break;
    default:
        break;
    }
    // Whatever the handlers did, a session past its wait finishes.
    s->state = CTS_CLOSING;
    ct_session_release(s);
    return 0;
}

int ct_session_notify(ct_session *s, const char *sub_state, const char *sipfrag)
{
    phone *ph = session_phone(s);
    call *first = s ? s->first_call : nullptr;
    if (!ph || !first)
        return -1;
    osip_message_t *msg = nullptr;
    if (build_notify_msg(&msg, ph, first, "refer", sub_state, sipfrag) < 0 || !msg) {
        LOG_ERR("build notify message error!");
        osip_message_free(msg);
        return -1;
    }
    copy_call_credentials(first, msg);
    return call_send_request(ph, msg, NICT, nullptr);
}
