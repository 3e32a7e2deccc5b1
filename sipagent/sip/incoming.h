// Requests received for the accounts: message-summary NOTIFY and MESSAGE.
#pragma once

#include <string>

struct alias;
struct phone;
typedef struct osip_message osip_message_t;
typedef struct osip_transaction osip_transaction_t;

// Event of a request: 1 "refer", 2 "message-summary" (without case, before
// any parameter), else -1.
int get_header_byname(const osip_message_t *req, const char *name);
// A message-summary NOTIFY: answered (200 with Date, or 481 when it is
// neither inside the account's subscription nor from its server), then
// the summary reported to the group's first line.
void process_notify_for_message_summary(osip_transaction_t *tr, osip_message_t *msg);
// The line-controller text of a message summary body ("" for none);
// account_number: the "LINE%d " prefix in multi-server mode, -1 without.
std::string mwi_report(const char *body, int mwi_enabled, int account_number);
// The transfer side of a "refer" NOTIFY, after its 200: the outcome of our
// REFER that its sipfrag reports.
void refer_notify_process(osip_transaction_t *tr, osip_message_t *msg);
// Status code of a message/sipfrag body ("SIP/2.0 200 OK"), or -1.
int sipfrag_status(const char *body, size_t len);
// The expires parameter of the message's Subscription-State, in seconds;
// -1 when there is none.
int subscription_expires(const osip_message_t *msg);

// A MESSAGE: reported to the line controller and answered 200; -1 when it
// is not taken (the caller answers 400). A MESSAGE that does not come
// through the account's server is refused with 403 (0 returned).
int message_process(osip_transaction_t *tr, osip_message_t *msg);
// Message-ID of a request, else "0".
std::string get_mid(const osip_message_t *msg);

// True when the request came from the address of the account's server,
// proxy or outbound proxy (its top Via's received address, else its host).
bool request_from_account_server(phone *ph, const alias *a, const osip_message_t *req);
