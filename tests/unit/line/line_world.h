// Fixtures of the line tests: an application with its timer and socket
// lists, one group of lines, a manual clock, and a fake line controller on
// an AF_UNIX datagram socket in a private directory.
#pragma once

#include "unix_addr.h"
#include "line/call.h"
#include "line/line.h"
#include "line/line_engine.h"
#include "link/ui.h"
#include "runtime/app.h"
#include "runtime/globals.h"
#include "runtime/ksock.h"
#include "runtime/ktimer.h"
#include "sip/group.h"

#include <gtest/gtest.h>
#include <osip2/osip_dialog.h>
#include <osipparser2/osip_message.h>

#include <cstdlib>
#include <cstring>
#include <string>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>
#include <vector>

namespace line_test {

// Manual monotonic clock for the timer list (microseconds).
struct manual_clock {
    static inline int64_t us = 1000000000;
    static void now(int64_t *sec, int32_t *usec)
    {
        *sec = us / 1000000;
        *usec = static_cast<int32_t>(us % 1000000);
    }
    static inline const ktimer_clock clock{now};
};

// A private directory, removed with what is left in it.
struct temp_dir {
    std::string path;
    temp_dir()
    {
        char tmpl[] = "/tmp/zeq-line-XXXXXX";
        const char *p = mkdtemp(tmpl);
        path = p ? p : "";
    }
    ~temp_dir()
    {
        if (!path.empty())
            std::system(("rm -rf '" + path + "'").c_str());
    }
    std::string operator/(const std::string &name) const { return path + "/" + name; }
};

// An AF_UNIX datagram socket bound at a path: the controller of a line, or
// a stranger.
struct unix_peer {
    int fd = -1;
    std::string path;
    explicit unix_peer(const std::string &p = "") : path(p)
    {
        fd = socket(AF_UNIX, SOCK_DGRAM | SOCK_NONBLOCK, 0);
        if (path.empty())
            return;
        sockaddr_un a{};
        a.sun_family = AF_UNIX;
        unix_addr_fill(&a, path);
        unlink(path.c_str());
        if (bind(fd, reinterpret_cast<sockaddr *>(&a), sizeof a) < 0)
            ADD_FAILURE() << "bind " << path;
    }
    ~unix_peer()
    {
        if (fd >= 0)
            close(fd);
        if (!path.empty())
            unlink(path.c_str());
    }
    unix_peer(const unix_peer &) = delete;
    unix_peer &operator=(const unix_peer &) = delete;

    void send_to(const std::string &to, const std::string &data) const
    {
        sockaddr_un a{};
        a.sun_family = AF_UNIX;
        unix_addr_fill(&a, to);
        ASSERT_EQ(sendto(fd, data.data(), data.size(), 0, reinterpret_cast<sockaddr *>(&a),
                         sizeof a),
                  static_cast<ssize_t>(data.size()));
    }
    // Every datagram waiting now (bytes as sent, NUL included).
    std::vector<std::string> take() const
    {
        std::vector<std::string> out;
        char buf[70000];
        for (;;) {
            ssize_t n = recv(fd, buf, sizeof buf, MSG_DONTWAIT);
            if (n < 0)
                break;
            out.emplace_back(buf, static_cast<size_t>(n));
        }
        return out;
    }
};

// Strips the one NUL that ends every agent message.
inline std::string text_of(const std::string &datagram)
{
    if (!datagram.empty() && datagram.back() == '\0')
        return datagram.substr(0, datagram.size() - 1);
    return datagram;
}

// A call of line l whose dialog's remote URI is parsed from text.
inline call *call_with_remote(line *l, const char *remote)
{
    call *c = call_create(l);
    auto *d = static_cast<osip_dialog_t *>(osip_malloc(sizeof(osip_dialog_t)));
    std::memset(d, 0, sizeof *d);
    osip_from_init(&d->remote_uri);
    EXPECT_EQ(osip_from_parse(d->remote_uri, remote), 0) << remote;
    c->call_dialog = d;
    return c;
}

// An application with one group of n lines (ids 1..n). Nothing is started;
// link() connects line i to a fake controller at dir/ctl<i>.
class LineWorld : public ::testing::Test {
protected:
    app a{};
    group g{};
    std::vector<line *> lines;
    temp_dir dir;
    std::vector<std::unique_ptr<unix_peer>> ctl;

    void SetUp() override
    {
        globals_reset();
        ktimer_set_clock(&manual_clock::clock);
        obj_init(&a.hdr, "app", nullptr, 0, nullptr);
        obj_init(&a.phone.hdr, "phone", &a.hdr, OBJ_INIT, nullptr);
        ASSERT_EQ(ktimer_init(&a.timers, &a.hdr), 0);
        ASSERT_EQ(ksock_list_init(&a.sockets), 0);
        ASSERT_EQ(group_init(&g, &a.phone.hdr), 0);
    }
    void TearDown() override
    {
        group_destroy(&g);
        lines.clear();
        ctl.clear();
        ktimer_destroy(&a.timers);
        klist_destroy(&a.sockets);
        ktimer_set_clock(nullptr);
        line_state_handle = &default_line_state_handle;
        globals_reset();
    }

    line *add_line()
    {
        line *l = line_create(&g.hdr);
        l->line_id = static_cast<int>(lines.size()) + 1;
        klist_push_back(&g.lines, l);
        lines.push_back(l);
        return l;
    }

    // Connects line l to a new fake controller; its opening message (if
    // any) is taken off unless keep_opening.
    unix_peer &link(line *l, bool keep_opening = false)
    {
        std::string n = std::to_string(l->line_id);
        ctl.push_back(std::make_unique<unix_peer>(dir / ("ctl" + n)));
        l->ui_path = dir / ("ctl" + n);
        l->ui_cli_path = dir / ("cli" + n);
        EXPECT_EQ(line_connect_ui(l, &a.sockets), 0);
        if (!keep_opening)
            ctl.back()->take();
        return *ctl.back();
    }

    // One pass of the socket list (sends what is queued, receives what
    // arrived) and of the timers.
    void run()
    {
        for (int i = 0; i < 4; ++i)
            ksock_run(&a.sockets, 0);
        ktimer_run(&a.timers);
    }
    // Moves the clock on by ms and one microsecond (a timer is due once its
    // time has passed) and runs the timers.
    void advance(int ms)
    {
        manual_clock::us += static_cast<int64_t>(ms) * 1000 + 1;
        ktimer_run(&a.timers);
    }
    // Flushes the send queues and returns the texts the controller got.
    std::vector<std::string> sent(unix_peer &c)
    {
        for (int i = 0; i < 8; ++i)
            ksock_run(&a.sockets, 0);
        std::vector<std::string> out;
        for (const std::string &d : c.take())
            out.push_back(text_of(d));
        return out;
    }
};

} // namespace line_test
