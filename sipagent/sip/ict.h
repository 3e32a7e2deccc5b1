// Responses to our INVITEs and re-INVITEs, and the end of INVITE
// transactions (the call side of the transaction callbacks).
#pragma once

struct phone;
struct line;
struct call;
typedef struct osip_message osip_message_t;
typedef struct osip_transaction osip_transaction_t;
typedef struct sdp_message sdp_message_t;

// Makes the call's dialog from a response when it has none, else takes
// the response's route set and remote target. 0 or -1.
int ict_dialog_take(call *c, osip_message_t *resp);
// The response's SDP body, parsed (caller frees), or null.
sdp_message_t *ict_response_sdp(osip_message_t *resp);
// Connection address 0.0.0.0 (first audio media, else session).
// The line of an INVITE response: by the current call's transaction, else
// by the current call's dialog.
line *ict_line_of(phone *ph, osip_transaction_t *tr, osip_message_t *resp);
// Clears the INVITE mark of the account whose INVITE this was.
void ict_clear_alias_mark(phone *ph, osip_transaction_t *tr);
// A 2xx we cannot use: ACK it (when not done yet), then BYE; the call goes.
void ict_ack_and_bye(phone *ph, call *c);

// The call side of the non-INVITE responses and of the end of
// transactions (BYE, REFER, INFO; INVITE client and server transactions).
void call_nict_2xx(int type, osip_transaction_t *tr, osip_message_t *msg);
void call_nict_4xx(int type, osip_transaction_t *tr, osip_message_t *msg);
void call_nict_err(int type, osip_transaction_t *tr, osip_message_t *msg);
void call_kill_transaction(int type, osip_transaction_t *tr);
