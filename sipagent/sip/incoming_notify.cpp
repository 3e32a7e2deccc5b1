// NOTIFY received: message summaries of the account's subscription (and
// the "refer" progress of transfers, handed to the transfer side).
#include "sip/incoming.h"

#include "line/call.h"
#include "line/call_ops.h"
#include "line/ct_session.h"
#include "line/line.h"
#include "line/line_tell.h"
#include "runtime/globals.h"
#include "runtime/log.h"
#include "runtime/osip_ext.h"
#include "sip/alias.h"
#include "sip/contact.h"
#include "sip/group.h"
#include "sip/phone.h"
#include "sip/register.h"
#include "sip/register_report.h"
#include "sip/sipmsg.h"
#include "sip/trans_handlers.h"

#include <osip2/osip.h>

#include <cctype>
#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <strings.h>

namespace {

std::string trim(std::string s)
{
    size_t b = s.find_first_not_of(" \t");
    size_t e = s.find_last_not_of(" \t\r");
    return b == std::string::npos ? std::string() : s.substr(b, e - b + 1);
}

bool starts_nocase(const std::string &line, const char *word)
{
    return strncasecmp(line.c_str(), word, strlen(word)) == 0;
}

std::string tag_of(const osip_from_t *f)
{
    osip_uri_param_t *tag = nullptr;
    if (f && osip_ext_get_tag(const_cast<osip_from_t *>(f), &tag) == 0 && tag && tag->gvalue)
        return tag->gvalue;
    return std::string();
}

// Inside the account's message-summary subscription: our Call-ID, our
// tag in the To and, once known, the server's tag in the From.
bool in_subscription(const alias *a, const osip_message_t *msg)
{
    auto *ct = static_cast<contact *>(klist_first(const_cast<klist *>(&a->contacts)));
    if (!ct || a->sub_local_tag.empty() || !msg->call_id || !msg->call_id->number)
        return false;
    if (ct->callid_number != msg->call_id->number || tag_of(msg->to) != a->sub_local_tag)
        return false;
    return a->sub_remote_tag.empty() || tag_of(msg->from) == a->sub_remote_tag;
}

void add_date(osip_message_t *resp, void *)
{
    osip_message_set_date(resp, sipmsg_date(time(nullptr)).c_str());
}

} // namespace

int get_header_byname(const osip_message_t *req, const char *name)
{
    osip_header_t *h = nullptr;
    if (!req || !name ||
        osip_message_header_get_byname(const_cast<osip_message_t *>(req), name, 0, &h) < 0 ||
        !h || !h->hvalue)
        return -1;
    std::string v = trim(std::string(h->hvalue).substr(0, strcspn(h->hvalue, ";")));
    if (strcasecmp(v.c_str(), "refer") == 0)
        return 1;
    if (strcasecmp(v.c_str(), "message-summary") == 0)
        return 2;
    return -1;
}

std::string mwi_report(const char *body, int mwi_enabled, int account_number)
{
    int count = -1;   // unknown
    int waiting = -1; // unknown
    std::string text = body ? body : "";
    size_t pos = 0;
    while (pos <= text.size()) {
        size_t lf = text.find('\n', pos);
        std::string line = text.substr(pos, lf == std::string::npos ? std::string::npos : lf - pos);
        pos = lf == std::string::npos ? text.size() + 1 : lf + 1;
        line = trim(line);
        size_t colon = line.find(':');
        if (colon == std::string::npos)
            continue;
        std::string value = trim(line.substr(colon + 1));
        if (starts_nocase(line, "Voice-Message") || starts_nocase(line, "Voicemail")) {
            if (!value.empty() && isdigit(static_cast<unsigned char>(value[0])))
                count = static_cast<int>(std::min(strtol(value.c_str(), nullptr, 10), 9999L));
        } else if (starts_nocase(line, "Messages-Waiting")) {
            waiting = starts_nocase(value, "yes") ? 1 : 0;
        }
    }
    std::string report;
    if (waiting == 1 && count < 0)
        report = "MWI1";
    else if (count == 0 || (waiting == 0 && count < 0))
        report = "MWI";
    else if (count > 0 && mwi_enabled)
        report = "MWI" + std::to_string(count);
    else
        return std::string();
    if (account_number >= 0)
        report = "LINE" + std::to_string(account_number) + " " + report;
    return report;
}

