// An incoming call taken onto its line, once the SIP side has chosen the
// group, line and account of a new INVITE (or found the call a re-INVITE
// belongs to): the call record, what the caller tells about itself, the
// offer and the media channel, 100 and 180 (183), call waiting, Replaces,
// and the line's LNE_CALL_IN; a re-INVITE's hold, resume and media change.
#pragma once

#include <string>

struct phone;
struct group;
struct line;
struct call;
struct alias;
struct contact;
typedef struct osip_message osip_message_t;
typedef struct osip_transaction osip_transaction_t;

// What the SIP side chose for a new incoming INVITE.
struct incoming_choice {
    osip_transaction_t *tr = nullptr;
    osip_message_t *req = nullptr;
    group *g = nullptr;
    line *l = nullptr;           // the line that takes the call
    alias *a = nullptr;          // the account the Request-URI user names (may be null)
    const char *user = nullptr;  // the Request-URI user
    call *replaced = nullptr;    // the call a Replaces header names
    bool waiting = false;        // the call waits behind the line's current one
    // The account and number the call is for: the Request-URI's account
    // (the first one of a peer-to-peer group), its number the user dialled
    // or else its first; null when there is none.
    alias *call_alias = nullptr;
    contact *call_contact = nullptr;
    std::string own_host;        // our signalling address, without port
    std::string from_user;       // the user of the From URI
};

// Takes the new call onto ch.l. 0 when the INVITE was answered here (the
// call rings, waits, or replaced another), else the status code the
// transaction is answered with (the call is gone then).
int line_take_incoming_call(phone *ph, const incoming_choice &ch);

// A re-INVITE in the dialog of call c: 0 when it was answered here, else
// the status code to answer with.
int reinvite_process(call *c, osip_transaction_t *tr, osip_message_t *req);
