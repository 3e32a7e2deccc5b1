// The parts of the main loop that need neither the phone nor the resolver.
#include "runtime/app.h"
#include "runtime/log.h"
#include "runtime/osip_ext.h"

#include <climits>
#include <poll.h>

void osip_transaction_loop(osip *ctx)
{
    if (!ctx)
        return;
    // Only the transactions that have an event run; those made inside the
    // callbacks of one kind run with their kind, in this pass or the next.
    osip_ext_execute(ctx, ICT);
    osip_ext_execute(ctx, NICT);
    osip_ext_execute(ctx, IST);
    osip_ext_execute(ctx, NIST);
}

int osip_timeout_ms(osip *ctx)
{
    if (!ctx)
        return INT_MAX;
    timeval tv{};
    osip_ext_gettimeout(ctx, &tv);
    // 64 bits: "nothing pending" is one year, which overflows 32-bit ms.
    long long ms = static_cast<long long>(tv.tv_sec) * 1000 + (tv.tv_usec + 999) / 1000;
    if (ms < 0)
        return 0;
    return ms > INT_MAX ? INT_MAX : static_cast<int>(ms);
}

int app_poll_timeout(int osip_ms, int ktimer_ms)
{
    if (ktimer_ms >= 0 && ktimer_ms < osip_ms)
        return ktimer_ms;
    return osip_ms;
}

void loop()
{
    log_flush();
    for (;;)
        poll(nullptr, 0, -1);
}
