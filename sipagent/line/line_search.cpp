// Searches over lines and the number a line shows to its controller in the
// multi-account modes.
#include "line/line_search.h"

#include "line/call.h"
#include "line/line.h"
#include "line/line_states.h"
#include "runtime/globals.h"
#include "sip/alias.h"
#include "sip/contact.h"

#include <osip2/osip_dialog.h>

namespace {

const line *as_line(const void *p) { return static_cast<const line *>(p); }

bool idle(const line *l) { return l->line_state == LS_IDLE || l->line_state == LS_IDLE_IN_HELD; }

int id_and_idle(const void *p, const void *id)
{
    const line *l = as_line(p);
    if (!l || !id)
        return -1;
    return l->line_id == *static_cast<const int *>(id) && idle(l) ? 0 : -1;
}

} // namespace

int line_search_idle(const void *p, const void *)
{
    const line *l = as_line(p);
    if (!l)
        return -1;
    return idle(l) || (l->line_state == LS_DIAL && gi_user_type == 2) ? 0 : -1;
}

int line_search_default_and_idle(const void *l, const void *id) { return id_and_idle(l, id); }

int match_idle_line_by_id(const void *l, const void *id) { return id_and_idle(l, id); }

int line_search_error_idle(const void *p, const void *)
{
    const line *l = as_line(p);
    if (!l)
        return -1;
    return l->line_state == LS_IDLE || l->line_state == LS_IDLE_ERROR ? 0 : -1;
}

int line_search_min_pending(void *p, void *best)
{
    auto *l = static_cast<line *>(p);
    auto **b = static_cast<line **>(best);
    if (!l || !b)
        return 0;
    if (!*b || l->pending_calls.count < (*b)->pending_calls.count)
        *b = l;
    return 0;
}

int line_search_trans_cmp(const void *p, const void *trans)
{
    const line *l = as_line(p);
    if (!l || !trans || !l->current_call)
        return -1;
    return l->current_call->invite_trans == trans ? 0 : -1;
}

int line_search_dialog_uac(const void *p, const void *msg)
{
    const line *l = as_line(p);
    if (!l || !l->current_call)
        return -1;
    return call_dialog_uac_cmp(l->current_call, msg);
}

int get_line_id(line *l)
{
    if (!l)
        return -1;
    if (gi_mul_svr)
        return l->line_alias ? l->line_alias->id - 1 : -1;
    if (gi_mul_num) {
        if (!l->current_call || !l->current_call->call_contact)
            return -1;
        return l->current_call->call_contact->index + 1;
    }
    return -1;
}
