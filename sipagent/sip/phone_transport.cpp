// The phone's side of the SIP transport: the state the transport is given,
// what it hands up (a parsed message goes to its transaction, a new server
// transaction, or is answered without one), and the transaction layer's
// send callback, which says where a message goes.
#include "sip/phone.h"

#include "line/call_ops.h"
#include "net/transport.h"
#include "net/transport_up.h"
#include "runtime/app.h"
#include "runtime/globals.h"
#include "runtime/log.h"
#include "runtime/osip_ext.h"
#include "sip/sipmsg.h"
#include "sip/trans_handlers.h"

#include <cstring>
#include <string>

namespace {

// The app a transaction was made for (its instance, else the layer's
// application context).
obj *trans_app(osip_transaction_t *tr)
{
    if (!tr)
        return nullptr;
    if (auto *a = static_cast<obj *>(osip_transaction_get_your_instance(tr)))
        return a;
    return tr->config ? static_cast<obj *>(osip_get_application_context(static_cast<osip_t *>(tr->config))) : nullptr;
}

// The library builds the ACK of a failure answer without Max-Forwards,
// which every request carries (phones refuse the ACK without it): it takes
// the INVITE's.
void ack_max_forwards(osip_transaction_t *tr, osip_message_t *msg)
{
    osip_header_t *h = nullptr;
    if (!tr || !tr->orig_request || !MSG_IS_ACK(msg) ||
        osip_message_header_get_byname(msg, "max-forwards", 0, &h) >= 0)
        return;
    if (osip_message_header_get_byname(tr->orig_request, "max-forwards", 0, &h) >= 0 && h &&
        h->hvalue)
        osip_message_set_header(msg, "Max-Forwards", h->hvalue);
}

// The share of the cap a new request would hold: in-dialog room only for a
// request of a dialog the agent has (a To tag alone proves nothing) and for
// the CANCEL of an INVITE it holds.
int request_share(phone *ph, osip_message_t *req)
{
    if (MSG_IS_CANCEL(req))
        return osip_ext_invite_of_cancel(ph->osip_ctx, req) ? OSIP_EXT_SHARE_DIALOG
                                                            : OSIP_EXT_SHARE_OTHER;
    if (osip_ext_has_to_tag(req) &&
        (phone_search_call_by_dialog_uas(ph, req) || phone_search_ct_session_by_dialog_uas(ph, req)))
        return OSIP_EXT_SHARE_DIALOG;
    return MSG_IS_INVITE(req) ? OSIP_EXT_SHARE_INVITE : OSIP_EXT_SHARE_OTHER;
}

// Whether a new request may have a server transaction. The cap counts
// transactions still waiting for the agent's answer; new INVITEs and
// requests of a dialog each have an eighth of it (at least one from a cap
// of 2) that the others cannot take, and share the rest with them, so a
// flood of other requests neither blocks calls nor keeps one from ending.
bool server_room(phone *ph, int share)
{
    const int cap = gi_max_server_trans;
    const int reserve = cap >= 16 ? cap / 8 : (cap >= 2 ? 1 : 0);
    const int reserved[OSIP_EXT_SHARES] = {0, reserve, reserve};
    int shared_used = 0;
    for (int s = 0; s < OSIP_EXT_SHARES; ++s) {
        const int held = osip_ext_server_count_share(ph->osip_ctx, s);
        if (s == share && held < reserved[s])
            return true;
        shared_used += held > reserved[s] ? held - reserved[s] : 0;
    }
    return shared_used < cap - 2 * reserve;
}

// Sends an answer made without a transaction where the request's top Via
// says, as a transaction would; the answer is consumed.
void send_stateless(obj *app, osip_message_t *resp)
{
    char *host = nullptr;
    int port = 0;
    osip_response_get_destination(resp, &host, &port);
    if (host)
        phone_send_message(app, nullptr, resp, host, port);
    osip_free(host);
    osip_message_free(resp);
}

// Refuses a request without a transaction: 503, once per copy received.
void refuse_busy(obj *app, phone *ph, osip_message_t *req)
{
    if (MSG_IS_ACK(req))
        return;
    osip_message_t *resp = nullptr;
    if (build_response_msg(&resp, req, ph, 503) < 0 || !resp)
        return;
    osip_free(resp->reason_phrase);
    resp->reason_phrase = osip_strdup("Service Unavailable");
    if (resp->to && !osip_ext_has_to_tag(resp))
        sipmsg_add_tag(resp->to, sipmsg_random_token());
    osip_message_force_update(resp);
    send_stateless(app, resp);
}

void to_transaction(obj *app, phone *ph, osip_event_t *evt)
{
    if (osip_ext_find_and_add_event(ph->osip_ctx, evt) == 0)
        return;
    LOG_MSG("no transaction found! type = %d", evt->type);
    if (EVT_IS_INCOMINGREQ(evt)) {
        // What needs no memory of its answer is answered at once, even when
        // the transactions are full.
        if (osip_message_t *resp = options_stateless_answer(ph, evt->sip)) {
            send_stateless(app, resp);
            osip_event_free(evt);
            return;
        }
        const int share = request_share(ph, evt->sip);
        if (!server_room(ph, share)) {
            LOG_WARN("server transactions full (%d): 503", gi_max_server_trans);
            refuse_busy(app, ph, evt->sip);
            osip_event_free(evt);
            return;
        }
        LOG_MSG("new transaction!");
        osip_transaction_t *tr = osip_create_transaction(ph->osip_ctx, evt);
        if (tr) {
            osip_ext_on_transaction_created(tr);
            osip_ext_set_share(tr, share);
            osip_transaction_set_your_instance(tr, app);
            // An answer to an OPTIONS outside a dialog is the same for every
            // copy: nothing to keep once it is sent.
            if (MSG_IS_OPTIONS(evt->sip) && !osip_ext_has_to_tag(evt->sip))
                osip_ext_end_when_answered(tr);
            osip_transaction_add_event(tr, evt);
            return;
        }
    }
    osip_event_free(evt);
}

} // namespace

