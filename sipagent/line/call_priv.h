// Pieces of the call operations shared by the call module's own files.
#pragma once

struct call;
typedef struct osip_message osip_message_t;

// Removes every Authorization and Proxy-Authorization header from a
// request unless its first hop is the hop the call's credentials are for.
void call_strip_foreign_credentials(call *c, osip_message_t *msg);
