// Named-event state machines. Every active object of ata (channel, lamp, GSM
// module) begins with an ata_state_machine record. A state is a table of
// (event name, handler) pairs; raising an event looks the name up in the
// current table, ignoring case, and calls the handler bound to it. A handler
// changes state by loading another table. Each load may start a one-shot
// timer whose expiry raises a named event on the same object.
#pragma once

#include <cstddef>

struct appfw_timer;

// A handler gets the object (which begins with its record), the raised name
// and one untyped argument (a text or null).
using ata_handler = int (*)(void *object, const char *event, void *arg);

struct ata_binding {
    const char *event;
    ata_handler handler;
};

// A state: its identity and its bindings, ended by a pair with a null name.
// The name a state is loaded under is only a label for logs and queries; two
// loads may put different labels on one table, or one label on two tables,
// so code that must know the behaviour compares the state, never the label.
struct ata_state {
    const char *id;
    const ata_binding *bindings;
};

constexpr size_t ATA_NAME_LEN = 128;

struct ata_state_machine {
    appfw_timer *timer;
    const char *state_name;   // label of the current state
    const ata_state *table;   // the current state; null before the first load
    char timer_event[ATA_NAME_LEN];
    char input[ATA_NAME_LEN]; // digits collected in the current state
};

// Timeout argument of a load: 0 or negative, no timer; ATA_MS(n), n
// milliseconds; any other positive value, that many seconds.
constexpr int ATA_MS_FLAG = 1 << 30;
constexpr int ATA_MS(int ms) { return ATA_MS_FLAG | ms; }
// The period in milliseconds a timeout argument stands for (0: no timer).
long ata_timeout_ms(int timeout);

// Zeroes the record and creates its (stopped) timer. 0, or -1 when the timer
// cannot be made.
int ata_state_machine_init(ata_state_machine *sm);

// Enters a state: stops the timer, stores label and table, sets the timer
// event (timer_event or "OnTimedOut"), starts the timer for one expiry when
// timeout is positive, clears the input when clear_input is non-zero.
void _ata_load_state(void *object, const char *state_name, const ata_state *table, int timeout,
                     int clear_input, const char *timer_event);

// One observer of every state load (the status answer follows the GSM
// module's calls by it): gets the object, the state it left (null before
// its first load) and the state it entered. Null removes it.
using ata_state_observer = void (*)(void *object, const ata_state *from, const ata_state *to);
void ata_set_state_observer(ata_state_observer observer);

// Raises an event: the result of the bound handler, or -1 when the object
// has no state yet or its state does not bind the name.
int ata_emit_event(void *object, const char *name, void *arg);

// Label and identity of the current state (null before the first load).
const char *ata_state_label(const void *object);
const ata_state *ata_current_state(const void *object);
