// Configuration of the phone from the command-line record: one group, its
// lines (found by their socket files, or one given line with no-ui) and one
// account with up to four identities.
#include "line/line.h"
#include "zeq_root.h"
#include "runtime/cmdline.h"
#include "runtime/globals.h"
#include "runtime/log.h"
#include "sip/alias.h"
#include "sip/group.h"
#include "sip/phone.h"
#include "sip/phone_config.h"
#include "runtime/addr.h"

#include <cstdlib>
#include <sys/stat.h>

namespace {

bool is_socket(const std::string &path)
{
    struct stat st {};
    return stat(path.c_str(), &st) == 0 && S_ISSOCK(st.st_mode);
}

void read_phone_settings(phone *ph, const cmd_config *cfg)
{
    if (cfg->agent) {
        ph->user_agent = cfg->agent;
        agent_toupper(ph->user_agent);
    }
    if (cfg->server)
        ph->registrar = cfg->server;
    if (cfg->proxy)
        ph->proxy = cfg->proxy;
    if (cfg->domain)
        ph->home_domain = cfg->domain;
    if (cfg->stun && *cfg->stun) {
        ph->stun_server = cfg->stun;
        gi_is_stun = 1;
    }
    if (cfg->portfwd && *cfg->portfwd) {
        ph->sip_addr = cfg->portfwd;
        ph->port_forward = 1;
    }
    ph->local_port = config_int(cfg->lport, PHONE_DEFAULT_PORT);
    if (ph->local_port < 1 || ph->local_port > PORT_MAX) {
        LOG_WARN("bad local port %s, using %d", cfg->lport, PHONE_DEFAULT_PORT);
        ph->local_port = PHONE_DEFAULT_PORT;
    }
}

// Lines from the socket files: index k needs both its media gateway and its
// controller socket. 0 when at least one line was found.
int discover_lines(group *g, const cmd_config *cfg)
{
    const char *mg_pat = cfg->mg ? cfg->mg : "/tmp/mg%d";
    const char *ui_pat = cfg->ui ? cfg->ui : "/tmp/.ippui%d";
    const bool single = (cfg->mg && !zeq_pattern_is_int(cfg->mg)) ||
                        (cfg->ui && !zeq_pattern_is_int(cfg->ui));
    for (int k = 0; k < PHONE_MAX_LINES; ++k) {
        std::string mg = zeq_path_fmt(mg_pat, k);
        std::string ui = zeq_path_fmt(ui_pat, k);
        if (!is_socket(mg) || !is_socket(ui))
            break;
        if (config_add_line(g, k, mg, ui, zeq_path_fmt("/tmp/.ippui_cli%d", k)) < 0)
            return -1;
        if (single)
            break;
    }
    return g->lines.count > 0 ? 0 : -1;
}

int build_lines(group *g, const cmd_config *cfg)
{
    if (!gi_no_ui)
        return discover_lines(g, cfg);
    if (!cfg->mg || !*cfg->mg) {
        LOG_ERR("no mg error!");
        return -1;
    }
    return config_add_line(g, 0, zeq_path_fmt(cfg->mg, 0),
                           zeq_path_fmt(cfg->ui ? cfg->ui : "/tmp/.ippui%d", 0),
                           zeq_path(std::string("/tmp/.ippui_cli0")));
}

alias *build_alias(phone *ph, group *g, const cmd_config *cfg)
{
    alias *a = nullptr;
    bool any = false;
    for (int k = 0; k < CMD_ACCOUNTS; ++k)
        any = any || (cfg->dial[k] && *cfg->dial[k]);
    if (!any) {
        if (!gi_p2p) {
            LOG_ERR("no dial digits!");
            return nullptr;
        }
        a = config_p2p_alias(g, config_p2p_address());
        if (!a)
            return nullptr;
    } else {
        a = alias_create(&g->hdr);
        if (!a)
            return nullptr;
        for (int k = 0; k < CMD_ACCOUNTS; ++k) {
            if (!cfg->dial[k] || !*cfg->dial[k])
                continue;
            if (config_add_contact(a, k, cfg->dial[k], cfg->display[k], cfg->login[k],
                                   cfg->passwd[k]) < 0) {
                alias_destroy(a);
                return nullptr;
            }
        }
    }
    a->id = 0;
    a->call_waiting = gi_is_waiting;
    a->forward_number = cfg->fw_num ? cfg->fw_num : "";
    a->forward_type = config_int(cfg->fw_type, FORWARD_NONE);
    a->cfg_expires = config_expires(cfg->expire);
    a->sub_expires = config_sub_expires(cfg->sub_expire);
    a->outbound_proxy = cfg->obdproxy ? cfg->obdproxy : "";
    a->server = ph->registrar;
    a->proxy = ph->proxy;
    a->home_domain = ph->home_domain;
    return a;
}

} // namespace

int phone_set_config(phone *ph, const cmd_config *cfg)
{
    if (!ph || !cfg)
        return -1;
    read_phone_settings(ph, cfg);

    if (ph->registrar.empty() && ph->proxy.empty()) {
        if (!gi_p2p) {
            LOG_ERR("server not set!");
            return -1;
        }
        ph->registrar = config_p2p_address();
        gi_p2p = 2;
        gi_no_keepalive = 1;
    }
    config_fill_phone_servers(ph);
    ph->startup_server = cfg->obdproxy ? cfg->obdproxy : "";
    ph->mwi = config_int(cfg->mwi, 0);

    group *g = group_create(&ph->hdr);
    if (!g)
        return -1;
    if (build_lines(g, cfg) < 0) {
        group_destroy(g);
        if (!gi_no_ui) {
            LOG_ERR("no line found!");
            exit(-1);
        }
        return -1;
    }
    alias *a = build_alias(ph, g, cfg);
    if (!a) {
        group_destroy(g);
        return -1;
    }
    if (klist_push_back(&g->aliases, a) < 0) {
        alias_destroy(a);
        group_destroy(g);
        return -1;
    }
    if (klist_push_back(&ph->groups, g) < 0) {
        group_destroy(g);
        return -1;
    }
    return 0;
}
