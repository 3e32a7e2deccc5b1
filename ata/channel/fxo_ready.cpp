// The readiness of the GSM side, told to the agent of a box behind a proxy.
#include "channel/fxo_ready.h"

#include "channel/fxo.h"
#include "channel/fxo_calls.h"
#include "core/atacfg.h"
#include "core/coordinator.h"
#include "core/link.h"
#include "gsm/gsm.h"

#include "appfw.h"

#include <cstring>

namespace {

appfw_timer *look_timer = nullptr;

bool behind_proxy()
{
    const char *v = get_syscfg("SIP_GW_BEHIND_PROXY");
    return v && std::strcmp(v, "1") == 0;
}

void tell(fxo_channel *ch, int ready)
{
    ch->gsm_told = ready;
    unix_write_text(ch, ready ? "GSM 1" : "GSM 0");
}

void look_tick(void *)
{
    if (behind_proxy())
        for (int i = 0; i < COORDINATOR_SLOTS; ++i)
            if (auto *ch = static_cast<fxo_channel *>(get_channel_by_id(i)); ch && ch->login)
                fxo_report_gsm(ch);
    start_timer(look_timer, 1);
}

} // namespace

int fxo_gsm_ready(const fxo_channel *ch)
{
    // While the channel carries a call the module is its: what counts is
    // whether the module serves calls, so a GSM party that is busy leaves
    // the box ready, and the end of the call changes nothing. Idle, the
    // module must be idle too (no GSM call ringing in).
    if (!fxo_owns_gsm(ch))
        return 0;
    return (fxo_is_idle(ch) ? gsm_ready_for_call() : gsm_serving()) ? 1 : 0;
}

void fxo_report_gsm(fxo_channel *ch)
{
    if (!ch || !ch->link || !behind_proxy())
        return;
    int ready = fxo_gsm_ready(ch);
    if (ready != ch->gsm_told)
        tell(ch, ready);
}

void fxo_report_gsm_unready(fxo_channel *ch)
{
    if (ch && ch->link && behind_proxy())
        tell(ch, 0);
}

void fxo_report_gsm_forget(fxo_channel *ch)
{
    if (ch)
        ch->gsm_told = -1;
}

void fxo_report_gsm_start()
{
    if (look_timer)
        return;
    look_timer = create_timer(FXO_READY_PERIOD_MS, nullptr, look_tick);
    if (look_timer)
        start_timer(look_timer, 1);
}
