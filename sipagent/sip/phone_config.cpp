// Pieces shared by the phone's two configuration sources.
#include "sip/phone_config.h"

#include "line/line.h"
#include "syscfg.h"
#include "runtime/globals.h"
#include "runtime/log.h"
#include "sip/alias.h"
#include "sip/contact.h"
#include "sip/group.h"
#include "sip/phone.h"
#include "runtime/addr.h"

#include <cerrno>
#include <climits>
#include <cstdlib>

std::string config_host_part(const std::string &text) { return addr_host_part(text); }

int config_int(const char *text, int def)
{
    if (!text || !*text)
        return def;
    errno = 0;
    long v = strtol(text, nullptr, 10);
    if (v > INT_MAX)
        return INT_MAX;
    if (v < INT_MIN)
        return INT_MIN;
    return static_cast<int>(v);
}

std::string config_p2p_address()
{
    const char *ip = getsyscfg("@eth0_ip");
    return ip && *ip ? ip : "127.0.0.1";
}

void config_fill_phone_servers(phone *ph)
{
    if (ph->registrar.empty())
        ph->registrar = ph->proxy;
    if (ph->proxy.empty())
        ph->proxy = ph->registrar;
    if (ph->home_domain.empty())
        ph->home_domain = config_host_part(ph->registrar);
}

int config_add_line(group *g, int index, const std::string &mg, const std::string &ui,
                    const std::string &ui_cli)
{
    line *l = line_create(&g->hdr);
    if (!l) {
        LOG_ERR("create line error!");
        return -1;
    }
    l->line_id = index + 1;
    l->t38_enabled = (index == 0 || index == 1) && gi_t38 ? 1 : 0;
    l->mg_addr = mg;
    l->ui_path = ui;
    l->ui_cli_path = ui_cli;
    if (klist_push_back(&g->lines, l) < 0) {
        LOG_ERR("add line error!");
        line_destroy(l);
        return -1;
    }
    return 0;
}

int config_add_contact(alias *a, int index, const char *digits, const char *display,
                       const char *login, const char *passwd)
{
    contact *c = contact_create(&a->hdr);
    if (!c)
        return -1;
    c->index = index;
    c->dial_digits = digits ? digits : "";
    c->display_name = display ? display : "";
    c->user_name = login ? login : "";
    c->password = passwd ? passwd : "";
    int r = alias_add_contact(a, c);
    if (r == 0)
        return 0;
    contact_destroy(c);
    if (r == -2) {
        // The account keeps its other identities.
        LOG_WARN("account %d: contact %d repeats dial digits %s, skipped", a->id, index + 1,
                 digits ? digits : "");
        return 1;
    }
    LOG_ERR("add contact error!");
    return -1;
}

alias *config_p2p_alias(group *g, const std::string &addr)
{
    alias *a = alias_create(&g->hdr);
    if (!a)
        return nullptr;
    if (config_add_contact(a, 0, addr.c_str(), "P2P", "", "") != 0) {
        alias_destroy(a);
        return nullptr;
    }
    a->server = addr;
    a->proxy = addr;
    a->home_domain = addr;
    a->forward_number.clear();
    a->call_waiting = gi_is_waiting;
    return a;
}

int config_expires(const char *text) { return config_int(text, ALIAS_DEFAULT_EXPIRES); }

int config_sub_expires(const char *text)
{
    int v = config_int(text, ALIAS_DEFAULT_SUB_EXPIRES);
    return v == 0 ? ALIAS_DEFAULT_SUB_EXPIRES : v;
}
