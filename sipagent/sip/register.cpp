// Registration of the accounts: start, the registration and contact
// timers, one REGISTER per contact, unregistration.
#include "sip/register.h"

#include "line/line.h"
#include "runtime/app.h"
#include "runtime/globals.h"
#include "runtime/log.h"
#include "runtime/osip_ext.h"
#include "sip/alias.h"
#include "sip/auth.h"
#include "sip/contact.h"
#include "sip/group.h"
#include "sip/phone.h"
#include "sip/register_report.h"
#include "sip/sipmsg.h"

#include <string>

namespace {

ktimer *timers_of(void *o)
{
    app *a = o ? app_of(o) : nullptr;
    return a ? &a->timers : nullptr;
}


} // namespace

int reg_timer_restart(void *owner, ktimer_fn fn, int ms)
{
    ktimer *timers = timers_of(owner);
    if (!timers)
        return -1;
    ktimer_reset(timers, fn, owner);
    if (ms < 0)
        return 0;
    if (ktimer_set(timers, ms, fn, owner) < 0) {
        LOG_ERR("set timer error!");
        return -1;
    }
    return 0;
}

namespace {

// A REGISTER with the pmode-1 wildcard: Contact "*" and Expires 0 before
// the first challenge, the real binding once one is held.
int set_star_binding(osip_message_t *m, alias *a, contact *c, phone *ph)
{
    if (!c->www_auth && !c->proxy_auth)
        return osip_message_set_contact(m, "*") == 0 && osip_message_set_expires(m, "0") == 0
                   ? 0
                   : -1;
    std::string binding =
        sipmsg_clean("<sip:" + c->dial_digits + "@" + ph->sip_addr + ">");
    return osip_message_set_contact(m, binding.c_str()) == 0 &&
                   osip_message_set_expires(m, std::to_string(a->cfg_expires).c_str()) == 0
               ? 0
               : -1;
}

} // namespace

int alias_reg_timer_restart(alias *a, int ms) { return a ? reg_timer_restart(a, alias_register_timer, ms) : -1; }

int contact_reg_timer_restart(contact *c, int ms)
{
    return c ? reg_timer_restart(c, contact_register_timer, ms) : -1;
}

int group_register(group *g, ktimer *timers)
{
    if (!g)
        return -1;
    if (gi_p2p == 2)
        return 0;
    if (gi_mul_svr) {
        for (auto *n = g->aliases.head; n; n = n->next)
            alias_register(static_cast<alias *>(n->item), timers);
        return 0;
    }
    auto *a = static_cast<alias *>(klist_first(&g->aliases));
    if (!a)
        return 0;
    if (a->cfg_expires == 0)
        return alias_register(a, timers);
    a->expires = a->cfg_expires;
    alias_reg_timer_restart(a, 0);
    if (gi_reg_mode)
        reg_timer_restart(a, alias_options_timer, REG_OPTIONS_FIRST_MS);
    return 0;
}

int alias_register(alias *a, ktimer *)
{
    if (!a)
        return -1;
    group *g = group_find_parent(a);
    if (a->cfg_expires == 0) {
        // Registered without a registrar.
        a->reg_state = ALIAS_REGISTERED;
        if (gi_mul_svr) {
            reg_group_sendf(g, "SVRD%d", a->id);
        } else if (gi_mul_num) {
            for (auto *n = a->contacts.head; n; n = n->next)
                reg_group_sendf(g, "SVRD%d", contact_report_number(static_cast<contact *>(n->item)));
        } else {
            return 0;
        }
        reg_group_event(g, LNE_CONNECT);
        return 0;
    }
    if (gi_mul_svr && !a->announced) {
        reg_group_sendf(g, "RSIP%d", a->id);
        a->announced = 1;
    }
    a->expires = a->cfg_expires;
    return alias_reg_timer_restart(a, 0);
}

int alias_unregister(alias *a, ktimer *)
{
    if (!a)
        return -1;
    a->reg_state = ALIAS_UNREGISTERING;
    a->expires = 0;
    return alias_reg_timer_restart(a, 0);
}

int alias_register_timer(void *arg)
{
    auto *a = static_cast<alias *>(arg);
    if (!a)
        return 0;
    group *g = group_find_parent(a);
    for (auto *n = a->contacts.head; n; n = n->next) {
        auto *c = static_cast<contact *>(n->item);
        if (gi_mul_num && !c->reg_sent)
            reg_group_sendf(g, "RSIP%d", contact_report_number(c));
        c->reg_sent = 1;
        alias_register_send(a, nullptr, c);
    }
    return 0;
}

int contact_register_timer(void *arg)
{
    auto *c = static_cast<contact *>(arg);
    auto *a = c ? alias_find_parent(c->hdr.parent) : nullptr;
    if (a)
        alias_register_send(a, nullptr, c);
    return 0;
}

int alias_register_send(alias *a, const char *to, contact *c)
{
    phone *ph = a ? phone_find_parent(a) : nullptr;
    if (!ph || !c)
        return -1;
    if (c->callid_number.empty())
        c->callid_number = sipmsg_random_token();
    osip_message_t *m = nullptr;
    int rc = build_register_msg(&m, a, to, c->dial_digits.c_str(), c->saved_from);
    osip_from_free(c->saved_from);
    c->saved_from = nullptr;
    if (rc < 0) {
        LOG_ERR("account %d: REGISTER not built", a->id);
        return -1;
    }
    if (gi_reg_send_star == 1) {
        bool challenged = c->www_auth || c->proxy_auth;
        if (set_star_binding(m, a, c, ph) < 0 ||
            (challenged && auth_register_add_credentials(m, a, c) < 0)) {
            LOG_ERR("account %d: REGISTER not built", a->id);
            osip_message_free(m);
            return -1;
        }
    } else if (auth_register_add_credentials(m, a, c) < 0) {
        LOG_ERR("account %d: no credentials for REGISTER", a->id);
        osip_message_free(m);
        return -1;
    }
    osip_message_force_update(m);
    osip_transaction_t *tr = nullptr;
    if (sipmsg_start_transaction(ph, m, NICT, &tr) < 0) {
        LOG_ERR("account %d: REGISTER transaction not started", a->id);
        return -1;
    }
    c->reg_trans = tr;
    auth_register_sent(c);
    return 0;
}

int p2p_send_dumy_login_state(phone *ph)
{
    if (!ph || gi_p2p != 2)
        return 0;
    auto *g = static_cast<group *>(klist_first(&ph->groups));
    auto *l = g ? static_cast<line *>(klist_first(&g->lines)) : nullptr;
    if (l)
        reg_line_send(l, "SVRD2");
    return 0;
}
