// The line state machine: the table set in force, events reaching a line and
// its initial state.
#include "line/line_engine.h"

#include "line/line.h"
#include "line/line_table.h"
#include "link/ui_dialect.h"
#include "runtime/globals.h"
#include "runtime/log.h"
#include "sip/group.h"

constexpr line_state_handle_t default_line_state_handle = {default_line_state_entry,
                                                           line_send_state};

const line_state_handle_t *line_state_handle = &default_line_state_handle;

const line_state_handle_t *line_state_handle_for_mode(int mode)
{
    if (mode >= 1 && mode <= 5)
        if (const line_state_handle_t *h = line_mode_state_handle(mode))
            return h;
    return &default_line_state_handle;
}

void line_state_handle_select(int mode)
{
    // The choice is made once: a set other than the default stays in force.
    if (line_state_handle != &default_line_state_handle)
        return;
    const line_state_handle_t *h = line_state_handle_for_mode(mode);
    if (h == line_state_handle)
        return;
    line_state_handle = h;
    LOG("line table set of mode %d", mode);
}

int line_proc_event(line *l, int event)
{
    if (!l)
        return -1;
    return state_proc_event(line_state_handle, event, &l->line_state, l);
}

int line_change_state(void *l, void *event)
{
    if (l && event)
        line_proc_event(static_cast<line *>(l), *static_cast<const int *>(event));
    return 0;
}

int group_change_state(group *g, int *event)
{
    if (!g || !event)
        return 0;
    klist_do(&g->lines, event, line_change_state);
    return 0;
}

int line_initial_state()
{
    return ui_dialect_get().start_in_progress && gi_omode == 2 ? LS_START_IN_PROGRESS
                                                              : LS_IDLE_ERROR;
}

int line_registration_lost_event()
{
    return ui_dialect_get().start_in_progress && gi_omode == 2 ? LNE_REGISTRY_FAIL
                                                              : LNE_DISCONNECT;
}
