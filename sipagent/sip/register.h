// Accounts at run time: registration of their contacts with refresh,
// unregistration, fail-over to the backup account and fail-back, the
// OPTIONS keep-alive, the message-summary subscription, and MESSAGE and
// message-status NOTIFY requests for the line controller.
#pragma once

#include <cstdint>
#include <ctime>

struct alias;
struct contact;
struct group;
struct line;
struct phone;
struct ktimer;
typedef struct osip_message osip_message_t;
typedef struct osip_transaction osip_transaction_t;

enum {
    REG_OPTIONS_FIRST_MS = 1000,     // OPTIONS keep-alive after registration starts
    REG_OPTIONS_PERIOD_MS = 90000,   // OPTIONS while registered
    REG_OPTIONS_RETRY_MS = 5000,     // OPTIONS check while not registered
    REG_FINAL_RETRY_MS = 5000,       // after a final failure (403, 404, 5xx, ...)
    REG_AUTH_WAIT_MS = 120000,       // login missing (pmode 2 / login-logout)
    REG_MIN_REFRESH_SEC = 60,        // floor of a granted expiry without Min-Expires
    REG_MIN_FLOOR_SEC = 10,          // floor even when a 423 asked for less
    REG_MAX_EXPIRES = 0x3fffffff / 1000, // largest expiry taken from a response (s)
    REG_423_AT_ONCE = 3,             // 423s in a row answered at once; later ones wait
    SUB_FIRST_MS = 2000,             // first SUBSCRIBE after start
    SUB_NOT_REGISTERED_MS = 5000,    // subscription waits for the registration
    SUB_BACKOFF_STEP_MS = 10000,     // failure n waits n x 10 s ...
    SUB_BACKOFF_MAX_COUNT = 30,      // ... up to the 30th,
    SUB_BACKOFF_MAX_MS = 3600000,    // then one hour
    ERRID_AFTER_403 = 2,             // 403s to REGISTER before LNE_ERRID / LNE_REAUTH
};

// ---- starting and stopping registration --------------------------------

// Starts registration of a group (once at start-up or after STUN): every
// account in multi-server mode, else only the first (the others by fail-over).
int group_register(group *g, ktimer *timers);
// alias_subscriber for every account of the group.
int group_subscriber(group *g, ktimer *timers);
int alias_register(alias *a, ktimer *timers);
int alias_unregister(alias *a, ktimer *timers);
// Registration timer (argument: the account): every contact registers.
int alias_register_timer(void *a);
// Contact timer (argument: the contact): that contact registers again.
int contact_register_timer(void *c);
// One REGISTER for a contact in a new client transaction; to: optional To
// text whose host replaces the server. 0 or -1.
int alias_register_send(alias *a, const char *to, contact *c);
// (Re)starts the single timer (fn, owner) of an object after ms, replacing
// one that is pending; stops it with ms < 0. 0, or -1.
int reg_timer_restart(void *owner, int (*fn)(void *), int ms);
// (Re)starts an account's registration timer after ms (replacing one that
// is pending); stops it with ms < 0.
int alias_reg_timer_restart(alias *a, int ms);
int contact_reg_timer_restart(contact *c, int ms);

// ---- OPTIONS keep-alive (reg-mode) and the message-summary subscription -

int alias_options_timer(void *a);
int alias_options_send(alias *a, contact *c);
int alias_subscriber(alias *a, ktimer *timers);
int alias_subscriber_timer(void *a);
// (Re)starts / stops (ms < 0) the subscription timer.
int alias_sub_timer_restart(alias *a, int ms);
// Delay after the n-th failed SUBSCRIBE in a row (n >= 1).
int sub_backoff_ms(int count);

// ---- requests for the line controller -----------------------------------

// "target\nbody": a SIP MESSAGE; without a line feed nothing is sent.
int alias_message(line *l, const char *text);
// "target id": an out-of-dialog message-status NOTIFY.
int alias_notify(line *l, const char *text);

// ---- lookups ------------------------------------------------------------

// Account matching dial digits (const char *) through one of its contacts.
int alias_search_by_dial_digits(const void *item, const void *digits);
// As alias_cmp, and the account forwards (type and number set).
int alias_forward_cmp(const void *item, const void *digits);
// Accounts of the group in state registered.
int alias_registered_count(group *g);
// Transaction matchers (key: the osip_transaction_t *).
int alias_transaction_cmp(const void *item, const void *tr);
int alias_inv_transaction_cmp(const void *item, const void *tr);
int alias_subtrans_cmp(const void *item, const void *tr);
int alias_bye_transaction_cmp(const void *item, const void *tr);
bool group_search_by_alias(group *g, const char *user);
alias *group_get_alias_by_id(group *g, int id);
// First registered account of the group (null: none).
alias *group_registered_alias(group *g);
// The account of any group whose contact has this REGISTER transaction
// (and that contact through c).
alias *phone_alias_by_reg_trans(phone *ph, osip_transaction_t *tr, contact **c);
alias *phone_alias_by_sub_trans(phone *ph, osip_transaction_t *tr);
// The group of an account whose contact has these dial digits.
group *phone_group_by_user(phone *ph, const char *user);
// Report number of a contact in multi-number mode (its index plus 2).
int contact_report_number(const contact *c);

// ---- responses ----------------------------------------------------------

// Granted expiry of a REGISTER/SUBSCRIBE response: its Expires header; else
// the expires parameter of the first Contact whose port is the port of the
// local signalling address (5060 when either has none); else -1. With
// exp-mode never above requested. Values above REG_MAX_EXPIRES are cut.
int get_expires_in_response(phone *ph, const osip_message_t *resp, int requested);
// Milliseconds until the refresh of a registration granted for expires s:
// half of it (30 % with exp-mode from 300 s on), within int range.
int reg_refresh_ms(int expires);
// The smallest expiry a refresh is scheduled on and a granted value is
// taken at: the account's minimum from a 423 (at least REG_MIN_FLOOR_SEC),
// else REG_MIN_REFRESH_SEC, or the configured expiry when that is smaller
// (but at least REG_MIN_FLOOR_SEC).
int reg_expiry_floor(const alias *a);

// Sets the process time zone to "GMT+0" (once).
void set_tz();
// The clock setter of update-systime; tests replace it so that the host's
// clock is never touched. Returns 0, or -1.
struct reg_clock_ops {
    int (*set_time)(time_t t);
};
// The host's clock once phone_set_hooks ran (null before: nothing is set).
extern reg_clock_ops g_reg_clock;
// The setter the agent runs with: the host's clock.
reg_clock_ops reg_clock_ops_default();
// A Date header value ("%a, %d %b %Y %H:%M:%S GMT") as UTC seconds; -1 when
// it does not parse or lies outside 2000..2099.
time_t reg_parse_date(const char *value);

// Process-wide count of 403 answers to REGISTER (pmode 2 / login-logout).
extern int g_reg_403_count;
