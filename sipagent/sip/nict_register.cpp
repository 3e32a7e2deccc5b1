// Answers to REGISTER and the end of REGISTER transactions: refresh,
// challenges, 403 counting, 423, 409, fail-over and fail-back, and what
// the lines and their controller are told.
//
// A transaction whose answer was taken up here is queued for freeing at
// once, which also clears the contact's pointer to it; its end, when the
// layer reports it later, then finds no account and changes nothing. So an
// answer and the end of its transaction never both act.
#include "sip/nict.h"

#include "line/line_engine.h"

#include "runtime/globals.h"
#include "runtime/log.h"
#include "runtime/status_sip.h"
#include "sip/alias.h"
#include "sip/auth.h"
#include "sip/contact.h"
#include "sip/group.h"
#include "sip/phone.h"
#include "sip/register.h"
#include "sip/register_report.h"

#include <osip2/osip.h>

#include <algorithm>
#include <climits>
#include <cstdlib>
#include <string>

int g_reg_403_count = 0;

namespace {


bool backup_mode() { return (gi_backup_svr || gi_pmode == 2) && !gi_mul_svr; }

int retry_ms()
{
    int s = gi_register_retry_interval < 1 ? 10 : gi_register_retry_interval;
    return s > INT_MAX / 1000 ? INT_MAX : s * 1000;
}

int half_ms(int seconds)
{
    long long ms = static_cast<long long>(seconds) * 500;
    return ms > INT_MAX ? INT_MAX : static_cast<int>(std::max(0LL, ms));
}

// The contact a response is about: the one whose dial digits are the From
// user (cid-fw-mode: the account's current contact), else the one that
// sent the REGISTER.
contact *contact_of_response(alias *a, const osip_message_t *resp, contact *sender)
{
    const char *user = resp && resp->from && resp->from->url ? resp->from->url->username : nullptr;
    if (auto *c = user ? static_cast<contact *>(klist_search(&a->contacts, user)) : nullptr)
        return c;
    if (gi_cid_fw_mode && a->cur_contact)
        return a->cur_contact;
    return sender;
}

void contact_done(contact *c)
{
    if (!c)
        return;
    c->reg_trans = nullptr;
    auth_register_reset(c);
}

int lost_event() { return line_registration_lost_event(); }

// The account is no longer registered: the multi-account reports, and the
// lines' event when no account of the group is registered any more.
void reg_lost(alias *a, contact *c)
{
    group *g = group_find_parent(a);
    if (gi_mul_svr || gi_mul_num)
        reg_group_sendf(g, "RSIP%d", gi_mul_num && c ? contact_report_number(c) : a->id);
    a->reg_state = ALIAS_UNREGISTERED;
    if (alias_registered_count(g) == 0)
        reg_group_event(g, lost_event());
}

// Backup mode: the next account takes over when it is not registered.
void fail_over(alias *a)
{
    group *g = group_find_parent(a);
    LOG("register failed.  login to backup server");
    auto *next = static_cast<alias *>(klist_next(&g->aliases, a));
    if (!next) {
        reg_group_event(g, lost_event());
        return;
    }
    if (next->reg_state != ALIAS_REGISTERED) {
        next->expires = next->cfg_expires;
        alias_reg_timer_restart(next, 0);
    }
}

// Backup mode: the accounts after a registered one stop; registered ones
// are unregistered, so only the earliest registered account stays.
void fail_back(alias *a)
{
    group *g = group_find_parent(a);
    for (auto *n = g->aliases.head; n; n = n->next) {
        if (n->item != a)
            continue;
        for (auto *m = n->next; m; m = m->next) {
            auto *later = static_cast<alias *>(m->item);
            alias_reg_timer_restart(later, -1);
            if (later->reg_state == ALIAS_REGISTERED)
                alias_unregister(later, nullptr);
        }
        return;
    }
}

// Unregistering, also after the answer of its first contact (state 0 then,
// the expiry in use stays 0 until the account registers again).
bool unregistering(const alias *a)
{
    return a->reg_state == ALIAS_UNREGISTERING || (a->expires == 0 && a->cfg_expires != 0);
}

// Backup mode: the registered account before a in the group, if any.
alias *earlier_registered(alias *a)
{
    group *g = group_find_parent(a);
    for (auto *n = g->aliases.head; n && n->item != a; n = n->next) {
        auto *earlier = static_cast<alias *>(n->item);
        if (earlier->reg_state == ALIAS_REGISTERED)
            return earlier;
    }
    return nullptr;
}

// Ended without a final answer (or with a challenge not taken up).
void reg_no_answer(alias *a, contact *c)
{
    if (unregistering(a)) {
        alias_reg_timer_restart(a, -1);
        reg_group_send(group_find_parent(a), "LOGOUT");
        return;
    }
    if (backup_mode() && earlier_registered(a)) {
        // A backup whose REGISTER was still under way when an earlier
        // account came back: it stays stopped, the lines stay registered.
        alias_reg_timer_restart(a, -1);
        return;
    }
    alias_reg_timer_restart(a, retry_ms());
    if (backup_mode())
        fail_over(a);
    else
        reg_lost(a, c);
}

// Ended with a final failure (403, 404, 5xx, ...): that contact again in 5 s.
void reg_refused(alias *a, contact *c)
{
    if (backup_mode() && earlier_registered(a)) {
        contact_reg_timer_restart(c, -1); // a backup no longer needed
        return;
    }
    if (c)
        contact_reg_timer_restart(c, REG_FINAL_RETRY_MS);
    else
        alias_reg_timer_restart(a, REG_FINAL_RETRY_MS);
    // A refused refresh: the lines must not go on showing it registered.
    if (a->reg_state == ALIAS_REGISTERED)
        reg_lost(a, c);
}

// Common end of a failed REGISTER.
void reg_failed(phone *ph, osip_transaction_t *tr, alias *a, contact *c, bool final_answer)
{
    if (final_answer)
        reg_refused(a, c);
    else
        reg_no_answer(a, c);
    if (c) {
        contact_done(c);
    } else {
        for (auto *n = a->contacts.head; n; n = n->next)
            contact_done(static_cast<contact *>(n->item));
    }
    a->reg_state = ALIAS_UNREGISTERED;
    phone_trans_free_later(ph, tr);
}

void update_system_time(const osip_message_t *resp)
{
    if (!gi_update_system_time)
        return;
    osip_header_t *date = nullptr;
    if (osip_message_header_get_byname(resp, "date", 0, &date) < 0 || !date || !date->hvalue)
        return;
    set_tz();
    time_t t = reg_parse_date(date->hvalue);
    if (t < 0) {
        LOG_WARN("registrar Date not taken");
        return;
    }
    if (!g_reg_clock.set_time || g_reg_clock.set_time(t) < 0)
        LOG_WARN("system time not set");
    else
        LOG("system time set from the registrar");
}

// Min-Expires (else Expires) of a 423; -1 when absent or not a number.
int min_expires_of(const osip_message_t *resp)
{
    osip_header_t *h = nullptr;
    if (osip_message_header_get_byname(resp, "min-expires", 0, &h) < 0 || !h || !h->hvalue)
        if (osip_message_get_expires(resp, 0, &h) < 0 || !h || !h->hvalue)
            return -1;
    const char *v = h->hvalue;
    while (*v == ' ')
        ++v;
    if (*v < '0' || *v > '9')
        return -1;
    unsigned long long n = strtoull(v, nullptr, 10);
    return n > REG_MAX_EXPIRES ? REG_MAX_EXPIRES : static_cast<int>(n);
}

} // namespace

