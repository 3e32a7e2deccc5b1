// Which dialect the lines speak, and the call record of an ended call.
#include "link/ui_dialect.h"

#include "line/call.h"
#include "link/ui_build.h"
#include "runtime/globals.h"

namespace {

const ui_dialect *chosen = nullptr;

} // namespace

ui_record ui_record_of(const call *c)
{
    long start = c->start_time;
    return {call_direction(c), start, start ? static_cast<long>(c->end_time - start) : 0};
}

const ui_dialect &ui_dialect_get()
{
    if (chosen)
        return *chosen;
    switch (gi_old_ui) {
    case 1:
        return ui_dialect_old;
    case 2:
        return ui_dialect_report;
    default:
        return ui_dialect_default;
    }
}

void ui_dialect_use(const ui_dialect *d) { chosen = d; }
