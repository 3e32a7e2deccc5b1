// Named-event state machines: state changes and the dispatch of an event to
// its handler.
#include "state_machine.h"

#include "appfw.h"
#include "core/atalog.h"

#include <algorithm>
#include <climits>
#include <cstdio>
#include <cstring>
#include <strings.h>

namespace {

ata_state_machine *record_of(void *object) { return static_cast<ata_state_machine *>(object); }

// Expiry: raise the timer event. The name is copied first, since the handler
// may load a state (and so a new timer event) while it runs.
void state_timer_expired(void *object)
{
    ata_state_machine *sm = record_of(object);
    char name[ATA_NAME_LEN];
    std::snprintf(name, sizeof name, "%s", sm->timer_event);
    ata_emit_event(object, name, nullptr);
}

} // namespace

long ata_timeout_ms(int timeout)
{
    if (timeout <= 0)
        return 0;
    if (timeout & ATA_MS_FLAG)
        return timeout & ~ATA_MS_FLAG;
    return static_cast<long>(timeout) * 1000;
}

int ata_state_machine_init(ata_state_machine *sm)
{
    if (!sm)
        return -1;
    std::memset(sm, 0, sizeof *sm);
    sm->timer = create_timer(0, sm, state_timer_expired);
    return sm->timer ? 0 : -1;
}

namespace {
ata_state_observer g_observer = nullptr;
}

void ata_set_state_observer(ata_state_observer observer) { g_observer = observer; }

void _ata_load_state(void *object, const char *state_name, const ata_state *table, int timeout,
                     int clear_input, const char *timer_event)
{
    ata_state_machine *sm = record_of(object);
    if (!sm)
        return;
    if (sm->timer)
        stop_timer(sm->timer);
    const ata_state *from = sm->table;
    sm->state_name = state_name;
    sm->table = table;
    if (g_observer)
        g_observer(object, from, table);
    std::snprintf(sm->timer_event, sizeof sm->timer_event, "%s",
                  timer_event ? timer_event : "OnTimedOut");
    long ms = ata_timeout_ms(timeout);
    if (ms > 0 && sm->timer) {
        set_timer_interval(sm->timer, static_cast<int>(std::min<long>(ms, INT_MAX)));
        start_timer(sm->timer, 1);
    }
    if (clear_input)
        std::memset(sm->input, 0, sizeof sm->input);
}

int ata_emit_event(void *object, const char *name, void *arg)
{
    ata_state_machine *sm = record_of(object);
    if (!sm || !name || !sm->table || !sm->table->bindings)
        return -1;
    for (const ata_binding *b = sm->table->bindings; b->event; ++b) {
        if (strcasecmp(b->event, name) == 0)
            return b->handler ? b->handler(object, name, arg) : -1;
    }
    return -1;
}

const char *ata_state_label(const void *object)
{
    return object ? static_cast<const ata_state_machine *>(object)->state_name : nullptr;
}

const ata_state *ata_current_state(const void *object)
{
    return object ? static_cast<const ata_state_machine *>(object)->table : nullptr;
}
