// Configuration of the phone from the configuration lookup (environment or
// store): process-wide keys, groups, lines and accounts.
#include "line/line.h"
#include "zeq_root.h"
#include "runtime/cmdline.h"
#include "runtime/globals.h"
#include "runtime/log.h"
#include "sip/alias.h"
#include "sip/contact.h"
#include "sip/group.h"
#include "sip/phone.h"
#include "sip/phone_config.h"
#include "runtime/addr.h"

#include <cstdio>
#include <cstring>
#include <vector>

namespace {

// A key counts as set when it is present and non-empty.
const char *cfg(const char *key)
{
    const char *v = getcfg(key);
    return v && *v ? v : nullptr;
}

const char *cfg_fmt(const char *fmt, int index, const char *suffix = "")
{
    char key[96];
    char base[80];
    snprintf(base, sizeof base, fmt, index);
    snprintf(key, sizeof key, "%s%s", base, suffix);
    return cfg(key);
}

bool cfg_is_one(const char *key)
{
    const char *v = cfg(key);
    return v && strcmp(v, "1") == 0;
}

int local_port_from(const char *text)
{
    int port = config_int(text, PHONE_DEFAULT_PORT);
    if (port < 1 || port > PORT_MAX) {
        LOG_WARN("bad local port %s, using %d", text, PHONE_DEFAULT_PORT);
        return PHONE_DEFAULT_PORT;
    }
    return port;
}

void read_phone_keys(phone *ph)
{
    if (const char *v = cfg("SIP_REGISTRAR"))
        ph->registrar = v;
    if (const char *v = cfg("SIP_PROXY"))
        ph->proxy = v;
    if (const char *v = cfg("SIP_HOME_DOMAIN"))
        ph->home_domain = v;
    if (!cfg_is_one("INBAND_DTMF"))
        gi_outband_dtmf_type = config_int(cfg("SIP_OUTBAND_DTMF_TYPE"), 0);
    gi_dtmf_pt = config_int(cfg("DTMF_PAYLOAD_TYPE"), 101);
    if (gi_dtmf_pt <= 95)
        gi_dtmf_pt = 96;
    ph->mwi = config_int(cfg("SIP_MWI"), 0);
    gi_pound_key_as_digit = config_int(cfg("POUND_KEY_AS_DIGIT"), 0);
    if (cfg_is_one("SIP_P2P_ENABLE"))
        gi_p2p = 1;
    if (cfg_is_one("SIP_VIRTUAL_RB_TONE"))
        gi_virtual_rb_tone = 1;
    if (gi_user_agent) {
        if (const char *v = cfg("VENID")) {
            ph->user_agent = v;
            agent_toupper(ph->user_agent);
        }
    }
    if (const char *v = cfg("SIP_STUN_SERVER")) {
        ph->stun_server = v;
        gi_is_stun = 1;
    }
    if (const char *v = cfg("SIP_NAT_TRAVERSAL")) {
        if (strcmp(v, "STUN") != 0) {
            gi_is_stun = 0;
            ph->stun_server.clear();
        }
    }
    if (const char *v = cfg("SIP_PORTFWD_GW")) {
        ph->sip_addr = v;
        ph->port_forward = 1;
    } else {
        ph->sip_addr.clear();
        ph->port_forward = 0;
    }
    ph->local_port = local_port_from(cfg("SIP_LOCAL_PORT"));
}

// Lines: index i joins group SIP_LINE<i>_GROUP (default i); the first index
// whose group is out of range ends the walk.
void read_lines(std::vector<group *> &groups)
{
    const int num = static_cast<int>(groups.size());
    for (int i = 0; i < PHONE_MAX_LINES; ++i) {
        int g = config_int(cfg_fmt("SIP_LINE%d_GROUP", i), i);
        if (g < 0 || g >= num)
            break;
        const char *mg = cfg_fmt("SIP_LINE%d_MG", i);
        const char *ui = cfg_fmt("SIP_LINE%d_UI", i);
        const char *ui_cli = cfg_fmt("SIP_LINE%d_UI_CLI", i);
        if (config_add_line(groups[g], i, zeq_path_fmt(mg ? mg : "/tmp/mg%d", i),
                            zeq_path_fmt(ui ? ui : "/tmp/.ippui%d", i),
                            zeq_path_fmt(ui_cli ? ui_cli : "/tmp/.ippui_cli%d", i)) < 0)
            break;
    }
}

constexpr const char *contact_suffix[ALIAS_MAX_CONTACTS] = {"", "_2", "_3", "_4"};

// One account from its keys: 1 kept (appended to its group), 0 discarded,
// -1 failure of the whole configuration.
int read_alias(phone *ph, std::vector<group *> &groups, int j)
{
    const int num = static_cast<int>(groups.size());
    const char *gtext = cfg_fmt("SIP_CONTACT%d_GROUP", j);
    if (!gtext)
        return 0;
    int g = config_int(gtext, -1);
    if (g < 0 || g >= num) {
        LOG_WARN("account %d: group %s out of range", j, gtext);
        return 0;
    }
    const char *dis = cfg_fmt("SIP_CONTACT%d_DISABLE", j);
    if (dis && strcmp(dis, "1") == 0)
        return 0;

    alias *a = alias_create(&groups[g]->hdr);
    if (!a)
        return -1;
    a->id = j;
    for (int k = 0; k < ALIAS_MAX_CONTACTS; ++k) {
        const char *sfx = contact_suffix[k];
        const char *digits = cfg_fmt("SIP_CONTACT%d_DIAL_DIGITS", j, sfx);
        if (!digits)
            continue;
        if (config_add_contact(a, k, digits, cfg_fmt("SIP_CONTACT%d_DISPLAY_NAME", j, sfx),
                               cfg_fmt("SIP_CONTACT%d_LOGIN", j, sfx),
                               cfg_fmt("SIP_CONTACT%d_PASSWD", j, sfx)) < 0) {
            alias_destroy(a);
            return -1;
        }
    }
    if (a->contacts.count == 0) {
        LOG_ERR("no dial digit error!");
        alias_destroy(a);
        return 0;
    }

    const char *v;
    a->server = (v = cfg_fmt("SIP_CONTACT%d_SERVER", j)) ? v : "";
    a->proxy = (v = cfg_fmt("SIP_CONTACT%d_PROXY", j)) ? v : "";
    a->outbound_proxy = (v = cfg_fmt("SIP_CONTACT%d_OUTBOUND_PROXY", j)) ? v : "";
    a->forward_type = config_int(cfg_fmt("SIP_CONTACT%d_FORWARD_TYPE", j), FORWARD_NONE);
    a->forward_number = (v = cfg_fmt("SIP_CONTACT%d_FORWARD_NUMBER", j)) ? v : "";
    a->cfg_expires = config_expires(cfg_fmt("SIP_CONTACT%d_EXPIRED", j));
    a->sub_expires = config_sub_expires(cfg_fmt("SIP_CONTACT%d_SUBSCRIBE_EXPIRED", j));
    a->call_waiting = config_int(cfg_fmt("SIP_CONTACT%d_CALL_WAIT", j), gi_is_waiting);

    if (a->server.empty())
        a->server = a->proxy;
    if (a->proxy.empty())
        a->proxy = a->server;
    if (a->server.empty()) {
        a->server = ph->registrar;
        a->proxy = ph->proxy;
    }
    if (a->server.empty() && a->proxy.empty()) {
        LOG_ERR("alias proxy or server not  set ");
        alias_destroy(a);
        return 0;
    }
    if (a->server.empty())
        a->server = a->proxy;
    if (a->proxy.empty())
        a->proxy = a->server;
    v = cfg_fmt("SIP_CONTACT%d_HOME_DOMAIN", j);
    a->home_domain = v ? v : config_host_part(a->server);

    if (klist_push_back(&groups[g]->aliases, a) < 0) {
        LOG_ERR("add alias error!");
        alias_destroy(a);
        return -1;
    }
    return 1;
}

void destroy_groups(std::vector<group *> &groups)
{
    for (group *g : groups)
        group_destroy(g);
    groups.clear();
}

} // namespace