bool transport_up_state(obj *o, transport_state *st)
{
    // An object of the phone's tree, or the app above it.
    phone *ph = o ? phone_find_parent(o) : nullptr;
    if (!ph && o)
        ph = app_phone(o);
    if (!ph || !st)
        return false;
    *st = transport_state{};
    st->ph = ph;
    st->owner = &ph->hdr;
    st->app = ph->hdr.parent;
    st->sock = ph->sock;
    st->relay_conn = ph->relay_conn;
    st->resend_list = &ph->resend_list;
    st->rerecv_list = &ph->rerecv_list;
    st->keepalive_time = &ph->keepalive_time;
    if (app *a = app_of(o)) {
        st->sockets = &a->sockets;
        st->timers = &a->timers;
        st->res = &a->resolver;
    }
    return true;
}

void transport_up_deliver(obj *app, osip_event_t *evt)
{
    phone *ph = app_phone(app);
    if (!ph || !evt) {
        osip_event_free(evt);
        return;
    }
    to_transaction(app, ph, evt);
}

int phone_send_message(obj *app, osip_transaction_t *tr, osip_message_t *msg, const char *host,
                       int port)
{
    if (!msg)
        return -1;
    ack_max_forwards(tr, msg);
    std::string dest = host ? host : "";
    int dport = port;
    if (sipmsg_get_destination(msg, &dest, &dport) < 0 || dest.empty()) {
        LOG_ERR("get destination error!");
        return -1;
    }
    if (dport <= 0)
        dport = PHONE_DEFAULT_PORT;
    return transport_send_message(app, tr, msg, dest.c_str(), dport);
}

int send_msg(osip_transaction_t *tr, osip_message_t *msg, char *host, int port, int out_socket)
{
    (void)out_socket;
    return phone_send_message(trans_app(tr), tr, msg, host, port);
}

