// A box behind a SIP proxy's dispatcher (store key SIP_GW_BEHIND_PROXY=1).
//
// One box carries one GSM call at a time and a proxy spreads the calls of a
// fleet over its boxes. A box that cannot take a call now (its GSM side in
// use, the module unregistered or silent, as the line controller tells with
// "GSM 0") says so at once: a new INVITE gets 503 with Retry-After instead
// of 486 or of ringing as a waiting call, so the proxy tries the next box at
// once, and an OPTIONS gets 503 instead of 200, so the dispatcher's probing
// leaves the box out until it is ready again. A 486 stays what it is, a GSM
// party that is busy: the proxy hands it to the caller.
//
// Without the setting the box answers as a box on its own does.
#pragma once

struct group;
struct line;
typedef struct osip_message osip_message_t;

// Seconds a caller (or proxy) is asked to wait before trying the box again.
constexpr int GW_PROXY_RETRY_AFTER_S = 5;

// True when the store's SIP_GW_BEHIND_PROXY is "1".
bool gw_proxy_enabled();

// True when line l can take a new call now: idle, no call on it and no call
// waiting, its GSM side not reported unready ("GSM 0"). A controller that
// never reported counts as ready (the ring finds out).
bool gw_proxy_line_ready(const line *l);

// The decision of a box behind a proxy for a new call or a probe of group g:
// 0 when a line can take a call, with *chosen the line (preferred when it is
// ready, else the first ready line of g); 503 when none can (*chosen null).
// chosen may be null (a probe).
int gw_proxy_admit(const group *g, line *preferred, line **chosen);

// The final answer to a call the controller refused while it rang ("hu"):
// 503 when behind a proxy and the controller told just before that its GSM
// side cannot take the call; otherwise 486 (the GSM party is busy, or the
// box is on its own).
int gw_proxy_ringing_refusal(const line *l);

// Adds "Retry-After: GW_PROXY_RETRY_AFTER_S" to a 503 answer.
void gw_proxy_set_retry_after(osip_message_t *resp);