void reg_response_2xx(phone *ph, osip_transaction_t *tr, osip_message_t *msg)
{
    if (msg->status_code != 200)
        return;
    contact *sender = nullptr;
    alias *a = phone_alias_by_reg_trans(ph, tr, &sender);
    if (!a) {
        LOG("REGISTER answer for no account");
        return;
    }
    update_system_time(msg);
    group *g = group_find_parent(a);
    contact *c = contact_of_response(a, msg, sender);
    if (unregistering(a)) {
        bool first = a->reg_state == ALIAS_UNREGISTERING;
        a->reg_state = ALIAS_UNREGISTERED;
        alias_reg_timer_restart(a, -1);
        contact_done(c);
        phone_trans_free_later(ph, tr);
        if (!first)
            return; // the account's logout is reported once
    } else {
        int granted = get_expires_in_response(ph, msg, a->cfg_expires);
        int floor = reg_expiry_floor(a);
        a->reg_state = ALIAS_REGISTERED;
        if (granted >= a->min_expires && granted >= floor)
            a->cfg_expires = a->expires = granted;
        status_sip_registered(a, granted >= 0 ? granted : a->expires);
        // A granted 0 or a tiny value would refresh at once for ever.
        int refresh = granted >= 0 ? std::max(granted, floor) : std::max(a->expires, floor);
        alias_reg_timer_restart(a, reg_refresh_ms(refresh));
        a->reg_423_count = 0;
        phone_trans_free_later(ph, tr);
        if (backup_mode()) {
            // A late success of a backup is given back to the earlier one.
            if (alias *earlier = earlier_registered(a))
                fail_back(earlier);
            else
                fail_back(a);
        }
        contact_done(c);
        reg_group_event(g, LNE_CONNECT);
        gi_reg_send_star = 0;
    }
    char text[32];
    if (a->reg_state == ALIAS_UNREGISTERED)
        snprintf(text, sizeof text, "logout");
    else
        snprintf(text, sizeof text, "SVRD%d",
                 gi_mul_num && c ? contact_report_number(c) : a->id);
    reg_group_login_report(g, text);
}

