// The line state machine: the table set in force, how events reach a line,
// and the initial state of a new line.
//
// Raising an event on a line:
//   line_proc_event(l, LNE_CALL_IN)   one step; 0 accepted, -1 ignored or
//                                     refused (a raiser that prepared the
//                                     line for the event undoes that on -1)
//   line_change_state(l, &event)      the same, always 0 (klist_do form)
//   group_change_state(g, &event)     every line of the group
// Handlers never raise on their own line: they arm a 0 ms line timer.
#pragma once

#include "line/line_states.h"
#include "line/state_engine.h"

struct line;
struct group;

using line_op = state_op<line>;
using line_state_entry_t = state_entry<line>;
using line_state_handle_t = state_handle<line>;

// The default table set {default_line_state_entry, line_send_state}
// (line_table.h has the arrays themselves).
extern const line_state_handle_t default_line_state_handle;
// The set in force for every line; starts as the default set.
extern const line_state_handle_t *line_state_handle;

// The set of operation mode N: modes 1 to 5 have their own sets once they
// are built in (line_mode_state_handle); any other value, or a mode whose
// set is not built in, gives the default set.
const line_state_handle_t *line_state_handle_for_mode(int mode);
// The mode's own set, or null when the mode has none (line_modes.cpp).
const line_state_handle_t *line_mode_state_handle(int mode);
// Puts the set of mode in force for all lines while the default set is in
// force (line_init calls it with gi_omode; the first choice stays).
void line_state_handle_select(int mode);

// One step of the line's machine with the set in force.
int line_proc_event(line *l, int event);
// klist_do forms: event points to the event number; both return 0.
int line_change_state(void *l, void *event);
int group_change_state(group *g, int *event);

// State of a new line: LS_START_IN_PROGRESS in mode 2 with the state-report
// dialect, LS_IDLE_ERROR otherwise.
int line_initial_state();
// The event of the lines of a group no account of which is registered any
// more: LNE_REGISTRY_FAIL in mode 2 with the state-report dialect,
// LNE_DISCONNECT otherwise.
int line_registration_lost_event();

// After-transition callback of every line table set: the STATE report of
// the state-report dialect (link/ui_build.cpp).
void line_send_state(line *l, int new_state);
