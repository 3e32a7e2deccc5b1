// SIP MESSAGE and message-status NOTIFY requests asked for by the line
// controller.
#include "line/line.h"
#include "runtime/globals.h"
#include "runtime/log.h"
#include "runtime/osip_ext.h"
#include "sip/alias.h"
#include "sip/contact.h"
#include "sip/group.h"
#include "sip/phone.h"
#include "sip/register.h"
#include "sip/sipmsg.h"

#include <cctype>
#include <string>

namespace {

struct msg_target {
    alias *a = nullptr;
    contact *c = nullptr; // null: the builder takes the account's first
    std::string user;
};

// Account, contact and target user of a controller request. A target
// "#d..." picks the account (multi-server: id d + 1) or the contact
// (multi-number: index d - 1); otherwise the first registered account.
bool select_target(line *l, const std::string &target, msg_target *out)
{
    group *g = l ? group_find_parent(l) : nullptr;
    if (!g)
        return false;
    out->user = target;
    int d = -1;
    if (target.size() >= 2 && target[0] == '#' && isdigit(static_cast<unsigned char>(target[1]))) {
        d = target[1] - '0';
        out->user = target.substr(2);
    }
    if (d >= 0 && gi_mul_svr) {
        out->a = group_get_alias_by_id(g, d + 1);
    } else if (d >= 0 && gi_mul_num) {
        out->a = static_cast<alias *>(klist_first(&g->aliases));
        out->c = out->a ? alias_get_contact_by_id(out->a, d - 1) : nullptr;
    } else if (gi_p2p == 2) {
        out->a = static_cast<alias *>(klist_first(&g->aliases));
    } else {
        out->a = group_registered_alias(g);
    }
    if (!out->a) {
        LOG_WARN("no account for %s", sipmsg_clean(target).c_str());
        return false;
    }
    return true;
}

int start(alias *a, osip_message_t *m)
{
    phone *ph = phone_find_parent(a);
    if (!ph) {
        osip_message_free(m);
        return -1;
    }
    return phone_ctl_request(ph, m);
}

// Sends one now; its transaction ends as soon as its final answer came.
int send_now(phone *ph, osip_message_t *m)
{
    osip_transaction_t *tr = nullptr;
    if (sipmsg_start_transaction(ph, m, NICT, &tr) < 0 || !tr)
        return -1;
    osip_ext_end_when_answered(tr);
    ph->ctl_requests_out.insert(tr->transactionid);
    return 0;
}

} // namespace

int phone_ctl_request(phone *ph, osip_message_t *m)
{
    if (!ph || !m)
        return -1;
    if (ph->ctl_requests_out.size() < PHONE_CTL_REQUESTS_OUT && ph->ctl_requests_waiting.empty())
        return send_now(ph, m);
    if (ph->ctl_requests_waiting.size() >= PHONE_CTL_REQUESTS_WAITING) {
        LOG_WARN("%zu controller requests waiting: %s dropped", ph->ctl_requests_waiting.size(),
                 m->sip_method ? m->sip_method : "request");
        osip_message_free(m);
        return -1;
    }
    ph->ctl_requests_waiting.push_back(m);
    return 0;
}

void phone_ctl_request_ended(phone *ph, osip_transaction_t *tr)
{
    if (!ph || !tr || ph->ctl_requests_out.erase(tr->transactionid) == 0)
        return;
    while (ph->ctl_requests_out.size() < PHONE_CTL_REQUESTS_OUT &&
           !ph->ctl_requests_waiting.empty()) {
        osip_message_t *m = ph->ctl_requests_waiting.front();
        ph->ctl_requests_waiting.pop_front();
        send_now(ph, m);
    }
}

void phone_ctl_requests_clear(phone *ph)
{
    if (!ph)
        return;
    for (osip_message_t *m : ph->ctl_requests_waiting)
        osip_message_free(m);
    ph->ctl_requests_waiting.clear();
    ph->ctl_requests_out.clear();
}

int alias_message(line *l, const char *text)
{
    if (!l || !text)
        return -1;
    std::string all(text);
    size_t lf = all.find('\n');
    if (lf == std::string::npos) {
        LOG_WARN("MESSAGE text without target line");
        return -1;
    }
    msg_target t;
    if (!select_target(l, all.substr(0, lf), &t))
        return -1;
    // No credentials of the REGISTER go on it: a challenge is answered for
    // this request on its own (see the MESSAGE response handling).
    osip_message_t *m = nullptr;
    if (build_message_msg(&m, t.a, t.c, t.user.c_str(), all.c_str() + lf + 1) < 0) {
        LOG_ERR("MESSAGE not built");
        return -1;
    }
    return start(t.a, m);
}

int alias_notify(line *l, const char *text)
{
    if (!l || !text)
        return -1;
    std::string all(text);
    size_t blank = all.find(' ');
    if (blank == std::string::npos) {
        LOG_WARN("message-status text without id");
        return -1;
    }
    msg_target t;
    if (!select_target(l, all.substr(0, blank), &t))
        return -1;
    std::string body = "Messages-Read: yes\r\nMessage-ID: " + sipmsg_clean(all.substr(blank + 1));
    osip_message_t *m = nullptr;
    if (build_notify_msg2(&m, t.a, t.c, t.user.c_str(), "message-status",
                          "application/simple-message-status", body.c_str()) < 0) {
        LOG_ERR("NOTIFY not built");
        return -1;
    }
    return start(t.a, m);
}
