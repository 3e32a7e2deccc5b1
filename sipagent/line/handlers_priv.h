// Steps the call handlers share (not for other modules).
#pragma once

#include "runtime/globals.h"
#include "runtime/log.h"

#include <ctime>
#include <string>

struct line;
struct call;
struct phone;

// The trace line of a handler on entry.
#define HANDLER_TRACE(l) LOG("line %d: %s", (l) ? (l)->line_id : 0, __func__)

// The caller text of an incoming call: its user, or "#%d%s" with the
// line's account number (at most 127 characters).
std::string caller_text(line *l);
// The call leaves its line's pending list (head first); null when empty.
call *line_take_pending(line *l);
void line_put_pending_front(line *l, call *c);
// A call is over and nothing waits for a transfer any more: the transfer
// mode and target do not outlive it.
void line_transfer_reset(line *l);
// The messages of an answered or resumed call ("ss", "callstate", pending
// display, "CONNECTED" when connected is set), then the USED report.
void line_report_connected(line *l, long duration, bool connected);
// The multi-account USED report of the current call's user.
void line_report_used(line *l);
// The refresh of a connected call (callstate, pending display, USED).
void line_report_callstate(line *l);
// The head of the pending list, taken out, when it is a call we hold; null
// (nothing taken) when the list is empty or its head waits to be answered.
call *line_take_held_head(line *l);
// REFER of the held call (out of every list) to target; with consult, the
// target URI carries Replaces of that call (attended transfer). On success a
// transfer session holds both calls (consult is no longer current); on
// failure (-1) held is back at the head of the pending list and consult
// stays where it was. ruri_host: the REFER goes to that host instead of
// the held call's remote target.
int line_transfer_held(line *l, call *held, const std::string &target, call *consult,
                       const char *ruri_host = nullptr);
// Ends the line's current call with CANCEL and runs the hang-up transfer:
// with transfer mode 1 the first pending call is referred to the dialled
// number (blind transfer).
void line_cancel_and_transfer(line *l);
// The current call becomes the taken pending call (answered when it was
// waiting, resumed otherwise). -1 (the call back in the list) when the
// resume fails.
int line_take_up_pending(line *l, call *taken, const char *fail_log);
// The dialled number (trimmed) is called: "CONNECTING" and its number, or
// the reason it could not be (-1: "NOT REGISTERED", "LINE ERROR").
// ring_back: the local ring-back tone starts when the box makes it.
int line_invite_dialed(line *l, bool ring_back);
// The current call goes on hold at the tail of the pending list. -1 (the
// call stays current) when the hold re-INVITE cannot be sent.
int line_hold_current(line *l);
// The far end resumed the held call, made current ("ss", callstate; the
// state report's CONNECTED message; USED report).
void line_report_remote_retrieve(line *l);
// The pending call whose far end hung up while the line kept it, or null.
call *line_ended_pending(line *l);
// A call was put aside and the user gets dial tone for the next number
// ("LED:ON", "dial", "dl"; the state report gives the reason).
void line_offer_dial_tone(line *l, const char *reason);
// The far end ended call c (current or not): CALL END and its call record
// (the old dialect's REASON CALLEND and hang-up); its end time is now.
void line_report_call_end(line *l, call *c);
// The 30 s auto-idle timer of a failed or ended call.
void line_start_call_end_timer(line *l, int ms);

// Answers the INVITE of the line's current call with 302 to the forward
// number of the line's account (call forwarding on no answer).
int line_forward_current(line *l);
