// A REFER in the dialog of the line's current call: the far end asks us to
// call a third party (we are the transferee).
#include "sip/incoming_invite.h"

#include "line/call.h"
#include "line/call_ops.h"
#include "line/ct_session.h"
#include "line/line.h"
#include "runtime/log.h"
#include "sip/phone.h"
#include "sip/trans_handlers.h"

#include <osip2/osip.h>
#include <osipparser2/osip_parser.h>

namespace {

void no_body(osip_message_t *resp, void *)
{
    osip_message_set_content_length(resp, "0");
}

} // namespace

int refer_process(osip_transaction_t *tr, osip_message_t *msg)
{
    phone *ph = trans_phone(tr);
    if (ph && phone_search_ct_session_by_dialog_uas(ph, msg)) {
        LOG("REFER on a call that is being transferred already");
        return -1;
    }
    call *c = ph ? phone_search_call_by_dialog_uas(ph, msg) : nullptr;
    line *l = call_line(c);
    if (!c || !l || l->current_call != c) {
        LOG("REFER outside the current call");
        return -1;
    }
    osip_header_t *h = nullptr;
    if (osip_message_header_get_byname(msg, "refer-to", 0, &h) < 0 || !h || !h->hvalue) {
        LOG("REFER without Refer-To");
        return -1;
    }
    int rc = phone_transfer_invite(ph, l, h->hvalue);
    if (rc == PHONE_FORBIDDEN) {
        trans_answer(tr, msg, 403, no_body);
        return 0;
    }
    if (rc < 0)
        return -1;
    trans_answer(tr, msg, 202, no_body);
    // RFC 3515 2.4.4: the implicit subscription starts with a NOTIFY at once.
    if (ct_session *s = phone_search_ct_session_by_call(ph, c))
        ct_session_notify(s, "active;expires=60", "SIP/2.0 100 Trying\r\n");
    return 0;
}
