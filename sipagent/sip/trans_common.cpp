// Helpers of the transaction callbacks: finding the phone, answering a
// request, queueing a transaction for release.
#include "sip/trans_handlers.h"

#include "runtime/app.h"
#include "runtime/log.h"
#include "runtime/osip_ext.h"
#include "sip/phone.h"
#include "sip/sipmsg.h"

phone *trans_phone(osip_transaction_t *tr)
{
    if (!tr)
        return nullptr;
    auto *app = static_cast<obj *>(osip_transaction_get_your_instance(tr));
    if (!app && tr->config)
        app = static_cast<obj *>(osip_get_application_context(static_cast<osip_t *>(tr->config)));
    return app_phone(app);
}

int trans_respond(osip_transaction_t *tr, osip_message_t *resp)
{
    if (!tr || !resp) {
        osip_message_free(resp);
        return -1;
    }
    osip_event_t *evt = osip_new_outgoing_sipmessage(resp);
    if (!evt) {
        LOG_ERR("new outgoing event error!");
        osip_message_free(resp);
        return -1;
    }
    evt->transactionid = tr->transactionid;
    osip_transaction_add_event(tr, evt);
    return 0;
}

osip_message_t *trans_build_answer(phone *ph, osip_message_t *req, int code,
                                   void (*extra)(osip_message_t *resp, void *arg), void *arg)
{
    osip_message_t *resp = nullptr;
    if (!ph || !req || build_response_msg(&resp, req, ph, code) < 0)
        return nullptr;
    if (resp->to)
        sipmsg_add_tag(resp->to, sipmsg_random_token());
    if (extra)
        extra(resp, arg);
    osip_message_force_update(resp);
    return resp;
}

int trans_answer(osip_transaction_t *tr, osip_message_t *req, int code,
                 void (*extra)(osip_message_t *resp, void *arg), void *arg)
{
    osip_message_t *resp = trans_build_answer(trans_phone(tr), req, code, extra, arg);
    return resp ? trans_respond(tr, resp) : -1;
}

void trans_drop(osip_transaction_t *tr)
{
    if (phone *ph = trans_phone(tr))
        phone_trans_free_later(ph, tr);
}
