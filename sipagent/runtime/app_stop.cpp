// The agent's orderly stop on SIGTERM: every call ends (BYE, CANCEL or a
// refusal), every line's controller hears that the line goes, every
// registered account unregisters (REGISTER with expiry 0) and the answers
// are awaited for at most APP_STOP_WAIT_MS, then the media gateway links
// close. A second SIGTERM ends the process at once (the default action).
#include "runtime/app.h"

#include "line/call_ops.h"
#include "line/line.h"
#include "line/line_stop.h"
#include "link/ui_dialect.h"
#include "media/mg_link.h"
#include "runtime/ksock.h"
#include "runtime/log.h"
#include "sip/alias.h"
#include "sip/contact.h"
#include "sip/group.h"
#include "sip/phone.h"
#include "sip/register.h"

#include <cerrno>
#include <csignal>
#include <cstring>
#include <fcntl.h>
#include <unistd.h>

namespace {

volatile sig_atomic_t g_term = 0;
int g_wake[2] = {-1, -1};

void on_term(int)
{
    int saved = errno;
    g_term = 1;
    if (g_wake[1] >= 0) {
        char c = 1;
        ssize_t r = write(g_wake[1], &c, 1);
        (void)r;
    }
    errno = saved;
}

// The wake-up pipe only ends the main loop's wait.
int wake_recv(ksock *entry)
{
    char buf[16];
    while (read(entry->fd, buf, sizeof buf) > 0) {
    }
    return 0;
}

int deadline_due(void *arg)
{
    *static_cast<bool *>(arg) = true;
    return 0;
}

template <typename F> void each_line(phone *ph, F f)
{
    for (auto *g = ph->groups.head; g; g = g->next)
        for (auto *n = static_cast<group *>(g->item)->lines.head; n; n = n->next)
            f(static_cast<line *>(n->item));
}

template <typename F> void each_alias(phone *ph, F f)
{
    for (auto *g = ph->groups.head; g; g = g->next)
        for (auto *n = static_cast<group *>(g->item)->aliases.head; n; n = n->next)
            f(static_cast<alias *>(n->item));
}

// An account whose REGISTER with expiry 0 is queued or waits for its answer
// (a challenge answered with credentials starts a new one).
bool unregister_pending(alias *a)
{
    if (a->reg_state == ALIAS_UNREGISTERING)
        return true;
    if (a->expires != 0)
        return false;
    for (auto *n = a->contacts.head; n; n = n->next)
        if (static_cast<contact *>(n->item)->reg_trans)
            return true;
    return false;
}

bool waiting(app *a)
{
    bool pending = cancelled_invite_unanswered() > 0;
    each_alias(&a->phone, [&](alias *al) { pending = pending || unregister_pending(al); });
    for (auto *n = a->sockets.head; n && !pending; n = n->next) {
        auto *e = static_cast<ksock *>(n->item);
        pending = e->fd >= 0 && e->queue.count > 0;
    }
    return pending;
}

} // namespace

int app_stop_watch(app *a)
{
    if (pipe2(g_wake, O_CLOEXEC | O_NONBLOCK) < 0 ||
        ksock_register(&a->sockets, g_wake[0], nullptr, wake_recv, nullptr, nullptr) != 0) {
        LOG_ERR("stop signal pipe: %s", std::strerror(errno));
        return -1;
    }
    struct sigaction sa;
    std::memset(&sa, 0, sizeof sa);
    sa.sa_handler = on_term;
    sa.sa_flags = SA_RESETHAND; // the second SIGTERM is not caught
    sigemptyset(&sa.sa_mask);
    return sigaction(SIGTERM, &sa, nullptr);
}

bool app_stop_requested() { return g_term != 0; }

int app_stop(app *a)
{
    LOG("SIGTERM: ending calls and unregistering");
    phone *ph = &a->phone;
    each_line(ph, [](line *l) {
        line_end_calls(l);
        ui_dialect_get().registration_lost(l);
    });
    int unregistering = 0;
    each_alias(ph, [&](alias *al) {
        if (al->reg_state == ALIAS_REGISTERED && al->cfg_expires != 0) {
            alias_unregister(al, &a->timers);
            ++unregistering;
        }
    });
    bool late = false;
    ktimer_set(&a->timers, APP_STOP_WAIT_MS, deadline_due, &late);
    // Two passes at least: the requests go out in the first.
    for (int pass = 0; !late && (pass < 2 || waiting(a)); ++pass)
        app_run_once(a);
    ktimer_reset(&a->timers, deadline_due, &late);
    if (late)
        LOG_WARN("stop: answers still missing after %d ms", APP_STOP_WAIT_MS);
    each_line(ph, [](line *l) { line_disconnect_mg(l); });
    LOG("stopped (%d account(s) unregistered)", unregistering);
    log_flush();
    // Everything the agent made goes, so that what a leak check finds at
    // the exit is a leak.
    phone_destroy(ph);
    resolver_destroy(&a->resolver);
    ktimer_destroy(&a->timers);
    klist_destroy(&a->sockets);
    close(g_wake[1]);
    g_wake[1] = -1;
    log_flush();
    return 0;
}
