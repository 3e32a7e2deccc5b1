// Ending calls: BYE of an established call, CANCEL of an outgoing one, and
// the ACK of a 2xx, kept for a repeated 2xx.
#include "line/call_ops.h"
#include "line/call_priv.h"

#include "line/call.h"
#include "line/line.h"
#include "net/transport.h"
#include "runtime/log.h"
#include "sip/alias.h"
#include "sip/group.h"
#include "sip/phone.h"
#include "sip/sipmsg.h"

#include <osip2/osip.h>
#include <osip2/osip_dialog.h>
#include <osipparser2/osip_parser.h>

#include <cstdlib>
#include <deque>

int phone_send_bye(phone *ph, call *c)
{
    if (!c)
        return -1;
    osip_message_t *bye = nullptr;
    if (!ph || build_bye_msg(&bye, ph, c) < 0) {
        LOG_ERR("build bye msg error!");
        return -1;
    }
    copy_call_credentials(c, bye);
    osip_transaction_t *tr = nullptr;
    if (call_send_request(ph, bye, NICT, &tr) < 0)
        return -1;
    if (c->call_alias)
        c->call_alias->bye_trans = tr;
    return 0;
}

int phone_bye(phone *ph, call *c)
{
    if (!c)
        return -1;
    int rc = phone_send_bye(ph, c);
    // Sent or not, the call is over: it never outlives the line's idea of it.
    call_drop(c);
    return rc;
}

namespace {

int send_cancel(phone *ph, osip_transaction_t *tr, osip_message_t *invite)
{
    call tmp;
    call_init(&tmp, nullptr);
    tmp.invite_trans = tr;
    tmp.invite_request = invite;
    osip_message_t *cancel = nullptr;
    int rc = build_cancel_msg(&cancel, ph, &tmp);
    call_destroy(&tmp);
    if (rc < 0) {
        LOG_ERR("build cancel message error!");
        return -1;
    }
    return call_send_request(ph, cancel, NICT, nullptr);
}

bool provisional_seen(const osip_transaction_t *tr)
{
    return tr->state == ICT_PROCEEDING;
}

bool final_seen(const osip_transaction_t *tr)
{
    return tr->state == ICT_COMPLETED || tr->state == ICT_TERMINATED;
}

} // namespace

int phone_cancel(phone *ph, call *c)
{
    if (!c)
        return -1;
    int rc = 0;
    osip_transaction_t *tr = c->invite_trans;
    if (!ph) {
        rc = -1;
    } else if (tr && !final_seen(tr)) {
        bool wait = !provisional_seen(tr);
        // Before any provisional response the CANCEL must wait for one
        // (RFC 3261 9.1); either way a 2xx may still cross it.
        if (!wait && send_cancel(ph, tr, c->invite_request) < 0)
            rc = -1;
        cancelled_invite_add(ph, c, wait);
    }
    call_drop(c);
    return rc;
}

int phone_ack(phone *ph, call *c)
{
    if (!ph || !c)
        return -1;
    osip_message_t *ack = nullptr;
    if (build_ack_msg(&ack, ph, c) < 0) {
        LOG_ERR("build ack message error!");
        return -1;
    }
    // The ACK of a 2xx goes to the far end: no credentials meant for a proxy.
    call_strip_foreign_credentials(c, ack);
    std::string host;
    int port = 5060;
    if (sipmsg_get_destination(ack, &host, &port) < 0 || host.empty()) {
        LOG_ERR("no destination for the ACK");
        osip_message_free(ack);
        return -1;
    }
    line *l = call_line(c);
    // Kept (with its parent the line) to answer a repeated 2xx again.
    int rc = transport_send_kept_ack(l ? &l->hdr : &ph->hdr, ack, host.c_str(), port);
    c->acked = 1;
    return rc;
}

// ---- Cancelled INVITEs ---------------------------------------------------------

namespace {

struct cancelled_invite {
    osip_transaction_t *tr = nullptr;
    osip_message_t *invite = nullptr; // held by the transaction
    line *l = nullptr;
    alias *a = nullptr;
    contact *ct = nullptr;
    bool cancel_pending = false;
};

// Bounded: a transaction that never reports its end cannot grow it.
constexpr size_t k_max_cancelled = 64;
std::deque<cancelled_invite> g_cancelled;

cancelled_invite *find(osip_transaction_t *tr)
{
    for (auto &e : g_cancelled)
        if (tr && e.tr == tr)
            return &e;
    return nullptr;
}

} // namespace

