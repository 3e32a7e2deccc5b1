// Test helpers: a private runtime root and a text picture of the phone's
// object graph.
#pragma once

#include "unix_addr.h"
#include "common/test_root.h"
#include "line/line.h"
#include "runtime/globals.h"
#include "sip/alias.h"
#include "sip/contact.h"
#include "sip/group.h"
#include "sip/phone.h"
#include "syscfg.h"
#include "zeq_root.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <string>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>
#include <vector>

namespace phonecfg_test {

// The root is fixed for the process: made once, before anything reads it.
inline const std::string &test_root()
{
    static std::string dir = [] {
        std::string d = zeq_test::test_root("zeq-phonecfg");
        std::string tmp = d + "/tmp";
        mkdir(tmp.c_str(), 0700);
        return d;
    }();
    return dir;
}

inline std::string rel(const std::string &path)
{
    const std::string &r = test_root();
    return path.compare(0, r.size(), r) == 0 ? path.substr(r.size()) : path;
}

// One line per object, children indented.
inline std::string picture(phone *ph)
{
    std::string s = "phone reg=" + ph->registrar + " proxy=" + ph->proxy +
                    " domain=" + ph->home_domain + "\n";
    for (auto *gn = ph->groups.head; gn; gn = gn->next) {
        auto *g = static_cast<group *>(gn->item);
        s += " group\n";
        for (auto *ln = g->lines.head; ln; ln = ln->next) {
            auto *l = static_cast<line *>(ln->item);
            s += "  line " + std::to_string(l->line_id) + " mg=" + rel(l->mg_addr) +
                 " ui=" + rel(l->ui_path) + " cli=" + rel(l->ui_cli_path) +
                 (l->t38_enabled ? " t38" : "") + "\n";
        }
        for (auto *an = g->aliases.head; an; an = an->next) {
            auto *a = static_cast<alias *>(an->item);
            s += "  alias " + std::to_string(a->id) + " server=" + a->server +
                 " proxy=" + a->proxy + " domain=" + a->home_domain;
            if (!a->outbound_proxy.empty())
                s += " obp=" + a->outbound_proxy;
            if (a->forward_type || !a->forward_number.empty())
                s += " fw=" + std::to_string(a->forward_type) + ":" + a->forward_number;
            if (a->cfg_expires != ALIAS_DEFAULT_EXPIRES)
                s += " exp=" + std::to_string(a->cfg_expires);
            if (a->sub_expires != ALIAS_DEFAULT_SUB_EXPIRES)
                s += " sub=" + std::to_string(a->sub_expires);
            if (!a->call_waiting)
                s += " nowait";
            s += "\n";
            for (auto *cn = a->contacts.head; cn; cn = cn->next) {
                auto *c = static_cast<contact *>(cn->item);
                s += "   contact " + std::to_string(c->index) + " " + c->dial_digits;
                if (!c->user_name.empty())
                    s += " login=" + c->user_name;
                if (!c->password.empty())
                    s += " pw=" + c->password;
                if (!c->display_name.empty())
                    s += " name=" + c->display_name;
                s += "\n";
            }
        }
    }
    return s;
}

// An AF_UNIX datagram socket bound at a path of the root (closed and
// removed when the holder goes).
struct socket_file {
    int fd = -1;
    std::string path;
    explicit socket_file(const std::string &box_path) : path(zeq_path(box_path))
    {
        fd = socket(AF_UNIX, SOCK_DGRAM, 0);
        sockaddr_un sa{};
        sa.sun_family = AF_UNIX;
        unix_addr_fill(&sa, path);
        unlink(path.c_str());
        if (bind(fd, reinterpret_cast<sockaddr *>(&sa), sizeof sa) < 0) {
            ADD_FAILURE() << "bind " << path;
        }
    }
    ~socket_file()
    {
        if (fd >= 0)
            close(fd);
        unlink(path.c_str());
    }
    socket_file(const socket_file &) = delete;
    socket_file &operator=(const socket_file &) = delete;
};

// A phone with its own app header, destroyed with the fixture.
class PhoneFixture : public ::testing::Test {
protected:
    obj app_hdr{};
    phone ph;
    void SetUp() override
    {
        test_root();
        globals_reset();
        obj_init(&app_hdr, "app", nullptr, 0, nullptr);
        ASSERT_EQ(phone_init(&ph, &app_hdr), 0);
    }
    void TearDown() override
    {
        phone_destroy(&ph);
        globals_reset();
    }
};

} // namespace phonecfg_test
