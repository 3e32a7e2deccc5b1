// The settings the owner's page shows and writes: each with its group, its
// meaning, its default and the rule its value must follow (the same rule
// the program applies when it reads it, platform/cfgcheck.h), and which
// program must be restarted for a change to take effect.
//
// Keys with "%d" are per line (1-based, "L1_...") or per account (0-based,
// "SIP_CONTACT0_..."); the page shows them for the box's lines ("TELPORT").
#pragma once

#include <map>
#include <string>
#include <vector>

enum web_kind {
    WK_TEXT,     // printable text up to max characters
    WK_INT,      // decimal min..max
    WK_CHOICE,   // one of choices ("a|b|c")
    WK_PHONE,    // GSM number: optional + and 1..20 digits
    WK_PHONES,   // list of GSM numbers
    WK_DIALNUM,  // a number the GSM module dials (digits, * and #)
    WK_DIGITS,   // keys typed on a phone: 1..max digits
    WK_TARGET,   // a SIP number or user@host[:port]
    WK_HOST,     // host[:port]
    WK_HOSTS,    // list of hosts or addresses
    WK_SUBNETS,  // list of addresses or a.b.c.d/n subnets
    WK_DIALPLAN, // dial plan
    WK_HEX,      // exactly max hex digits
    WK_PERM,     // max hex digits holding a permutation of the bytes
    WK_SECRET,   // text up to max characters, never shown
    WK_PROGRAM,  // absolute box path of a program, or "none"
    WK_PATH,     // absolute box path
    WK_ADDR,     // an IPv4 or IPv6 address
};

enum web_scope { WS_BOX, WS_LINE, WS_ACCOUNT };

struct web_setting {
    const char *key;     // "L%d_FW_NUM_TO_PSTN" for per-line keys
    web_scope scope;
    const char *group;   // heading on the page
    web_kind kind;
    long min, max;       // WK_INT range; text length or digits for the others
    const char *choices; // WK_CHOICE: "0|1"
    const char *deflt;   // what the program does without the key
    const char *restart; // "sipagent", "ata", "webd" or "" (read at each use)
    const char *meaning;
};

extern const web_setting web_settings[];
extern const size_t web_settings_count;

// The setting that key (a concrete key: "L2_FW_NUM_TO_PSTN") belongs to, or
// null; *index is its line or account number.
const web_setting *web_setting_find(const std::string &key, int *index);
// The concrete key of a setting for index.
std::string web_setting_key(const web_setting &s, int index);
// Checks a value for the setting; an empty value always passes (it removes
// the key: the default applies). "" when valid, else what is wrong.
std::string web_setting_check(const web_setting &s, const std::string &value);
// True for a setting whose value is never sent to the browser.
bool web_setting_secret(const web_setting &s);

// Lines the page shows (TELPORT, 1 to 8) and accounts (one per line).
int web_setting_lines();

// Checks every change (concrete key -> new value; "" removes the key) and,
// only when all are valid, writes them to the store in one atomic write.
// Returns 0 with *restart holding the programs that must be restarted, or -1
// with *errors (key -> message) and nothing written.
int web_settings_write(const std::map<std::string, std::string> &changes,
                       std::map<std::string, std::string> *errors, std::vector<std::string> *restart);
