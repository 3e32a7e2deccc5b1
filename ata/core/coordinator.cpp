// The coordinator's table of channels and the operations that concern every
// channel.
#include "core/coordinator.h"

#include "channel/fxo.h"
#include "core/state_machine.h"
#include "device/led.h"
#include "core/atacfg.h"

namespace {

struct channel_slot {
    int kind;
    void *object;
};

channel_slot slots[COORDINATOR_SLOTS];

fxo_channel *fxo_in_slot(int i)
{
    return slots[i].kind == FXO_KIND ? static_cast<fxo_channel *>(slots[i].object) : nullptr;
}

} // namespace

void coordinator_init()
{
    for (auto &s : slots)
        s = channel_slot{0, nullptr};
}

int register_channel(int index, int kind, void *object)
{
    if (index < 0 || index >= COORDINATOR_SLOTS || !object)
        return -1;
    if (slots[index].object && slots[index].object != object)
        return -1;
    slots[index] = channel_slot{kind, object};
    return index;
}

void *get_channel_by_id(int index)
{
    if (index < 0 || index >= COORDINATOR_SLOTS)
        return nullptr;
    return slots[index].object;
}

fxo_channel *get_fxo_channel(int index)
{
    return index >= 0 && index < COORDINATOR_SLOTS ? fxo_in_slot(index) : nullptr;
}

void emit_event_to_all_leds(const char *name, void *arg)
{
    for (int i = 0; i < COORDINATOR_SLOTS; ++i) {
        fxo_channel *ch = fxo_in_slot(i);
        if (ch && ch->lamp)
            ata_emit_event(ch->lamp, name, arg);
    }
}

int all_lines_idle()
{
    for (int i = 0; i < COORDINATOR_SLOTS; ++i) {
        fxo_channel *ch = fxo_in_slot(i);
        if (ch && !fxo_is_idle(ch))
            return 0;
    }
    return 1;
}

int ata_telport(int dflt)
{
    long n = get_syscfg_long(dflt, "TELPORT");
    if (n < 1)
        n = 1;
    if (n > COORDINATOR_SLOTS)
        n = COORDINATOR_SLOTS;
    return static_cast<int>(n);
}
