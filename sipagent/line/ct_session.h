// A transfer session of a line: the calls of a transfer that outlives the
// line state that started it, and the session's own state. The session
// owns the calls it holds; they are neither the line's current call nor in
// its pending list while it holds them.
#pragma once

#include "line/state_engine.h"
#include "runtime/obj.h"

struct line;
struct call;

enum ct_session_state : int {
    CTS_CLOSING = 1,
    CTS_WAITING_REFER_RESPONSE = 2,
    CTS_WAITING_NOTIFY = 3,
    CTS_REMOTE_RINGING = 5,
    CTS_CONNECTING = 6,
};

enum ct_session_event : int {
    CTE_SUCCESS = 0,
    CTE_FAILED = 1,
    CTE_REMOTE_RINGING = 2,
    CTE_REMOTE_BUSY = 3,
    CTE_REMOTE_ANSWER = 4,
    CTE_FIRST_CALL_END = 5,
    CTE_SECOND_CALL_END = 6,
    CTE_NOTIFY_SUCCESS = 7,
    CTE_NOTIFY_FAILED = 8,
};

struct ct_session {
    obj hdr;                     // "ct_session", parent = the line
    int transferee = 0;          // 1: we were asked to transfer (we report by NOTIFY)
    call *first_call = nullptr;  // transferor: the held party; transferee: the referrer's call
    call *second_call = nullptr; // transferor: consultation call; transferee: call to the target
    int state = 0;
    int release_armed = 0;       // the release timer runs (the session is finishing)
};

enum : int {
    CT_SESSION_RELEASE_MS = 2000,   // from CTS_CLOSING to the session's removal
    CT_SESSION_WAIT_MS = 32000,     // longest wait for a REFER's outcome or a target's first answer
    CT_SESSION_SUBSCRIPTION_MAX_S = 3600, // longest subscription expiry a NOTIFY may stretch it to
};

int ct_session_init(ct_session *s, line *parent);
ct_session *ct_session_create(line *parent);
// Destroys the calls still held (their media are not closed), then the record.
void ct_session_destroy(void *s);
// Compares (0 = match).
int ct_session_cmp_common(const void *item, const void *key);
int ct_session_cmp_trans(const void *item, const void *trans);
int ct_session_cmp_dialog_uac(const void *item, const void *msg);
int ct_session_cmp_dialog_uas(const void *item, const void *msg);
int ct_session_cmp_call(const void *item, const void *c);
// Lets go of a call the session holds (first or second); the call itself
// is not destroyed. True when it was held.
bool ct_session_forget_call(ct_session *s, const call *c);

// One step of the session's state machine. 0 accepted, -1 ignored or refused.
// A session that reaches CTS_CLOSING always has its release armed.
int ct_session_proc_event(ct_session *s, int event);
// The state table, for listings and tests.
using ct_session_op = state_op<ct_session>;
extern const state_handle<ct_session> ct_session_state_handle;

// A transferor session for a REFER just sent for held (out of every list),
// with the consultation call consult (or none), appended to the line's
// sessions; its wait for the outcome starts. Null (nothing taken) on failure.
ct_session *ct_session_start_transferor(line *l, call *held, call *consult);
// The transferee session's wait for the target's first answer starts.
void ct_session_start_wait(ct_session *s);
// A NOTIFY of a transferor session's subscription came, whatever its status:
// the notifier is at work, so the wait for the outcome starts again, for
// SIP_TRANSFER_WAIT or up to the subscription's expiry (expires_s, its
// Subscription-State expires; 0 or less: none given) when that is later.
void ct_session_notified(ct_session *s, int expires_s);
// Arms the release (once): 2 s later the calls still held get BYE and the
// session is removed from its line.
void ct_session_release(ct_session *s);
// Timer callbacks (argument: the session; one-shot, 0).
int ct_session_release_timer(void *s);
int ct_session_wait_timer(void *s);
// NOTIFY of the "refer" event to the referrer in the first call's dialog.
int ct_session_notify(ct_session *s, const char *sub_state, const char *sipfrag);

// Transfer sessions and calls alive in the process (diagnostics and tests).
int ct_session_alive();
