// What the SIP side tells the controller of a line, by name: the line's
// link to the controller does the sending, in the dialect in force.
#pragma once

#include <string>

struct phone;
struct line;
struct call;
typedef struct osip_message osip_message_t;

// A registration state text, as it stands.
void line_tell_text(line *l, const char *text);
// The caller sends its digits out of band ("T_OB_DTMF 1").
void line_tell_outband_dtmf(line *l);
// A digit the far end sent by INFO: "DTMF %s" for a signal value, "DTMF %c"
// for a telephone-event digit, "DTMF %d" for the counter of empty events.
void line_tell_dtmf_signal(line *l, const char *signal);
void line_tell_dtmf_digit(line *l, char digit);
void line_tell_dtmf_count(line *l, int count);
// The number of a call waiting at the far end ("SCRI %s pending"), and its
// end ("SCRI").
void line_tell_calling_number(line *l, const char *number);
void line_tell_calling_number_gone(line *l);
// The call record of a waiting call whose caller gave up (CANCEL): in the
// default dialect "CDR I ..." when the Request-URI names an account, in the
// state-report dialect an INFO call record; nothing in the old dialect.
void line_tell_waiting_call_cancelled(phone *ph, line *l, call *c, osip_message_t *req);
// The login report of a registered account in the dialect in force: the
// text itself (default) or an INFO register state "LOGIN" (state report)
// into *out; false when there is none (old dialect).
bool line_login_text(const char *text, std::string *out);
// Whether the controllers are told of message-waiting summaries (only in
// the default dialect).
bool line_tell_mwi_wanted();
