// Responses to the agent's non-INVITE requests of the account side
// (REGISTER, SUBSCRIBE, MESSAGE, OPTIONS, NOTIFY) and the end of their
// transactions. Responses and ends of the call side (BYE, REFER, INFO,
// INVITE and the server transactions) go to the call handlers of sip/ict.h.
#pragma once

typedef struct osip_transaction osip_transaction_t;
typedef struct osip_message osip_message_t;
struct phone;

// REGISTER.
void reg_response_2xx(phone *ph, osip_transaction_t *tr, osip_message_t *msg);
void reg_response_4xx(phone *ph, osip_transaction_t *tr, osip_message_t *msg);
void reg_transaction_end(phone *ph, osip_transaction_t *tr);
// SUBSCRIBE (message waiting).
void sub_response(phone *ph, osip_transaction_t *tr, osip_message_t *msg);
void sub_transaction_end(phone *ph, osip_transaction_t *tr);
// A challenged MESSAGE is sent once more with credentials for this
// request (never with the REGISTER's). 0, or -1 when it is not resent.
int message_resend_with_auth(phone *ph, osip_transaction_t *tr, osip_message_t *resp);

// True when the request carries an Authorization or Proxy-Authorization.
bool request_has_credentials(const osip_message_t *req);
// The method of a transaction's request ("" when unknown).
const char *trans_method(const osip_transaction_t *tr);
// Clears every pointer of the object graph to tr (contacts' REGISTER,
// accounts' subscription, INVITE and BYE marks, calls' INVITE and
// re-INVITE), so that nothing refers to a transaction once it is queued
// (phone_trans_free_later does it for every transaction it queues).
void phone_trans_forget(phone *ph, osip_transaction_t *tr);
