// The answers of a box behind a proxy to calls and probes it cannot take.
#include "line/gw_proxy.h"

#include "line/line.h"
#include "line/line_search.h"
#include "runtime/globals.h"
#include "sip/group.h"
#include "syscfg.h"

#include <osipparser2/osip_parser.h>

#include <cstring>
#include <string>

bool gw_proxy_enabled()
{
    const char *v = getsyscfg("SIP_GW_BEHIND_PROXY");
    return v && std::strcmp(v, "1") == 0;
}

bool gw_proxy_line_ready(const line *l)
{
    // Peer-to-peer, a line that never registered takes calls too.
    bool idle = l && (line_search_idle(l, nullptr) == 0 || (gi_p2p && line_search_error_idle(l, nullptr) == 0));
    return idle && !l->current_call && l->pending_calls.count == 0 && l->gsm_ready != 0;
}

int gw_proxy_admit(const group *g, line *preferred, line **chosen)
{
    line *pick = gw_proxy_line_ready(preferred) ? preferred : nullptr;
    for (klist_node *n = g ? g->lines.head : nullptr; n && !pick; n = n->next)
        if (gw_proxy_line_ready(static_cast<line *>(n->item)))
            pick = static_cast<line *>(n->item);
    if (chosen)
        *chosen = pick;
    return pick ? 0 : 503;
}

int gw_proxy_ringing_refusal(const line *l)
{
    return l && l->gsm_ready == 0 && gw_proxy_enabled() ? 503 : 486;
}

void gw_proxy_set_retry_after(osip_message_t *resp)
{
    if (resp)
        osip_message_set_header(resp, "Retry-After", std::to_string(GW_PROXY_RETRY_AFTER_S).c_str());
}
