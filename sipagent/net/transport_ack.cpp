// An ACK for a 2xx that carried this agent's answer or offer: its call side
// (the media that wait for it) is the call module's, reached through the
// hook set with the transaction callbacks.
#include "net/transport_priv.h"

#include "runtime/log.h"

int transport_process_ack(obj *app, osip_message_t *ack)
{
    LOG("transport process ack");
    transport_state st;
    auto fn = g_transport_hooks.call.ack;
    return transport_up_state(app, &st) && st.ph && ack && fn ? fn(st.ph, ack) : 0;
}
