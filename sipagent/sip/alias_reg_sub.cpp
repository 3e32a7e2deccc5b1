// The OPTIONS keep-alive of reg-mode and the message-summary subscription
// of an account.
#include "runtime/globals.h"
#include "runtime/log.h"
#include "runtime/osip_ext.h"
#include "sip/alias.h"
#include "sip/contact.h"
#include "sip/group.h"
#include "sip/phone.h"
#include "sip/register.h"
#include "sip/sipmsg.h"

int alias_options_send(alias *a, contact *c)
{
    phone *ph = a ? phone_find_parent(a) : nullptr;
    osip_message_t *m = nullptr;
    if (!ph || !c || build_options_msg(&m, a, c) < 0) {
        LOG_ERR("OPTIONS not built");
        return -1;
    }
    return sipmsg_start_transaction(ph, m, NICT, nullptr);
}

int alias_options_timer(void *arg)
{
    auto *a = static_cast<alias *>(arg);
    if (!a)
        return 0;
    if (a->reg_state != ALIAS_REGISTERED) {
        reg_timer_restart(a, alias_options_timer, REG_OPTIONS_RETRY_MS);
        return 0;
    }
    for (auto *n = a->contacts.head; n; n = n->next)
        alias_options_send(a, static_cast<contact *>(n->item));
    reg_timer_restart(a, alias_options_timer, REG_OPTIONS_PERIOD_MS);
    return 0;
}

int alias_sub_timer_restart(alias *a, int ms) { return reg_timer_restart(a, alias_subscriber_timer, ms); }

int sub_backoff_ms(int count)
{
    if (count < 1)
        count = 1;
    if (count >= SUB_BACKOFF_MAX_COUNT)
        return SUB_BACKOFF_MAX_MS;
    return count * SUB_BACKOFF_STEP_MS;
}

int alias_subscriber(alias *a, ktimer *)
{
    return alias_sub_timer_restart(a, SUB_FIRST_MS);
}

int group_subscriber(group *g, ktimer *timers)
{
    if (!g)
        return -1;
    for (auto *n = g->aliases.head; n; n = n->next)
        alias_subscriber(static_cast<alias *>(n->item), timers);
    return 0;
}

int alias_subscriber_timer(void *arg)
{
    auto *a = static_cast<alias *>(arg);
    phone *ph = a ? phone_find_parent(a) : nullptr;
    if (!ph)
        return 0;
    if (a->reg_state != ALIAS_REGISTERED) {
        alias_sub_timer_restart(a, SUB_NOT_REGISTERED_MS);
        return 0;
    }
    osip_message_t *m = nullptr;
    if (build_subscribe_msg(&m, a, "message-summary") < 0) {
        LOG_ERR("account %d: SUBSCRIBE not built", a->id);
        return 0;
    }
    osip_transaction_t *tr = nullptr;
    if (sipmsg_start_transaction(ph, m, NICT, &tr) < 0) {
        LOG_ERR("account %d: SUBSCRIBE transaction not started", a->id);
        return 0;
    }
    a->sub_trans = tr;
    return 0;
}
