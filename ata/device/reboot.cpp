// Scheduled reboot (daily or periodic, put off while a line has a call) and
// the watchdog state.
#include "device/reboot.h"

#include "appfw.h"
#include "boxact.h"
#include "core/atalog.h"
#include "core/coordinator.h"
#include "syscfg.h"

#include <climits>
#include <cstdlib>
#include <cstring>
#include <ctime>

namespace {

reboot_schedule sched;

void start_repeating(appfw_timer *t, int period_ms)
{
    if (!t)
        return;
    set_timer_interval(t, period_ms);
    start_timer(t, -1);
}

void stop_schedule()
{
    if (sched.main)
        stop_timer(sched.main);
    if (sched.retry)
        stop_timer(sched.retry);
}

bool is_reboot_minute()
{
    time_t now = appfw_time();
    struct tm tm;
    if (!localtime_r(&now, &tm))
        return false;
    // A clock that was never set reads 1970: no daily reboot then.
    if (tm.tm_year + 1900 <= 1970)
        return false;
    return tm.tm_hour == sched.hour && tm.tm_min == sched.minute;
}

void start_reboot()
{
    // One reboot is enough: once the program runs, nothing is checked again.
    stop_schedule();
    sched.started = 1;
    sched.reboots++;
    boxact_reboot();
}

} // namespace

void ata_auto_reboot_init()
{
    ata_reboot_reset();
    const char *on = getsyscfg("AUTO_REBOOT");
    if (!on || std::strcmp(on, "0") == 0)
        return;
    sched.enabled = 1;
    sched.hour = 4;
    sched.minute = 0;
    sched.mode = REBOOT_DAILY;
    const char *t = getsyscfg("REBOOT_TIME");
    if (t && *t) {
        if (const char *colon = std::strchr(t, ':')) {
            sched.hour = std::atoi(t);
            sched.minute = std::atoi(colon + 1);
        } else {
            sched.mode = REBOOT_PERIODIC;
            long long ms = std::atoll(t) * 60000LL;
            if (ms < REBOOT_MIN_PERIOD_MS)
                ms = REBOOT_MIN_PERIOD_MS;
            if (ms > INT_MAX)
                ms = INT_MAX;
            sched.period_ms = static_cast<int>(ms);
        }
    }
    if (sched.mode == REBOOT_DAILY) {
        if (sched.hour < 0 || sched.hour > 23)
            sched.hour = 4;
        if (sched.minute < 0 || sched.minute > 59)
            sched.minute = 0;
        sched.period_ms = REBOOT_FIRST_CHECK_MS;
    }
    sched.main = create_timer(sched.period_ms, nullptr, ata_rebooting);
    sched.retry = create_timer(REBOOT_RETRY_MS, nullptr, reboot_ata);
    if (sched.main)
        start_timer(sched.main, -1);
}

void ata_rebooting(void *)
{
    if (sched.started)
        return;
    stop_timer(sched.main);
    if (sched.mode == REBOOT_DAILY && !is_reboot_minute()) {
        start_repeating(sched.main, REBOOT_CHECK_MS);
        return;
    }
    if (all_lines_idle()) {
        ata_reboot();
        return;
    }
    start_repeating(sched.retry, REBOOT_RETRY_MS);
    start_repeating(sched.main, REBOOT_CHECK_MS);
}

void reboot_ata(void *)
{
    if (sched.started)
        return;
    stop_timer(sched.retry);
    if (all_lines_idle()) {
        ata_reboot();
        return;
    }
    start_repeating(sched.retry, REBOOT_RETRY_MS);
}

void ata_reboot()
{
    ATA_LOG(4, "It is time to reboot!");
    start_reboot();
}

void dev_reboot() { start_reboot(); }

const reboot_schedule *ata_reboot_schedule() { return &sched; }

void ata_reboot_reset()
{
    stop_schedule();
    if (sched.main)
        destroy_timer(sched.main);
    if (sched.retry)
        destroy_timer(sched.retry);
    sched = reboot_schedule{};
}

void set_watchdog_state(const char *text)
{
    if (text)
        setsyscfg("WD_TIMER", text);
}