void reg_response_4xx(phone *ph, osip_transaction_t *tr, osip_message_t *msg)
{
    contact *sender = nullptr;
    alias *a = phone_alias_by_reg_trans(ph, tr, &sender);
    if (!a)
        return;
    group *g = group_find_parent(a);
    contact *c = contact_of_response(a, msg, sender);
    switch (msg->status_code) {
    case 401:
    case 407: {
        if ((gi_pmode != 2 && !gi_login_logout) || (c && !c->user_name.empty())) {
            int delay = c ? auth_register_challenged(c, tr->orig_request, msg) : -1;
            if (delay < 0)
                return; // no challenge to answer: taken as a failure at the end
            contact_reg_timer_restart(c, delay);
        } else {
            reg_first_line_event(g, LNE_AUTH);
            alias_reg_timer_restart(a, REG_AUTH_WAIT_MS);
        }
        phone_trans_free_later(ph, tr);
        return;
    }
    case 403:
        if (gi_pmode == 2 || gi_login_logout) {
            if (++g_reg_403_count > ERRID_AFTER_403) {
                g_reg_403_count = 0;
                bool challenged =
                    (c && c->auth_count != 0) || request_has_credentials(tr->orig_request);
                reg_first_line_event(g, challenged ? LNE_REAUTH : LNE_ERRID);
            }
        }
        reg_failed(ph, tr, a, c, true);
        return;
    case 423: {
        int value = min_expires_of(msg);
        int delay = 0;
        if (value > 0) {
            a->cfg_expires = a->expires = a->min_expires = value;
        } else {
            LOG_WARN("423 without a usable Min-Expires");
            delay = retry_ms();
        }
        // A registrar that keeps answering 423 is asked again only slowly.
        if (++a->reg_423_count > REG_423_AT_ONCE)
            delay = retry_ms();
        contact_done(c);
        alias_reg_timer_restart(a, delay);
        phone_trans_free_later(ph, tr);
        return;
    }
    case 409:
        if (gi_ignore_reg_409) {
            contact_done(c);
            alias_reg_timer_restart(a, half_ms(a->cfg_expires));
            phone_trans_free_later(ph, tr);
            return;
        }
        reg_group_send(g, "LOGOUT");
        reg_failed(ph, tr, a, c, true);
        return;
    default:
        return; // taken when the transaction ends
    }
}

void reg_transaction_end(phone *ph, osip_transaction_t *tr)
{
    contact *c = nullptr;
    alias *a = phone_alias_by_reg_trans(ph, tr, &c);
    if (!a)
        return; // its answer was taken up already
    const osip_message_t *last = tr->last_response;
    int code = last ? last->status_code : 0;
    bool final_answer = code >= 200 && code != 401 && code != 407;
    reg_failed(ph, tr, a, c, final_answer);
}
