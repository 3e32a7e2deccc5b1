// The settings of the owner's page, by group, with their meaning and
// default. Keys read at each use need no restart; the agent reads its
// accounts and lines at start-up.
#include "web_settings.h"

#define A "sipagent"
#define T "ata"
#define W "webd"

constexpr const char *ACCOUNTS = "Accounts and servers";
constexpr const char *LINES = "Lines";
constexpr const char *FORWARD = "Forwarding and fixed destinations";
constexpr const char *PASSWORDS = "Passwords";
constexpr const char *PLANS = "Dial plans";
constexpr const char *SMS = "SMS";
constexpr const char *GUARDS = "Guards";
constexpr const char *WEB = "Web page";

const web_setting web_settings[] = {
    // Accounts and servers.
    {"SIP_P2P_ENABLE", WS_BOX, ACCOUNTS, WK_CHOICE, 0, 0, "0|1", "0", A,
     "1: peer-to-peer, no SIP server: calls to the box's address are taken directly"},
    {"SIP_REGISTRAR", WS_BOX, ACCOUNTS, WK_HOST, 0, 0, nullptr, "(none)", A,
     "registrar of accounts that name no server of their own (host[:port])"},
    {"SIP_PROXY", WS_BOX, ACCOUNTS, WK_HOST, 0, 0, nullptr, "(the registrar)", A,
     "proxy of accounts that name no server of their own (host[:port])"},
    {"SIP_LOCAL_PORT", WS_BOX, ACCOUNTS, WK_INT, 1, 65535, nullptr, "5060", A,
     "UDP port the agent takes SIP on"},
    {"SIP_STUN_SERVER", WS_BOX, ACCOUNTS, WK_HOST, 0, 0, nullptr, "(none)", A,
     "STUN server that tells the box its public address (host[:port])"},
    {"SIP_CONTACT%d_GROUP", WS_ACCOUNT, ACCOUNTS, WK_INT, 0, 7, nullptr, "(none: no account)", A,
     "group (line) the account serves; without it the account is not used"},
    {"SIP_CONTACT%d_DISABLE", WS_ACCOUNT, ACCOUNTS, WK_CHOICE, 0, 0, "0|1", "0", A,
     "1: the account is not used"},
    {"SIP_CONTACT%d_DIAL_DIGITS", WS_ACCOUNT, ACCOUNTS, WK_TARGET, 0, 63, nullptr, "(none)", A,
     "the account's number (SIP user)"},
    {"SIP_CONTACT%d_DISPLAY_NAME", WS_ACCOUNT, ACCOUNTS, WK_TEXT, 0, 63, nullptr, "(empty)", A,
     "display name sent with the number"},
    {"SIP_CONTACT%d_LOGIN", WS_ACCOUNT, ACCOUNTS, WK_TARGET, 0, 63, nullptr, "(the number)", A,
     "user name of the digest login"},
    {"SIP_CONTACT%d_PASSWD", WS_ACCOUNT, ACCOUNTS, WK_SECRET, 0, 63, nullptr, "(empty)", A,
     "password of the digest login"},
    {"SIP_CONTACT%d_SERVER", WS_ACCOUNT, ACCOUNTS, WK_HOST, 0, 0, nullptr, "(the proxy, else SIP_REGISTRAR)", A,
     "registrar of the account (host[:port])"},
    {"SIP_CONTACT%d_PROXY", WS_ACCOUNT, ACCOUNTS, WK_HOST, 0, 0, nullptr, "(the server)", A,
     "proxy of the account (host[:port])"},
    {"SIP_CONTACT%d_OUTBOUND_PROXY", WS_ACCOUNT, ACCOUNTS, WK_HOST, 0, 0, nullptr, "(none)", A,
     "outbound proxy every request goes through (host[:port])"},
    {"SIP_CONTACT%d_EXPIRED", WS_ACCOUNT, ACCOUNTS, WK_INT, 0, 86400, nullptr, "300", A,
     "registration expiry in seconds"},
    {"SIP_CONTACT%d_CALL_WAIT", WS_ACCOUNT, ACCOUNTS, WK_CHOICE, 0, 0, "0|1", "1", A,
     "1: a second call may wait while the line is busy"},
    // Lines.
    {"TELPORT", WS_BOX, LINES, WK_INT, 1, 8, nullptr, "1", T, "telephone channels of the box"},
    {"L1_DISABLE_OUT", WS_BOX, LINES, WK_CHOICE, 0, 0, "0|1", "0", "",
     "1: VoIP calls to the GSM side are refused (every channel)"},
    {"L1_DISABLE_IN", WS_BOX, LINES, WK_CHOICE, 0, 0, "0|1", "0", "",
     "1: incoming GSM calls are ignored (every channel)"},
    {"ENDPOINT_TYPE", WS_BOX, LINES, WK_CHOICE, 0, 0, "SIP|H323", "SIP", "",
     "signalling of the lines; with SIP a VoIP call is answered at once"},
    {"SIP_183", WS_BOX, LINES, WK_CHOICE, 0, 0, "0|1", "0", "",
     "1: a VoIP call is answered only when the GSM call connects"},
    // Forwarding and fixed destinations.
    {"L%d_FW_NUM_TO_PSTN", WS_LINE, FORWARD, WK_DIALNUM, 0, 0, nullptr, "(none: the caller dials)", "",
     "GSM number that VoIP calls to the line are sent to"},
    {"L%d_FW_NUM_TO_VOIP", WS_LINE, FORWARD, WK_TARGET, 0, 127, nullptr, "(none: the caller dials)", "",
     "SIP destination (number or user@host[:port]) of GSM calls to the line"},
    {"PSTN_FW_FAIL", WS_BOX, FORWARD, WK_CHOICE, 0, 0, "0|1|2", "0", "",
     "when the fixed VoIP destination fails: 0 reject, 1 announce, 2 second dial tone"},
    {"SIP_CONTACT%d_FORWARD_TYPE", WS_ACCOUNT, FORWARD, WK_CHOICE, 0, 0, "0|1|2|3|4", "0", A,
     "SIP call forwarding: 0 none, 1 always, 2 on busy, 3 on no answer, 4 on busy or no answer"},
    {"SIP_CONTACT%d_FORWARD_NUMBER", WS_ACCOUNT, FORWARD, WK_TARGET, 0, 127, nullptr, "(none)", A,
     "where SIP calls are forwarded"},
    // Passwords.
    {"L1_FW_TO_PSTN_PASSWD", WS_BOX, PASSWORDS, WK_DIGITS, 0, 16, nullptr, "(none)", "",
     "digits a VoIP caller must key before a GSM call is made"},
    {"L1_FW_TO_VOIP_PASSWD", WS_BOX, PASSWORDS, WK_DIGITS, 0, 16, nullptr, "(none)", "",
     "digits a GSM caller must key before a VoIP call is made"},
    {"ADMIN_PASSWORD", WS_BOX, PASSWORDS, WK_SECRET, 0, 63, nullptr, "(none: RESET and REBOOT off)", "",
     "password of the SMS commands RESET and REBOOT"},
    {"SIP_RELAY_PASSWD", WS_BOX, PASSWORDS, WK_SECRET, 0, 63, nullptr, "(none)", A,
     "relay server password when --relay-passwd is not given"},
    {"SIP_RC4_KEY", WS_BOX, PASSWORDS, WK_SECRET, 0, 63, nullptr, "(empty)", A,
     "RC4 signalling key when --rc4-key is not given"},
    // Dial plans.
    {"L%d_V_DIGIT_MAP", WS_LINE, PLANS, WK_DIALPLAN, 0, 255, nullptr, "(none)", "",
     "dial plan of numbers keyed by VoIP callers (rules pattern:action separated by |)"},
    {"L%d_P_DIGIT_MAP", WS_LINE, PLANS, WK_DIALPLAN, 0, 255, nullptr, "(none)", "",
     "dial plan of numbers keyed by GSM callers"},
    // SMS.
    {"SMS_MODE", WS_BOX, SMS, WK_CHOICE, 0, 0, "NONE|RELAY|DIAL", "NONE", "",
     "RELAY: SMS are relayed to SIP; DIAL: an SMS starts a VoIP call"},
    {"SMS_FW_NUM", WS_BOX, SMS, WK_TARGET, 0, 127, nullptr, "(none)", "", "SIP target of relayed SMS"},
    {"SMS_PREFIX", WS_BOX, SMS, WK_DIGITS, 0, 16, nullptr, "(none)", "",
     "digits put in front of an SMS-dialled number"},
    // Guards (README, "Settings that guard the box").
    {"REBOOT_CMD", WS_BOX, GUARDS, WK_PROGRAM, 0, 127, nullptr, "/sbin/reboot", "",
     "program ata starts for a scheduled or SMS reboot; none = never"},
    {"MG_RESTART", WS_BOX, GUARDS, WK_CHOICE, 0, 0, "name|pidfile|none", "name", "",
     "how ata restarts the media gateway: by name, by its pid file, or never"},
    {"FACTORY_RESET", WS_BOX, GUARDS, WK_CHOICE, 0, 0, "store|none", "store", "",
     "what a factory reset does: restore syscfg.default, or nothing"},
    {"SIP_MD5_SESS_RFC", WS_BOX, GUARDS, WK_CHOICE, 0, 0, "0|1", "0", A,
     "1: md5-sess digests in the RFC 2617 form"},
    {"SIP_ACCEPT_ANY_PEER", WS_BOX, GUARDS, WK_CHOICE, 0, 0, "0|1", "0", "",
     "1: with a server configured, take INVITEs from any address"},
    {"SIP_ALLOWED_PEERS", WS_BOX, GUARDS, WK_HOSTS, 0, 255, nullptr, "(any)", "",
     "peer-to-peer: addresses allowed to call in (blank- or comma-separated)"},
    {"SIP_REFER_ANY_HOST", WS_BOX, GUARDS, WK_CHOICE, 0, 0, "0|1", "0", "",
     "1: follow a REFER to any host"},
    {"SIP_FAST_CRYPT_KEY", WS_BOX, GUARDS, WK_HEX, 0, 32, nullptr, "(built in)", A,
     "fast signalling cipher key: 32 hex digits"},
    {"SIP_AVS_CRYPT_TABLE", WS_BOX, GUARDS, WK_HEX, 0, 8192, nullptr, "(built in)", A,
     "AVS cipher table: 8192 hex digits"},
    {"SIP_N2C_CRYPT_MAP", WS_BOX, GUARDS, WK_PERM, 0, 512, nullptr, "(built in)", A,
     "N2C byte substitution: 512 hex digits, a permutation of 0..255"},
    {"SMS_ADMIN_SENDERS", WS_BOX, GUARDS, WK_PHONES, 0, 255, nullptr, "(any)", "",
     "numbers whose SMS INFO, RESET and REBOOT are heard"},
    {"SMS_ADMIN_LOCK_S", WS_BOX, GUARDS, WK_INT, 1, 86400 * 7, nullptr, "3600", "",
     "seconds RESET and REBOOT stay locked after 5 wrong SMS passwords"},
    {"SMS_DIAL_ENABLE", WS_BOX, GUARDS, WK_CHOICE, 0, 0, "0|1|2", "0", "",
     "SMS dial: 1 the sender is the calling number, 2 the sender becomes line 1's GSM destination"},
    {"SIP_GW_BEHIND_PROXY", WS_BOX, GUARDS, WK_CHOICE, 0, 0, "0|1", "0", "",
     "1: behind a SIP proxy's dispatcher, a box that cannot take a call answers 503 with Retry-After"},
    {"GROUP_PEERS", WS_BOX, GUARDS, WK_SUBNETS, 0, 255, nullptr, "(any)", T,
     "group server: addresses or a.b.c.d/n subnets whose reports it takes"},
    // The web page itself.
    {"WEB_ADDR", WS_BOX, WEB, WK_ADDR, 0, 45, nullptr, "127.0.0.1", W,
     "address the page listens on (0.0.0.0: every interface; without TLS only on a trusted network)"},
    {"WEB_PORT", WS_BOX, WEB, WK_INT, 1, 65535, nullptr, "8080", W, "TCP port of the page"},
    {"WEB_TLS_CERT", WS_BOX, WEB, WK_PATH, 0, 127, nullptr, "(none: plain HTTP)", W,
     "PEM certificate file: with WEB_TLS_KEY the page speaks only HTTPS"},
    {"WEB_TLS_KEY", WS_BOX, WEB, WK_PATH, 0, 127, nullptr, "(none)", W, "PEM private key file"},
    {"WEB_IDLE_S", WS_BOX, WEB, WK_INT, 60, 86400, nullptr, "900", W,
     "a session ends after this many seconds without a request"},
};

const size_t web_settings_count = sizeof web_settings / sizeof web_settings[0];
