// The application object, root of the agent's object tree, and the single
// main loop. Every module reaches the timers, the sockets and the resolver
// through obj_find_parent(obj, "app").
#pragma once

#include "net/resolver.h"
#include "runtime/klist.h"
#include "runtime/ktimer.h"
#include "runtime/obj.h"
#include "sip/phone.h"

struct cmd_config;
struct osip;

struct app {
    obj hdr;                 // "app", no parent
    struct phone phone;      // parent = the app
    ktimer timers;           // the timer list
    klist sockets;           // the socket list, ascending by descriptor
    struct resolver resolver; // the DNS resolver
};

// The app an object (any record that begins with its obj header) belongs
// to: itself or its nearest ancestor "app"; and
// that app's phone; null when there is none.
inline app *app_of(void *o) { return obj_find<app>(o, "app"); }
inline phone *app_phone(void *o)
{
    app *a = app_of(o);
    return a ? &a->phone : nullptr;
}

// Builds and configures the app object; 0, or -1 on failure. Ends the
// process (status -1) when a relay server list is given and no relay server
// can be bound.
int app_init(app *a, cmd_config *cfg);
// The main loop, until SIGTERM; then the orderly stop (app_stop). The
// process's exit status.
int app_run(app *a);
// One pass of the main loop (app_run repeats it).
void app_run_once(app *a);
// Longest wait of the orderly stop for the answers to its requests.
enum { APP_STOP_WAIT_MS = 2000 };
// Catches SIGTERM (once: a second one ends the process at once) and wakes
// the main loop with it. 0, or -1.
int app_stop_watch(app *a);
// A SIGTERM arrived.
bool app_stop_requested();
// Ends every call, tells each line's controller, unregisters every
// registered account (waiting at most APP_STOP_WAIT_MS for the answers) and
// closes the media gateway links. The exit status: 0.
int app_stop(app *a);
// Waits for ever without serving anything.
[[noreturn]] void loop();
// Runs the queued events of the ICT, NICT, IST and NIST transactions.
void osip_transaction_loop(osip *ctx);
// Milliseconds until the transaction layer's next timer, rounded up and
// clamped to 0 .. INT_MAX (the layer says one year when nothing is pending).
int osip_timeout_ms(osip *ctx);
// Poll time-out of one pass: the transaction layer's, or the timer list's
// when that is 0 or more and smaller.
int app_poll_timeout(int osip_ms, int ktimer_ms);
