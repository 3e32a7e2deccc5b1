// Ending every call of a line when the agent stops.
#include "line/line_stop.h"

#include "line/call.h"
#include "line/call_ops.h"
#include "line/ct_session.h"
#include "line/line.h"
#include "runtime/log.h"

#include <osip2/osip.h>
#include <osip2/osip_dialog.h>

#include <algorithm>
#include <vector>

namespace {

enum { STOP_UNANSWERED = 480 }; // Temporarily Unavailable: the box goes away

bool answered(const osip_transaction_t *tr)
{
    const osip_message_t *r = tr ? tr->last_response : nullptr;
    return r && r->status_code >= 200 && r->status_code < 300;
}

// Answered either way: our 2xx went out or we acknowledged theirs; a call
// whose INVITE transaction is gone with its dialog standing is too.
bool established(const call *c)
{
    if (c->acked || (c->call_dialog && c->call_dialog->state == DIALOG_CONFIRMED))
        return true;
    if (!c->invite_trans)
        return c->call_dialog != nullptr;
    return c->invite_trans->ctx_type == IST && answered(c->invite_trans);
}

bool outgoing(const call *c) { return c->invite_trans && c->invite_trans->ctx_type == ICT; }

// An incoming call still waiting for our answer gets a final refusal; the
// answer goes through the line's current call, so the call stands there
// for that moment.
void refuse(phone *ph, line *l, call *c)
{
    osip_transaction_t *tr = c->invite_trans;
    if (tr && tr->ctx_type == IST && (tr->state == IST_PRE_PROCEEDING || tr->state == IST_PROCEEDING)) {
        call *current = l->current_call;
        l->current_call = c;
        phone_unanswer(ph, l, STOP_UNANSWERED);
        l->current_call = current;
    }
    call_drop(c);
}

std::vector<call *> calls_of(line *l)
{
    std::vector<call *> calls;
    auto add = [&](call *c) {
        if (c && std::find(calls.begin(), calls.end(), c) == calls.end())
            calls.push_back(c);
    };
    add(l->current_call);
    for (auto *n = l->pending_calls.head; n; n = n->next)
        add(static_cast<call *>(n->item));
    for (auto *n = l->ct_sessions.head; n; n = n->next) {
        auto *s = static_cast<ct_session *>(n->item);
        add(s->first_call);
        add(s->second_call);
    }
    return calls;
}

} // namespace

int line_end_calls(line *l)
{
    if (!l)
        return 0;
    phone *ph = line_phone(l);
    std::vector<call *> calls = calls_of(l);
    for (call *c : calls) {
        if (established(c))
            phone_bye(ph, c);
        else if (outgoing(c))
            phone_cancel(ph, c);
        else
            refuse(ph, l, c);
    }
    if (!calls.empty())
        LOG("line %d: %zu call(s) ended", l->line_id, calls.size());
    return static_cast<int>(calls.size());
}
