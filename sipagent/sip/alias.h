// An account (alias) of a group: its server, registration state and up to
// four identities (contacts).
#pragma once

#include "runtime/klist.h"
#include "runtime/obj.h"

#include <string>

struct contact;
struct media_caps; // per-account codec list (alias-codec option)
typedef struct osip_transaction osip_transaction_t;

enum {
    ALIAS_MAX = 20,         // configuration indexes 0 to 19
    ALIAS_MAX_CONTACTS = 4, // identities per account
    ALIAS_DEFAULT_EXPIRES = 300,
    ALIAS_DEFAULT_SUB_EXPIRES = 3600,
};

enum alias_forward_type {
    FORWARD_NONE = 0,
    FORWARD_ALWAYS = 1,
    FORWARD_BUSY = 2,
    FORWARD_NO_ANSWER = 3,
    FORWARD_BUSY_NO_ANSWER = 4,
};

enum alias_reg_state {
    ALIAS_UNREGISTERED = 0,
    ALIAS_REGISTERED = 1,
    ALIAS_UNREGISTERING = 3,
};

struct alias {
    obj hdr;                          // "alias", parent = the group
    klist contacts;                   // of contact, compared by dial digits
    contact *cur_contact = nullptr;   // the first contact created
    std::string server;               // registrar of this account
    std::string proxy;
    std::string home_domain;
    std::string forward_number;
    std::string outbound_proxy;       // front Route of its requests
    int forward_type = FORWARD_NONE;
    int id = 0;                       // index of its configuration keys
    // Registration.
    int reg_state = ALIAS_UNREGISTERED;
    int expires = 0;                  // value put into REGISTER; 0 while unregistering
    int cfg_expires = ALIAS_DEFAULT_EXPIRES; // 0: does not register at all
    int min_expires = 0;              // from a 423
    int reg_423_count = 0;            // 423 answers in a row (reset by a 2xx)
    int announced = 0;                // announced as registering (multi-server mode)
    int sub_expires = ALIAS_DEFAULT_SUB_EXPIRES;
    int call_waiting = 1;             // a second incoming call while busy
    // Message-summary subscription.
    std::string sub_remote_tag;
    std::string sub_local_tag;
    osip_transaction_t *sub_trans = nullptr;
    int sub_fail_count = 0;
    // Account-level transactions in progress (to find the account from them).
    osip_transaction_t *inv_trans = nullptr;
    osip_transaction_t *bye_trans = nullptr;
    media_caps *media_ctx = nullptr;  // only with the alias-codec option
};

int alias_init(alias *a, obj *parent);
alias *alias_create(obj *parent);
// The alias an object belongs to: itself or its nearest ancestor of that
// type; null when there is none.
inline alias *alias_find_parent(void *o) { return obj_find<alias>(o, "alias"); }
void alias_destroy(void *a);
// Account against dial digits (const char *): 0 when one of its contacts has them.
int alias_cmp(const void *item, const void *digits);
// Account against an id (const int *).
int alias_id_cmp(const void *item, const void *id);
// Appends a contact; -1 when a contact with the same dial digits or index exists.
int alias_add_contact(alias *a, contact *c);
contact *alias_get_contact_by_id(alias *a, int index);
