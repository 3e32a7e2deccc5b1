// The phone record: its transaction layer with the callbacks wired in one
// place, and the queue of finished transactions.
#include "sip/phone.h"

#include "net/transport.h"
#include "runtime/log.h"
#include "runtime/osip_ext.h"
#include "runtime/record_cmp.h"
#include "sip/group.h"
#include "sip/nict.h"
#include "sip/trans_handlers.h"

#include <cctype>
#include <new>

int phone_init(phone *ph, obj *app)
{
    if (!ph)
        return -1;
    *ph = phone{};
    obj_init(&ph->hdr, "phone", app, OBJ_INIT, phone_destroy);
    ph->keepalive_time = time(nullptr);
    klist_init(&ph->trans_to_free, KLIST_UNORDERED, nullptr, record_cmp);
    klist_init(&ph->groups, KLIST_UNORDERED, group_destroy, group_cmp);
    transport_lists_init(&ph->resend_list, &ph->rerecv_list);
    if (osip_init(&ph->osip_ctx) != 0) {
        ph->osip_ctx = nullptr;
        LOG_ERR("osip init error!");
        return -1;
    }
    osip_set_application_context(ph->osip_ctx, app);
    return phone_set_callback(ph);
}

int phone_set_callback(phone *ph)
{
    if (!ph || !ph->osip_ctx)
        return -1;
    osip_t *o = ph->osip_ctx;
    osip_set_cb_send_message(o, send_msg);

    osip_set_kill_transaction_callback(o, OSIP_ICT_KILL_TRANSACTION, kill_transaction);
    osip_set_kill_transaction_callback(o, OSIP_IST_KILL_TRANSACTION, kill_transaction);
    osip_set_kill_transaction_callback(o, OSIP_NICT_KILL_TRANSACTION, kill_transaction);
    osip_set_kill_transaction_callback(o, OSIP_NIST_KILL_TRANSACTION, kill_transaction);

    struct {
        int type;
        osip_message_cb_t cb;
    } const table[] = {
        {OSIP_NICT_STATUS_2XX_RECEIVED, nict_status_2xx_received},
        {OSIP_NICT_STATUS_4XX_RECEIVED, nict_status_4xx_received},
        {OSIP_NICT_STATUS_5XX_RECEIVED, nict_status_err_received},
        {OSIP_NICT_STATUS_6XX_RECEIVED, nict_status_err_received},
        {OSIP_ICT_STATUS_1XX_RECEIVED, ict_status_1xx_received},
        {OSIP_ICT_STATUS_2XX_RECEIVED, ict_status_2xx_received},
        {OSIP_ICT_STATUS_3XX_RECEIVED, ict_status_3xx_received},
        {OSIP_ICT_STATUS_4XX_RECEIVED, ict_status_4xx_received},
        {OSIP_ICT_STATUS_5XX_RECEIVED, ict_status_err_received},
        {OSIP_ICT_STATUS_6XX_RECEIVED, ict_status_err_received},
        {OSIP_IST_INVITE_RECEIVED, ist_invite_received},
        {OSIP_NIST_CANCEL_RECEIVED, nist_cancel_received},
        {OSIP_NIST_BYE_RECEIVED, nist_bye_received},
        {OSIP_NIST_OPTIONS_RECEIVED, nist_options_received},
        {OSIP_NIST_NOTIFY_RECEIVED, nist_notify_received},
        {OSIP_NIST_INFO_RECEIVED, nist_info_received},
        {OSIP_NIST_UNKNOWN_REQUEST_RECEIVED, nist_unknown_request_received},
        {OSIP_NIST_REGISTER_RECEIVED, nist_register_received},
        {OSIP_NIST_SUBSCRIBE_RECEIVED, nist_subscribe_received},
    };
    for (const auto &e : table)
        osip_set_message_callback(o, e.type, e.cb);
    phone_set_hooks(ph);
    return 0;
}

int phone_trans_free_later(phone *ph, osip_transaction_t *tr)
{
    if (!ph || !tr)
        return -1;
    // Nothing of the object graph may point to it once it waits here.
    phone_trans_forget(ph, tr);
    if (klist_search(&ph->trans_to_free, tr))
        return 0;
    return klist_push_back(&ph->trans_to_free, tr);
}

int phone_trans_remove(phone *ph)
{
    if (!ph)
        return -1;
    auto *tr = static_cast<osip_transaction_t *>(klist_pop(&ph->trans_to_free));
    if (!tr)
        return 0;
    // Removes it from the transaction layer, then frees it.
    phone_ctl_request_ended(ph, tr);
    osip_transaction_free(tr);
    return 1;
}

void phone_keepalive(phone *ph)
{
    if (ph)
        ph->keepalive_time = time(nullptr);
}

phone *phone_create(obj *app)
{
    auto *ph = new (std::nothrow) phone;
    if (!ph)
        return nullptr;
    if (phone_init(ph, app) < 0) {
        phone_destroy(ph);
        delete ph;
        return nullptr;
    }
    ph->hdr.alloc = OBJ_CREATE;
    return ph;
}

void phone_destroy(void *p)
{
    auto *ph = static_cast<phone *>(p);
    if (!ph)
        return;
    klist_destroy(&ph->groups);
    klist_destroy(&ph->resend_list);
    klist_destroy(&ph->rerecv_list);
    phone_ctl_requests_clear(ph);
    while (phone_trans_remove(ph) > 0) {
    }
    klist_destroy(&ph->trans_to_free);
    if (ph->osip_ctx) {
        osip_ext_free_all(ph->osip_ctx);
        osip_release(ph->osip_ctx);
        ph->osip_ctx = nullptr;
    }
    obj_free(ph);
}

void agent_toupper(char *text)
{
    if (!text)
        return;
    for (; *text; ++text)
        *text = static_cast<char>(toupper(static_cast<unsigned char>(*text)));
}

void agent_toupper(std::string &text)
{
    for (auto &ch : text)
        ch = static_cast<char>(toupper(static_cast<unsigned char>(ch)));
}
