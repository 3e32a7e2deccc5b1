// Requests inside a call's dialog: CANCEL of an incoming call, BYE from the
// far end, and INFO with DTMF or call-waiting indications.
#include "sip/trans_handlers.h"

#include "line/call.h"
#include "line/call_ops.h"
#include "line/ct_session.h"
#include "line/line.h"
#include "line/line_engine.h"
#include "line/line_search.h"
#include "line/line_tell.h"
#include "runtime/globals.h"
#include "runtime/log.h"
#include "sip/alias.h"
#include "sip/group.h"
#include "sip/incoming_invite.h"
#include "sip/phone.h"
#include "sip/sipmsg.h"

#include <osip2/osip.h>
#include <osip2/osip_dialog.h>
#include <osipparser2/osip_parser.h>

#include <cstring>
#include <strings.h>

namespace {

int answer_in_dialog(phone *ph, osip_transaction_t *tr, call *c, osip_message_t *req, int code)
{
    line *l = call_line(c);
    osip_message_t *resp = call_build_response(ph, c, req, code, l ? l->line_alias : nullptr,
                                               l ? group_find_parent(l) : nullptr);
    return resp ? trans_respond(tr, resp) : -1;
}

// The INVITE of an incoming call got its final answer already.
bool invite_finished(const call *c)
{
    const osip_transaction_t *tr = c->invite_trans;
    if (!tr)
        return true; // the transaction ended: it was answered
    return tr->state == IST_COMPLETED || tr->state == IST_CONFIRMED || tr->state == IST_TERMINATED;
}

} // namespace

void nist_cancel_received(int, osip_transaction_t *tr, osip_message_t *msg)
{
    phone *ph = trans_phone(tr);
    if (!ph || !msg)
        return;
    call *c = phone_search_call_by_dialog_uas(ph, msg);
    if (!c) {
        trans_answer(tr, msg, 481);
        return;
    }
    answer_in_dialog(ph, tr, c, msg, 200);
    if (invite_finished(c)) {
        // RFC 3261 9.2: after the final response a CANCEL changes nothing.
        LOG("CANCEL after the final response: no effect");
        return;
    }
    if (osip_message_t *inv = c->invite_trans->orig_request)
        answer_in_dialog(ph, c->invite_trans, c, inv, 487);
    line *l = call_line(c);
    if (!l)
        return;
    const uint32_t serial = c->serial;
    if (l->current_call == c) {
        line_proc_event(l, LNE_CALL_END);
        if (l->current_call && l->current_call->serial == serial)
            call_drop(l->current_call);
        return;
    }
    line_tell_waiting_call_cancelled(ph, l, c, msg);
    call_drop(c);
    line_proc_event(l, LNE_REFRESH);
}

bool trans_end_far_call(phone *ph, osip_transaction_t *tr, osip_message_t *msg)
{
    auto settle = [&](call *c) {
        if (tr)
            answer_in_dialog(ph, tr, c, msg, 200);
        else
            phone_send_bye(ph, c);
    };
    if (ct_session *s = phone_search_ct_session_by_dialog_uas(ph, msg)) {
        call *first = s->first_call;
        bool on_first = first && call_dialog_uas_cmp(first, msg) == 0;
        settle(on_first ? first : s->second_call);
        if (on_first) {
            const uint32_t serial = first->serial;
            ct_session_proc_event(s, CTE_FIRST_CALL_END);
            if (s->first_call && s->first_call->serial == serial)
                call_drop(s->first_call);
        } else {
            ct_session_proc_event(s, CTE_SECOND_CALL_END);
        }
        return true;
    }
    call *c = phone_search_call_by_dialog_uas(ph, msg);
    if (!c)
        return false;
    settle(c);
    line *l = call_line(c);
    if (!l)
        return true;
    if (l->current_call == c) {
        line_proc_event(l, LNE_CALL_END);
        return true;
    }
    if (l->line_state != LS_HOLDING) {
        call_drop(c);
        line_proc_event(l, LNE_REFRESH);
        return true;
    }
    // Held while the line shows HOLDING: its handler ends this very call.
    c->remote_ended = 1;
    const uint32_t serial = c->serial;
    if (line_proc_event(l, LNE_REFRESH) == 0)
        return true;
    for (klist_node *n = l->pending_calls.head; n; n = n->next) {
        auto *left = static_cast<call *>(n->item);
        if (left->serial == serial) {
            call_drop(left);
            line_proc_event(l, LNE_REFRESH);
            return true;
        }
    }
    return true;
}

