// mg's packet counters for the agent's status answer: asked on mg's
// control socket with "stats" when a status request finds them older than
// a second, taken when the answer arrives, and shown by the next request.
#include "runtime/status_sip_rtp.h"

#include "runtime/app.h"
#include "runtime/ksock.h"
#include "unix_addr.h"
#include "zeq_root.h"

#include <cerrno>
#include <cstddef>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <map>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

namespace {

constexpr const char *MG_CONTROL = "/tmp/mg.ctl";           // mg's control socket
constexpr const char *OWN_SOCKET = "/tmp/.zeq_status_mgstats"; // where its answers come back
constexpr size_t ANSWER_MAX = 65536;
constexpr size_t CHANNELS_MAX = 64;

int g_fd = -1;
std::string g_mg_path;
time_t g_asked = 0;
std::map<int, sip_rtp_counters> g_counters;

// The number after "key": in the object text, or -1.
long long number_of(const std::string &obj, const char *key)
{
    std::string k = std::string("\"") + key + "\":";
    size_t at = obj.find(k);
    if (at == std::string::npos)
        return -1;
    const char *p = obj.c_str() + at + k.size();
    if (*p < '0' || *p > '9')
        return -1;
    return std::strtoll(p, nullptr, 10);
}

// The port of the "local":"a.b.c.d:port" member, or -1.
int local_port(const std::string &obj)
{
    size_t at = obj.find("\"local\":\"");
    if (at == std::string::npos)
        return -1;
    size_t end = obj.find('"', at + 9);
    size_t colon = obj.rfind(':', end);
    if (end == std::string::npos || colon == std::string::npos || colon < at + 9)
        return -1;
    int port = std::atoi(obj.c_str() + colon + 1);
    return port > 0 && port < 65536 ? port : -1;
}

int on_recv(ksock *e)
{
    static char buf[ANSWER_MAX];
    for (;;) {
        sockaddr_un from{};
        socklen_t fl = sizeof from;
        ssize_t n = recvfrom(e->fd, buf, sizeof buf, MSG_DONTWAIT, reinterpret_cast<sockaddr *>(&from), &fl);
        if (n < 0)
            return 0;
        // Only mg's own socket is heard.
        size_t plen = fl > offsetof(sockaddr_un, sun_path) ? fl - offsetof(sockaddr_un, sun_path) : 0;
        std::string sender(from.sun_path, strnlen(from.sun_path, plen));
        if (sender == g_mg_path)
            status_sip_rtp_parse(std::string(buf, static_cast<size_t>(n)), time(nullptr));
    }
}

bool open_socket(app *a)
{
    std::string path = zeq_path(OWN_SOCKET);
    sockaddr_un sa;
    socklen_t len = 0;
    if (!unix_addr_fill(&sa, path, &len))
        return false;
    struct stat st;
    if (lstat(path.c_str(), &st) == 0) {
        if (!S_ISSOCK(st.st_mode))
            return false;
        unlink(path.c_str());
    }
    int fd = socket(AF_UNIX, SOCK_DGRAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
    if (fd < 0)
        return false;
    mode_t old = umask(077);
    int rc = bind(fd, reinterpret_cast<sockaddr *>(&sa), len);
    umask(old);
    if (rc < 0 || ksock_register(&a->sockets, fd, nullptr, on_recv, nullptr, nullptr) != 0) {
        close(fd);
        return false;
    }
    g_fd = fd;
    g_mg_path = zeq_path(MG_CONTROL);
    return true;
}

} // namespace

void status_sip_rtp_parse(const std::string &answer, time_t now)
{
    std::map<int, sip_rtp_counters> got;
    size_t at = answer.find("\"chans\":[");
    for (size_t i = at; i != std::string::npos && got.size() < CHANNELS_MAX;) {
        size_t open = answer.find('{', i);
        if (open == std::string::npos)
            break;
        size_t close = answer.find('}', open);
        if (close == std::string::npos)
            break;
        std::string obj = answer.substr(open, close - open + 1);
        i = close + 1;
        int port = local_port(obj);
        if (port < 0)
            continue;
        sip_rtp_counters c;
        c.tx = number_of(obj, "tx");
        c.rx = number_of(obj, "rx");
        c.rx_bad = number_of(obj, "rx_bad");
        c.late = number_of(obj, "late");
        c.updated = now;
        got[port] = c;
        // The channel list ends where the next member begins.
        if (i < answer.size() && answer[i] == ']')
            break;
    }
    if (at != std::string::npos)
        g_counters = std::move(got);
}

void status_sip_rtp_refresh(app *a)
{
    time_t now = time(nullptr);
    if (!a || now == g_asked)
        return;
    if (g_fd < 0 && !open_socket(a))
        return;
    g_asked = now;
    sockaddr_un sa;
    socklen_t len = 0;
    if (unix_addr_fill(&sa, g_mg_path, &len))
        sendto(g_fd, "stats", 5, MSG_DONTWAIT | MSG_NOSIGNAL, reinterpret_cast<sockaddr *>(&sa), len);
}

bool status_sip_rtp_of(int port, sip_rtp_counters *out)
{
    auto it = g_counters.find(port);
    if (it == g_counters.end())
        return false;
    *out = it->second;
    return true;
}

void status_sip_rtp_close(app *a)
{
    if (g_fd < 0)
        return;
    if (a)
        ksock_unregister(&a->sockets, g_fd);
    close(g_fd);
    unlink(zeq_path(OWN_SOCKET).c_str());
    g_fd = -1;
    g_counters.clear();
    g_asked = 0;
}
