// The command line: option table, parsing into the configuration record and
// the configuration lookup.
#include "runtime/cmdline.h"

#include "syscfg.h"
#include "runtime/globals.h"
#include "runtime/log.h"

#include <cstdlib>
#include <cstring>
#include <getopt.h>

#ifndef ZEQ_VERSION
#define ZEQ_VERSION "0.1.0"
#endif

namespace {

using apply_fn = void (*)(cmd_config *cfg, char *arg);

struct cmd_option {
    const char *name;
    int has_arg;
    const char *arg_name; // for the usage text; null without argument
    apply_fn apply;
};

int to_int(const char *a) { return std::atoi(a); }
int32_t to_unsigned(const char *a) { return static_cast<int32_t>(std::strtoul(a, nullptr, 0)); }

// Keeps a private copy of a secret and overwrites its bytes in argv, so
// that it does not stay readable in the process listing.
const char *keep_secret(cmd_config *cfg, int slot, char *arg)
{
    cfg->secret[slot].assign(arg);
    std::memset(arg, 'x', std::strlen(arg));
    return cfg->secret[slot].c_str();
}

std::string g_rc4_key; // storage of gs_rc4_key

#define FIELD(opt, member, an)                                                                     \
    {opt, required_argument, an, [](cmd_config *c, char *a) { c->member = a; }}
#define FLAG(opt, var, val) {opt, no_argument, nullptr, [](cmd_config *, char *) { var = val; }}
#define NUMBER(opt, var) {opt, required_argument, "N", [](cmd_config *, char *a) { var = to_int(a); }}
#define SECRET(opt, slot, target)                                                                  \
    {opt, required_argument, "PASSWORD",                                                           \
     [](cmd_config *c, char *a) { c->target = keep_secret(c, slot, a); }}
#define NOTHING(opt) {opt, no_argument, nullptr, [](cmd_config *, char *) {}}

// The long options, in their fixed order.
constexpr cmd_option long_options[] = {
    FIELD("ui", ui, "PATTERN"),
    FIELD("mg", mg, "PATTERN"),
    FLAG("oldui", gi_old_ui, 1),
    FIELD("lport", lport, "PORT"),
    FLAG("envcfg", gi_syscfg_type, 1),
    FLAG("syscfg", gi_syscfg_type, 2),
    FIELD("proxy", proxy, "HOST"),
    FIELD("domain", domain, "DOMAIN"),
    {"newui", no_argument, nullptr,
     [](cmd_config *, char *) {
         gi_old_ui = 2;
         LOG("New UI");
     }},
    {"dtmf", required_argument, "PT",
     [](cmd_config *, char *a) {
         gi_dtmf_pt = to_int(a);
         if (gi_dtmf_pt <= 95)
             gi_dtmf_pt = 101;
     }},
    FLAG("nowait", gi_is_waiting, 0),
    FIELD("obdproxy", obdproxy, "HOST"),
    FLAG("spam", gi_spam_filter, 1),
    FIELD("mwi", mwi, "N"),
    // The line engine picks its table set for modes 1 to 5 from gi_omode.
    NUMBER("mode", gi_omode),
    NUMBER("obddtmf", gi_outband_dtmf_type),
    FIELD("portfwd", portfwd, "ADDR"),
    FLAG("pkey", gi_pound_key_as_digit, 1),
    FLAG("noalive", gi_no_keepalive, 1),
    NUMBER("ptime", gi_ptime),
    {"pmode", required_argument, "N",
     [](cmd_config *, char *a) {
         gi_pmode = to_int(a);
         if (gi_pmode == 1)
             gi_reg_send_star = 1;
     }},
    {"agent", required_argument, "TEXT",
     [](cmd_config *c, char *a) {
         c->agent = a;
         if (*a)
             gi_user_agent = 1;
     }},
    {"tos", required_argument, "N", [](cmd_config *, char *a) { gi_tos = to_unsigned(a); }},
    FIELD("relay-server", relay_server, "HOST[:PORT],..."),
    {"relay-port", required_argument, "PORT",
     [](cmd_config *c, char *a) { c->relay_port = to_int(a); }},
    FIELD("relay-user", relay_user, "USER"),
    SECRET("relay-passwd", CMD_ACCOUNTS, relay_passwd),
    {"relay-encrypt", no_argument, nullptr, [](cmd_config *c, char *) { c->relay_encrypt = 1; }},
    NOTHING("retrieve-disable"),
    FLAG("update-systime", gi_update_system_time, 1),
    {"rereg-inval", required_argument, "SECONDS",
     [](cmd_config *, char *a) {
         gi_register_retry_interval = to_int(a);
         if (gi_register_retry_interval < 1)
             gi_register_retry_interval = 10;
     }},
    FLAG("p2p", gi_p2p, 1),
    FLAG("vrb", gi_virtual_rb_tone, 1),
    FLAG("rc4-crypt", gi_rc4_crypt, 1),
    {"rc4-key", required_argument, "KEY",
     [](cmd_config *, char *a) {
         cmd_set_rc4_key(a);
         std::memset(a, 'x', std::strlen(a));
     }},
    FLAG("no-ui", gi_no_ui, 1),
    FLAG("backup_svr", gi_backup_svr, 1),
    FLAG("ignore_contact", gi_ignore_contact, 1),
    FLAG("fast-crypt", gi_fast_crypt, 1),
    FLAG("mul-svr", gi_mul_svr, 1),
    FLAG("t38", gi_t38, 1),
    FIELD("subscribe-expiry", sub_expire, "SECONDS"),
    NOTHING("dnssrv-enable"),
    NUMBER("music-on-hold", gi_lc_music_on_hold),
    FLAG("dispatch", gi_dispatch, 1),
    FLAG("reg_409_ignore", gi_ignore_reg_409, 1),
    FIELD("u1", dial[0], "DIGITS"),
    FIELD("u2", dial[1], "DIGITS"),
    FIELD("u3", dial[2], "DIGITS"),
    FIELD("u4", dial[3], "DIGITS"),
    FIELD("l1", login[0], "USER"),
    FIELD("l2", login[1], "USER"),
    FIELD("l3", login[2], "USER"),
    FIELD("l4", login[3], "USER"),
    SECRET("p1", 0, passwd[0]),
    SECRET("p2", 1, passwd[1]),
    SECRET("p3", 2, passwd[2]),
    SECRET("p4", 3, passwd[3]),
    FIELD("n1", display[0], "NAME"),
    FIELD("n2", display[1], "NAME"),
    FIELD("n3", display[2], "NAME"),
    FIELD("n4", display[3], "NAME"),
    FLAG("mul-num", gi_mul_num, 1),
    FLAG("alias-codec", gi_alias_codec, 1),
    FLAG("pending-lbc", gi_pending_lbc, 1),
    NUMBER("df-line", gi_default_line),
    NUMBER("user-type", gi_user_type),
    FLAG("login-logout", gi_login_logout, 1),
    NUMBER("reg-mode", gi_reg_mode),
    NUMBER("exp-mode", gi_exp_mode),
    FLAG("link-test", gi_link_test, 1),
    FLAG("et263-crypt", gi_et263_crypt, 1),
    NUMBER("et263-crypt-type", gi_et263_crypt_t),
    NUMBER("et263-crypt-dep", gi_et263_crypt_l),
    FLAG("vos-crypt", gi_vos_crypt, 1),
    FLAG("avs-crypt", gi_avs_crypt, 1),
    NUMBER("dial-on-hold", gi_dial_on_hold),
    FLAG("early-media", gi_early_media, 1),
    FLAG("n2c-crypt", gi_n2c_crypt, 1),
    NUMBER("auto-idle", gi_auto_idle),
    NUMBER("cid-fw-mode", gi_cid_fw_mode),
    {"gateway", no_argument, nullptr,
     [](cmd_config *, char *) {
         gi_gateway = 1;
         gi_p2p = 1;
     }},
    NUMBER("auth-mode", gi_auth_mode),
};
constexpr int n_long = static_cast<int>(sizeof long_options / sizeof long_options[0]);
static_assert(n_long == 83, "the agent has 83 long options");

// The short options "s:x:u:n:l:p:f:t:e:r:".
struct short_option {
    char letter;
    const char *arg_name;
    const char *help;
    apply_fn apply;
};

constexpr short_option short_options[] = {
    {'s', "HOST[:PORT]", "registrar server", [](cmd_config *c, char *a) { c->server = a; }},
    {'x', "HOST[:PORT]", "STUN server", [](cmd_config *c, char *a) { c->stun = a; }},
    {'u', "DIGITS", "dial digits of account 1", [](cmd_config *c, char *a) { c->dial[0] = a; }},
    {'n', "NAME", "display name of account 1", [](cmd_config *c, char *a) { c->display[0] = a; }},
    {'l', "USER", "login name of account 1", [](cmd_config *c, char *a) { c->login[0] = a; }},
    {'p', "PASSWORD", "password of account 1",
     [](cmd_config *c, char *a) { c->passwd[0] = keep_secret(c, 0, a); }},
    {'f', "NUMBER", "forward number", [](cmd_config *c, char *a) { c->fw_num = a; }},
    {'t', "TYPE", "forward type", [](cmd_config *c, char *a) { c->fw_type = a; }},
    {'e', "SECONDS", "registration expiry", [](cmd_config *c, char *a) { c->expire = a; }},
    {'r', "N", "leave Route headers out when non-zero",
     [](cmd_config *, char *a) { gi_disable_route_field = to_unsigned(a); }},
};
constexpr char short_string[] = "s:x:u:n:l:p:f:t:e:r:";

enum { OPT_LONG_BASE = 1000, OPT_HELP = 2000, OPT_VERSION = 2001 };

void reset_record(cmd_config *cfg)
{
    cfg->~cmd_config();
    new (cfg) cmd_config();
}

} // namespace