void cancelled_invite_add(phone *, call *c, bool cancel_pending)
{
    if (!c || !c->invite_trans || find(c->invite_trans))
        return;
    if (g_cancelled.size() >= k_max_cancelled)
        g_cancelled.pop_front();
    g_cancelled.push_back({c->invite_trans, c->invite_request, call_line(c), c->call_alias,
                           c->call_contact, cancel_pending});
}

bool cancelled_invite_known(osip_transaction_t *tr)
{
    return find(tr) != nullptr;
}

bool cancelled_invite_provisional(phone *ph, osip_transaction_t *tr)
{
    cancelled_invite *e = find(tr);
    if (!e)
        return false;
    if (e->cancel_pending) {
        e->cancel_pending = false;
        LOG("sending the CANCEL held back for the first provisional response");
        send_cancel(ph, tr, e->invite);
    }
    return true;
}

namespace {

// ACK and BYE of a 2xx whose call is gone, through a stand-in call of the
// line made from the transaction and the 2xx.
void end_answered(phone *ph, osip_transaction_t *tr, osip_message_t *resp, line *l, alias *a,
                  contact *ct)
{
    call tmp;
    call_init(&tmp, l);
    tmp.invite_trans = tr;
    tmp.call_alias = a;
    call_set_contact(&tmp, ct);
    tmp.ack_cseq = resp->cseq && resp->cseq->number ? atoi(resp->cseq->number) : 0;
    if (osip_dialog_init_as_uac(&tmp.call_dialog, resp) != 0) {
        tmp.call_dialog = nullptr;
        LOG_ERR("cannot make a dialog from the 2xx");
        call_destroy(&tmp);
        return;
    }
    phone_ack(ph, &tmp);
    phone_bye(ph, &tmp);
}

} // namespace

bool cancelled_invite_answered(phone *ph, osip_transaction_t *tr, osip_message_t *resp)
{
    cancelled_invite *found = find(tr);
    if (!found)
        return false;
    cancelled_invite e = *found;
    cancelled_invite_forget(tr);
    LOG("2xx to a cancelled INVITE: ACK and BYE");
    end_answered(ph, tr, resp, e.l, e.a, e.ct);
    return true;
}

void call_end_orphan_2xx(phone *ph, osip_transaction_t *tr, osip_message_t *resp)
{
    // The first line of the group whose account the From names, else the
    // first line at all: its account signs the ACK and the BYE.
    std::string user = resp && resp->from && resp->from->url && resp->from->url->username
                           ? resp->from->url->username
                           : "";
    group *g = nullptr;
    alias *a = nullptr;
    for (klist_node *n = ph ? ph->groups.head : nullptr; n && !a; n = n->next) {
        g = static_cast<group *>(n->item);
        a = static_cast<alias *>(klist_search(&g->aliases, user.c_str()));
    }
    if (!a && ph)
        g = static_cast<group *>(klist_first(&ph->groups));
    if (!a && g)
        a = get_registered_alias(g);
    line *l = g ? static_cast<line *>(klist_first(&g->lines)) : nullptr;
    if (!l || !a) {
        LOG_ERR("2xx without call, line or account: not acknowledged");
        return;
    }
    contact *ct = get_contact_by_dial_digits(a, user.c_str());
    LOG("2xx for an INVITE without call: ACK and BYE");
    end_answered(ph, tr, resp, l, a, ct ? ct : static_cast<contact *>(klist_first(&a->contacts)));
}

void cancelled_invite_forget(osip_transaction_t *tr)
{
    for (auto it = g_cancelled.begin(); it != g_cancelled.end(); ++it) {
        if (it->tr == tr) {
            g_cancelled.erase(it);
            return;
        }
    }
}

int cancelled_invite_count()
{
    return static_cast<int>(g_cancelled.size());
}

int cancelled_invite_unanswered()
{
    int n = 0;
    for (const auto &e : g_cancelled)
        n += e.tr && !final_seen(e.tr);
    return n;
}

void cancelled_invite_forget_line(line *l)
{
    for (auto it = g_cancelled.begin(); it != g_cancelled.end();)
        it = it->l == l ? g_cancelled.erase(it) : it + 1;
}
