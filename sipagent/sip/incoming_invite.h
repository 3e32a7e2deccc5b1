// Incoming INVITEs: a new call (the line, account and caller it belongs
// to, refusal, forwarding, call waiting, Replaces), a re-INVITE in a call's
// dialog (hold, resume, media change), and what the caller tells about
// itself.
#pragma once

#include <string>

struct phone;
struct line;
struct call;
struct alias;
typedef struct osip_message osip_message_t;
typedef struct osip_transaction osip_transaction_t;
typedef struct sdp_message sdp_message_t;

// What becomes of a new INVITE.
struct invite_outcome {
    enum kind_t {
        ANSWERED,       // answered here (the call rings, waits, or was forwarded)
        REFUSED,        // answer with status
        RING_THEN_BUSY, // answer 180, then at once status (486 in operation mode 5)
    } kind = ANSWERED;
    int status = 0;
    bool retry_after = false; // the refusal carries Retry-After (a box behind a proxy)
};

// Chooses the group, line and account of a new INVITE and hands the call to
// its line (line_take_incoming_call), or refuses it.
invite_outcome invite_process(osip_transaction_t *tr, osip_message_t *req);
// A REFER: answered 202 when the INVITE to its target went out, 403 when
// the target may not be called (0 returned then); -1 otherwise (the
// caller answers 400).
int refer_process(osip_transaction_t *tr, osip_message_t *req);
// 302 to the account's forward number with a new To tag.
int forward_process(osip_transaction_t *tr, alias *a, osip_message_t *req);
// User of the From URI ("" when none).
std::string get_username_from_msg(const osip_message_t *msg);

// True when a dialog-creating request may come from where it came from:
// with a server configured, only from the server's (or an account
// server's) address, unless SIP_ACCEPT_ANY_PEER is 1; without one, from any
// peer unless SIP_ALLOWED_PEERS lists the allowed addresses.
bool sip_peer_allowed(phone *ph, const osip_message_t *req);
// The address a request came from: its top Via's received parameter, else
// the Via host ("" when none).
std::string request_source_ip(const osip_message_t *req);