int cmd_long_option_count() { return n_long; }

const char *cmd_long_option_name(int index)
{
    return index >= 0 && index < n_long ? long_options[index].name : nullptr;
}

void cmd_set_rc4_key(const char *key)
{
    g_rc4_key.assign(key ? key : "");
    gs_rc4_key = g_rc4_key.c_str();
}

void cmd_usage(FILE *out)
{
    std::fprintf(out, "usage: sipagent [options]\n\nshort options:\n");
    for (const auto &s : short_options)
        std::fprintf(out, "  -%c %-14s %s\n", s.letter, s.arg_name, s.help);
    std::fprintf(out, "\nlong options:\n");
    for (const auto &o : long_options) {
        std::string left = std::string("--") + o.name;
        if (o.arg_name)
            left += std::string(" ") + o.arg_name;
        std::fprintf(out, "  %s\n", left.c_str());
    }
    std::fprintf(out, "  --help\n  --version\n\n"
                      "Passwords and keys given here are visible in the process list until\n"
                      "parsed; prefer --envcfg or --syscfg for them.\n");
}

int parse_cmd(int argc, char **argv, cmd_config *cfg)
{
    if (!cfg)
        return -1;
    reset_record(cfg);

    option opts[n_long + 3];
    for (int i = 0; i < n_long; i++)
        opts[i] = {long_options[i].name, long_options[i].has_arg, nullptr, OPT_LONG_BASE + i};
    opts[n_long] = {"help", no_argument, nullptr, OPT_HELP};
    opts[n_long + 1] = {"version", no_argument, nullptr, OPT_VERSION};
    opts[n_long + 2] = {nullptr, 0, nullptr, 0};

    optind = 0; // full re-initialisation of getopt
    int rc = 0;
    for (;;) {
        int c = getopt_long(argc, argv, short_string, opts, nullptr);
        if (c == -1)
            break;
        if (c == ':') {
            rc = -1;
            break;
        }
        if (c >= OPT_LONG_BASE && c < OPT_LONG_BASE + n_long) {
            long_options[c - OPT_LONG_BASE].apply(cfg, optarg);
            continue;
        }
        if (c == OPT_HELP) {
            cmd_usage(stdout);
            rc = CMD_EXIT;
            continue;
        }
        if (c == OPT_VERSION) {
            std::printf("sipagent %s\n", ZEQ_VERSION);
            rc = CMD_EXIT;
            continue;
        }
        for (const auto &s : short_options)
            if (s.letter == c)
                s.apply(cfg, optarg);
        // anything else ('?': unknown option or missing argument) is ignored
    }

    for (int i = 0; i < CMD_ACCOUNTS; i++) {
        if (!cfg->display[i])
            cfg->display[i] = "";
        if (!cfg->login[i])
            cfg->login[i] = "";
        if (!cfg->passwd[i])
            cfg->passwd[i] = "";
    }
    return rc;
}

const char *getcfg(const char *key)
{
    if (!key)
        return nullptr;
    switch (gi_syscfg_type) {
    case 1:
        return std::getenv(key);
    case 2:
        return getsyscfg(key);
    default:
        return nullptr;
    }
}
