// What the SIP transport needs from the layer above it. Declared here and
// provided by the SIP layer (sip/phone_transport.cpp, the STUN answer in
// sip/phone_stun.cpp): the state the transport is given for its work, and
// the calls that hand what it received up. The transport never looks into
// that layer's records.
#pragma once

#include <ctime>

struct obj;
struct klist;
struct ktimer;
struct phone;
struct relay;
struct resolver;
typedef struct osip_event osip_event_t;

// The SIP socket's state as the transport is given it.
struct transport_state {
    phone *ph = nullptr;          // handed back in the call hooks (opaque here)
    obj *owner = nullptr;         // parent of the resend entries
    obj *app = nullptr;           // what the cache entries send through
    int sock = -1;                // the SIP socket
    relay *relay_conn = nullptr;  // the relay tunnel, when one carries the socket
    klist *resend_list = nullptr; // responses repeated until ACK or CANCEL
    klist *rerecv_list = nullptr; // answered INVITEs and sent ACKs
    time_t *keepalive_time = nullptr; // last activity of the socket, stamped here
    klist *sockets = nullptr;     // the socket list the SIP socket is in
    ktimer *timers = nullptr;     // the timer list (resend timers)
    resolver *res = nullptr;      // names of hosts to send to
};

// The state of the transport of the app that o belongs to (any object of
// it; may be null); false, st untouched, when there is none.
bool transport_up_state(obj *o, transport_state *st);
// A parsed message that passed the filters and the caches, handed up to
// the transaction layer (which takes evt over).
void transport_up_deliver(obj *app, osip_event_t *evt);
// A believed answer of the STUN server: ip and port are the SIP socket's
// public mapping. 0, or -1 when the answer's consequences failed.
int transport_up_stun_mapped(obj *app, const char *ip, int port);
