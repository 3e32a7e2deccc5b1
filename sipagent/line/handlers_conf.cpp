// The local three-way conference: the media gateway mixes the current call
// and the held one; the line keeps one as its current call and the other at
// the head of its pending list until the user or a party leaves.
#include "line/handlers_hold.h"
#include "line/handlers_priv.h"

#include "line/call.h"
#include "line/call_ops.h"
#include "line/line.h"
#include "line/line_search.h"
#include "link/ui.h"
#include "link/ui_build.h"
#include "link/ui_dialect.h"
#include "media/media_channel.h"
#include "runtime/log.h"

#include <osip2/osip_dialog.h>

namespace {

// User part of the remote URI of the call's dialog ("" without).
std::string remote_user_of(const call *c)
{
    const osip_dialog_t *d = c ? c->call_dialog : nullptr;
    if (!d || !d->remote_uri || !d->remote_uri->url || !d->remote_uri->url->username)
        return std::string();
    return d->remote_uri->url->username;
}

// The record of c ended at its end_time.
ui_record ended_record(const call *c)
{
    return {call_direction(c), c->start_time, static_cast<long>(c->end_time - c->start_time)};
}

// The call record of c as it ends now (c need not be the current call).
void record_ended(line *l, call *c)
{
    c->end_time = time(nullptr);
    call *prev = l->current_call;
    l->current_call = c;
    ui_dialect_get().call_record(l, ended_record(c));
    l->current_call = prev;
}

// The conference head of the pending list, or null.
call *conf_partner(line *l)
{
    auto *head = static_cast<call *>(klist_first(&l->pending_calls));
    return head && head->hold_state == CALL_CONF ? head : nullptr;
}

// One party is left: an ordinary call again.
void report_one_left(line *l)
{
    call *c = l->current_call;
    line_ui_printf(l, "callstate %s,,%ld", remote_user_of(c).c_str(), call_seconds(c));
}

} // namespace

int on_connected_lue_local_conf(line *l)
{
    HANDLER_TRACE(l);
    call *cur = l->current_call;
    auto *other = static_cast<call *>(klist_first(&l->pending_calls));
    if (!cur || cur->hold_state == CALL_CONF || !other || other->hold_state == CALL_WAITING)
        return -1;
    std::string a = remote_user_of(cur);
    std::string b = remote_user_of(other);
    phone *ph = line_phone(l);
    if (phone_enable_media_conf(ph, cur) < 0) {
        // Whatever part of the switch was made, the call is heard alone again.
        phone_enable_media(ph, cur);
        return -1;
    }
    // The held party's re-INVITE resumes it into the conference.
    klist_unlink(&l->pending_calls, other);
    l->current_call = other;
    int rc = phone_reinvite(ph, l, REINVITE_CONF);
    l->current_call = cur;
    line_put_pending_front(l, other);
    if (rc < 0) {
        LOG_ERR("conference re-INVITE failed");
        // Undone: the current call is heard alone again, the held one
        // stays off.
        phone_enable_media(ph, cur);
        phone_disable_media(ph, other);
        return -1;
    }
    cur->hold_state = CALL_CONF;
    other->hold_state = CALL_CONF;
    line_ui_printf(l, "CONF(%s,%s)", a.c_str(), b.c_str());
    return 0;
}

int on_local_conf_lue_hook_off(line *l)
{
    HANDLER_TRACE(l);
    phone *ph = line_phone(l);
    if (call *c = l->current_call) {
        record_ended(l, c);
        phone_bye(ph, c);
    }
    if (call *other = conf_partner(l)) {
        klist_unlink(&l->pending_calls, other);
        l->current_call = other;
        other->end_time = time(nullptr);
        ui_dialect_get().hung_up(l, ended_record(other));
        phone_bye(ph, other);
    } else {
        ui_dialect_get().hung_up_alone(l);
    }
    l->transfer_mode = TRANSFER_NONE;
    return 0;
}

int on_local_conf_lne_call_end(line *l)
{
    HANDLER_TRACE(l);
    call *other = conf_partner(l);
    if (!other || !l->current_call) {
        LOG_ERR("something very wrong!");
        return -1;
    }
    klist_unlink(&l->pending_calls, other);
    call *ended = l->current_call;
    record_ended(l, ended);
    call_drop(ended);
    other->hold_state = CALL_NORMAL;
    l->current_call = other;
    report_one_left(l);
    return 0;
}

int on_local_conf_lne_refresh(line *l)
{
    HANDLER_TRACE(l);
    if (conf_partner(l) || !l->current_call)
        return -1;
    l->current_call->hold_state = CALL_NORMAL;
    report_one_left(l);
    return 0;
}

int on_local_conf_lne_reinvite_fail(line *l)
{
    HANDLER_TRACE(l);
    call *other = conf_partner(l);
    call *cur = l->current_call;
    if (!other || !cur)
        return -1;
    phone *ph = line_phone(l);
    phone_enable_media(ph, cur);
    phone_disable_media(ph, other);
    cur->hold_state = CALL_NORMAL;
    other->hold_state = CALL_HELD;
    report_one_left(l);
    line_show_pending_call(l);
    return 0;
}
