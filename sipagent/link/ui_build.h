// Messages of the link that have a fixed shape: call records, the
// state-report dialect's "CCP/1.0" messages, the pending-call display and
// the multi-account USED report. The builders write into the caller's
// buffer with its size and return the length written (cut to fit), or -1.
#pragma once

#include <cstddef>

struct line;
struct call;

// State-report messages are at most 511 characters.
enum : size_t { UI_CCP_MAX = 512 };

// "%s CCP/1.0\n%s\n": kind, then body (agent-made texts, not cleaned).
int build_ccp_message(char *buf, size_t size, const char *kind, const char *body);
// STATE with body "phone-state: %s\n%s\n" (state name, info text).
int build_state_message(char *buf, size_t size, const char *state, const char *info);
// INFO call record: direction "IN" or "OUT", number and name (cleaned).
int build_cdr(char *buf, size_t size, const char *direction, const char *number,
              const char *name, long start, long duration);
// INFO register state ("LOGIN").
int build_register_state(char *buf, size_t size, const char *state);
// Default-dialect call record "CDR %s %s \"%s\" %ld %ld" ("#%d" and the
// line number before the number in multi-account modes when get_line_id
// gives one) into the shared scratch buffer, which it returns ("" when the
// buffer is missing).
const char *build_cdr_1(line *l, const char *direction, const char *number, const char *name,
                        long start, long duration);

// Number of the call's account (gi_mul_svr: id - 1) or contact
// (gi_mul_num: index + 1) as the multi-account reports show it; -1 when
// there is none or the call lacks it.
int ui_account_number(const call *c);

// "I" for a call whose dialog was created as callee, "O" otherwise.
const char *call_direction(const call *c);

// The call record of the line's current call in the dialect in force
// (default: build_cdr_1; state report: build_cdr with "IN"/"OUT"; old:
// none), with the far end's user and display name. direction: "I" or "O".
int line_send_call_record(line *l, const char *direction, long start, long duration);

// Pending-call display. Default dialect: "SCRI %s pending" and "LED:ON" for
// the first pending call, "SCRI" and "LED:OFF" when there is none; in the
// multi-account modes "LINE%d INCOMING|PENDING %s" ("LINE1 ... P2P" without
// account) or "LINEX NOPEND". State-report dialect: "pending: %s\n" or
// "pending: \n" appended to state_text. Old dialect: nothing.
int show_pending_call(call *c, line *l);
int line_show_pending_call(line *l);
// "LINE%d %s %s" with the current call's account (gi_mul_svr: id - 1) or
// contact (gi_mul_num: index + 1); nothing outside those modes or when the
// call lacks it.
int report_used_alias_state(line *l, const char *word, const char *user);