void process_notify_for_message_summary(osip_transaction_t *tr, osip_message_t *msg)
{
    phone *ph = trans_phone(tr);
    const char *user = msg->req_uri ? msg->req_uri->username : nullptr;
    group *g = ph ? phone_group_by_user(ph, user) : nullptr;
    auto *a = g ? static_cast<alias *>(klist_search(&g->aliases, user)) : nullptr;
    // Only the account's own subscription, or its server, is believed.
    if (!a || (!in_subscription(a, msg) && !request_from_account_server(ph, a, msg))) {
        LOG_WARN("message summary from outside the subscription, refused");
        trans_answer(tr, msg, 481);
        return;
    }
    trans_answer(tr, msg, 200, add_date);
    osip_body_t *body = nullptr;
    if (osip_message_get_body(msg, 0, &body) < 0 || !body || !body->body) {
        LOG("message summary without body");
        return;
    }
    auto *first = static_cast<line *>(klist_first(&g->lines));
    if (!line_tell_mwi_wanted() || !first)
        return;
    std::string report = mwi_report(body->body, ph->mwi, gi_mul_svr ? a->id - 1 : -1);
    if (!report.empty())
        reg_line_send(first, report.c_str());
}

int sipfrag_status(const char *body, size_t len)
{
    if (!body)
        return -1;
    std::string text(body, strnlen(body, len));
    size_t b = text.find_first_not_of(" \t\r\n");
    if (b == std::string::npos || strncasecmp(text.c_str() + b, "SIP/2.0", 7) != 0)
        return -1;
    size_t p = b + 7;
    if (p >= text.size() || (text[p] != ' ' && text[p] != '\t'))
        return -1;
    while (p < text.size() && (text[p] == ' ' || text[p] == '\t'))
        ++p;
    int code = 0;
    int digits = 0;
    for (; p < text.size() && isdigit(static_cast<unsigned char>(text[p])) && digits < 4; ++p, ++digits)
        code = code * 10 + (text[p] - '0');
    if (digits != 3 || code < 100)
        return -1;
    return code;
}

int subscription_expires(const osip_message_t *msg)
{
    osip_header_t *h = nullptr;
    if (!msg || osip_message_header_get_byname(const_cast<osip_message_t *>(msg),
                                               "subscription-state", 0, &h) < 0 ||
        !h || !h->hvalue)
        return -1;
    std::string v = h->hvalue;
    for (size_t semi = v.find(';'); semi != std::string::npos; semi = v.find(';', semi + 1)) {
        std::string param = trim(v.substr(semi + 1, v.find(';', semi + 1) - semi - 1));
        if (!starts_nocase(param, "expires"))
            continue;
        size_t eq = param.find('=');
        std::string num = eq == std::string::npos ? std::string() : trim(param.substr(eq + 1));
        if (num.empty() || !isdigit(static_cast<unsigned char>(num[0])))
            return -1;
        errno = 0;
        long s = strtol(num.c_str(), nullptr, 10);
        return errno == 0 && s <= INT_MAX ? static_cast<int>(s) : INT_MAX;
    }
    return -1;
}

namespace {

// The status of the sipfrag a refer NOTIFY carries, or -1 (logged).
int refer_notify_status(osip_message_t *msg)
{
    osip_body_t *body = nullptr;
    if (osip_message_get_body(msg, 0, &body) < 0 || !body || !body->body) {
        LOG("refer NOTIFY without body");
        return -1;
    }
    int code = sipfrag_status(body->body, body->length);
    if (code < 0)
        LOG("refer NOTIFY without a status line");
    return code;
}

// A success NOTIFY for a call whose transfer we gave up as failed: the
// transfer happened after all, so the call ends (BYE to the transferred
// party) and the line lets it go as after her BYE.
void late_transfer_success(phone *ph, osip_message_t *msg)
{
    call *c = phone_search_call_by_dialog_uas(ph, msg);
    if (!c || !c->transfer_given_up || refer_notify_status(msg) / 100 != 2) {
        LOG("refer NOTIFY without a transfer of ours");
        return;
    }
    LOG("transfer given up as failed succeeded after all: the call ends");
    trans_end_far_call(ph, nullptr, msg);
}

} // namespace

void refer_notify_process(osip_transaction_t *tr, osip_message_t *msg)
{
    phone *ph = trans_phone(tr);
    if (!ph)
        return;
    ct_session *s = phone_search_ct_session_by_dialog_uas(ph, msg);
    if (!s || s->transferee || !s->first_call || call_dialog_uas_cmp(s->first_call, msg) != 0) {
        late_transfer_success(ph, msg);
        return;
    }
    // Every NOTIFY of the subscription shows the transfer at work.
    ct_session_notified(s, subscription_expires(msg));
    int code = refer_notify_status(msg);
    if (code < 0)
        return;
    // A final status tells the outcome: success, or any failure at all.
    if (code >= 200 && code < 300)
        ct_session_proc_event(s, CTE_NOTIFY_SUCCESS);
    else if (code >= 300)
        ct_session_proc_event(s, CTE_NOTIFY_FAILED);
}

void nist_notify_received(int, osip_transaction_t *tr, osip_message_t *msg)
{
    switch (get_header_byname(msg, "event")) {
    case 2:
        process_notify_for_message_summary(tr, msg);
        break;
    case 1:
        trans_answer(tr, msg, 200);
        refer_notify_process(tr, msg);
        break;
    default:
        // Not left to wait for ever in the transaction layer.
        trans_answer(tr, msg, 489);
        break;
    }
}
