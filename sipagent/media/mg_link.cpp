// Supervision of each line's media gateway: the monitor connection and the
// retry timer that greets the daemon again.
#include "media/mg_link.h"

#include "line/line.h"
#include "media/media_sdp.h"
#include "media/mgcli.h"
#include "runtime/app.h"
#include "runtime/ksock.h"
#include "runtime/ktimer.h"
#include "runtime/log.h"
#include "sip/group.h"
#include "zeq_root.h"

#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>

enum { MG_RETRY_MS = 1000 };

static app *line_app(line *l) { return l ? app_of(&l->hdr) : nullptr; }

const char *mg_monitor_path(const line *l, char *buf, int size)
{
    int index = l && l->line_id > 0 ? l->line_id - 1 : 0;
    std::snprintf(buf, static_cast<size_t>(size), "%s",
                  zeq_path_fmt("/tmp/.mg_cli%d", index).c_str());
    return buf;
}

int create_mg_socket(line *l)
{
    mgcli_target t;
    if (!l || mgcli_parse_addr(l->mg_addr.c_str(), MGCLI_DEFAULT_PORT, &t) != 0) {
        LOG_ERR("connect error:%s", "bad media gateway address");
        return -1;
    }
    char path[256];
    return mgcli_connect_target(&t, t.local ? mg_monitor_path(l, path, sizeof path) : nullptr);
}

// Closes the monitor connection and its registration.
static void close_monitor(line *l, klist *sockets)
{
    if (l->mg_sock < 0)
        return;
    if (sockets)
        ksock_unregister(sockets, l->mg_sock);
    close(l->mg_sock);
    l->mg_sock = -1;
    char path[256];
    unlink(mg_monitor_path(l, path, sizeof path));
}

int line_connect_mg_timer(void *arg)
{
    auto *l = static_cast<line *>(arg);
    app *a = line_app(l);
    if (!l || !a)
        return 0;
    if (l->mg_sock < 0) {
        l->mg_sock = create_mg_socket(l);
        if (l->mg_sock < 0) {
            LOG_ERR("mg connect error!");
            return 1;
        }
        if (ksock_register(&a->sockets, l->mg_sock, mg_trans_send, mg_trans_recv,
                           mg_trans_error, l) != 0) {
            LOG_ERR("mg connect error!");
            close_monitor(l, nullptr);
            return 1;
        }
    }
    if (l->mg_client)
        l->mg_client->ops->release(l->mg_client);
    l->mg_gw_info = nullptr;
    l->mg_client = create_mgcli(l->mg_addr.c_str());
    const char *fail = nullptr;
    if (!l->mg_client)
        fail = "mg client create error!";
    else if (!(l->mg_gw_info = l->mg_client->ops->getinfo(l->mg_client)))
        fail = "get mg info error!";
    else if (line_media_init(l) != 0)
        fail = "init error!";
    if (fail) {
        LOG_ERR("%s", fail);
        close_monitor(l, &a->sockets);
        return 1;
    }
    return 0;
}

int line_connect_mg(line *l, ktimer *timers)
{
    if (!l || !timers)
        return -1;
    ktimer_reset(timers, line_connect_mg_timer, l);
    return ktimer_set(timers, MG_RETRY_MS, line_connect_mg_timer, l);
}

int group_connect_mg(group *g)
{
    app *a = g ? app_of(&g->hdr) : nullptr;
    if (!a)
        return -1;
    for (auto *l = static_cast<line *>(klist_first(&g->lines)); l;
         l = static_cast<line *>(klist_next(&g->lines, l)))
        line_connect_mg(l, &a->timers);
    return 0;
}

int mg_trans_send(ksock *) { return 0; }

// The daemon went away: drop the monitor and start over in a second. The
// client object is released at the next attempt.
static int monitor_lost(ksock *entry)
{
    auto *l = static_cast<line *>(entry->ctx);
    LOG_ERR("restart mg....");
    close(entry->fd);
    entry->fd = -1;
    if (l) {
        l->mg_sock = -1;
        char path[256];
        unlink(mg_monitor_path(l, path, sizeof path));
        if (app *a = line_app(l))
            line_connect_mg(l, &a->timers);
    }
    return -1;
}

int mg_trans_recv(ksock *entry)
{
    if (!entry || entry->fd < 0)
        return -1;
    char buf[256];
    ssize_t n;
    do {
        n = recv(entry->fd, buf, sizeof buf, MSG_DONTWAIT);
    } while (n < 0 && errno == EINTR);
    if (n > 0 || (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)))
        return 0; // what the daemon says on the monitor is not read
    return monitor_lost(entry);
}

int mg_trans_error(ksock *entry)
{
    if (!entry || entry->fd < 0)
        return 0;
    return monitor_lost(entry);
}

void line_disconnect_mg(line *l)
{
    if (!l)
        return;
    app *a = line_app(l);
    if (a)
        ktimer_reset(&a->timers, line_connect_mg_timer, l);
    close_monitor(l, a ? &a->sockets : nullptr);
    if (l->mg_client)
        l->mg_client->ops->release(l->mg_client);
    l->mg_client = nullptr;
    l->mg_gw_info = nullptr;
}