void nist_bye_received(int, osip_transaction_t *tr, osip_message_t *msg)
{
    phone *ph = trans_phone(tr);
    if (!ph || !msg)
        return;
    if (!trans_end_far_call(ph, tr, msg))
        trans_answer(tr, msg, gi_pmode == 1 ? 200 : 481);
}

void ist_ack_missing(phone *ph, osip_message_t *ok)
{
    if (!ph || !ok)
        return;
    LOG_WARN("no ACK for the 200 (Call-ID %s)",
             ok->call_id && ok->call_id->number ? ok->call_id->number : "?");
    if (trans_end_far_call(ph, nullptr, ok))
        LOG("its call was ended with BYE");
    else
        LOG("its call is gone already");
}

// ---- INFO ---------------------------------------------------------------------

namespace {

int g_dtmf_counter = 0;

// The first line of an INFO body that says something: DTMF, a caller
// waiting, or the end of the call-waiting tone.
void parse_sip_body(const char *body, size_t len, line *l)
{
    std::string text(body, len);
    size_t pos = 0;
    while (pos < text.size()) {
        size_t end = text.find_first_of("\r\n", pos);
        std::string ln = text.substr(pos, end == std::string::npos ? std::string::npos : end - pos);
        pos = end == std::string::npos ? text.size() : end + 1;
        while (pos < text.size() && (text[pos] == '\n' || text[pos] == ' ' || text[pos] == '\t'))
            ++pos;
        size_t b = ln.find_first_not_of(" \t");
        if (b == std::string::npos)
            continue;
        ln.erase(0, b);
        auto value_after = [&](char sep) {
            size_t s = ln.find(sep);
            if (s == std::string::npos)
                return std::string();
            size_t v = ln.find_first_not_of(" \t", s + 1);
            return v == std::string::npos ? std::string() : ln.substr(v);
        };
        if (strncasecmp(ln.c_str(), "signal", 6) == 0) {
            line_tell_dtmf_signal(l, value_after('=').c_str());
            return;
        }
        if (strncmp(ln.c_str(), "calling-number", 14) == 0) {
            line_tell_calling_number(l, value_after(':').c_str());
            return;
        }
        if (strncmp(ln.c_str(), "stop CallWaitingTone", 20) == 0) {
            line_tell_calling_number_gone(l);
            return;
        }
    }
}

// The digit of an RFC 2833 payload's event byte (0-9, 10 '*', 11 '#').
char event_digit(unsigned char ev)
{
    if (ev <= 9)
        return static_cast<char>('0' + ev);
    return ev == 10 ? '*' : ev == 11 ? '#' : 0;
}

} // namespace

void nist_info_received(int, osip_transaction_t *tr, osip_message_t *msg)
{
    phone *ph = trans_phone(tr);
    if (!ph || !msg)
        return;
    call *c = phone_search_call_by_dialog_uas(ph, msg);
    line *l = call_line(c);
    if (!c || !l) {
        trans_answer(tr, msg, 481);
        return;
    }
    osip_body_t *body = nullptr;
    bool has_body = osip_message_get_body(msg, 0, &body) >= 0 && body && body->body &&
                    body->length > 0;
    osip_content_type_t *ct = osip_message_get_content_type(msg);
    bool telephone_event = ct && ct->type && ct->subtype && strcasecmp(ct->type, "audio") == 0 &&
                           strncasecmp(ct->subtype, "telephone-event", 15) == 0;
    if (telephone_event) {
        char digit = has_body ? event_digit(static_cast<unsigned char>(body->body[0])) : 0;
        if (digit) {
            line_tell_dtmf_digit(l, digit);
        } else if (!has_body) {
            line_tell_dtmf_count(l, g_dtmf_counter);
            g_dtmf_counter = (g_dtmf_counter + 1) % 10;
        }
    } else if (has_body) {
        parse_sip_body(body->body, body->length, l);
    }
    answer_in_dialog(ph, tr, c, msg, 200);
}