int phone_set_config_from_syscfg(phone *ph)
{
    if (!ph)
        return -1;
    read_phone_keys(ph);

    const char *num_text = cfg("SIP_GROUP_NUM");
    if (!num_text) {
        LOG_ERR("group num not set!");
        return -1;
    }
    int num = config_int(num_text, 0);
    if (num < 0) {
        LOG_ERR("bad group num %s!", num_text);
        return -1;
    }
    if (num > PHONE_MAX_GROUPS) {
        LOG_WARN("group num %d above %d, using %d", num, PHONE_MAX_GROUPS, PHONE_MAX_GROUPS);
        num = PHONE_MAX_GROUPS;
    }
    config_fill_phone_servers(ph);

    std::vector<group *> groups;
    for (int i = 0; i < num; ++i) {
        group *g = group_create(&ph->hdr);
        if (!g) {
            destroy_groups(groups);
            return -1;
        }
        groups.push_back(g);
    }

    read_lines(groups);

    int created = 0;
    for (int j = 0; j < ALIAS_MAX; ++j) {
        int r = read_alias(ph, groups, j);
        if (r < 0) {
            destroy_groups(groups);
            return -1;
        }
        created += r;
    }

    if (gi_p2p == 1 && created == 0 && !groups.empty()) {
        alias *a = config_p2p_alias(groups[0], config_p2p_address());
        if (!a || klist_push_back(&groups[0]->aliases, a) < 0) {
            if (a)
                alias_destroy(a);
            destroy_groups(groups);
            return -1;
        }
        gi_no_keepalive = 0;
        gi_p2p = 2;
    }

    for (group *&g : groups) {
        if (g->lines.count > 0 && g->aliases.count > 0) {
            if (klist_push_back(&ph->groups, g) < 0) {
                destroy_groups(groups);
                return -1;
            }
            g = nullptr;
        }
    }
    for (group *g : groups)
        if (g) {
            LOG_WARN("group without line or account dropped");
            group_destroy(g);
        }
    return 0;
}
