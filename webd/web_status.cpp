// Status requests to sipagent and ata.
#include "web_status.h"

#include "zeq_root.h"

#include <cerrno>
#include <cstring>
#include <ctime>
#include <poll.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

namespace {

constexpr int STATUS_TIMEOUT_MS = 500;
constexpr size_t STATUS_ANSWER_MAX = 1u << 20;
constexpr const char *STATUS_SIP_PATH = "/tmp/.zeq_status_sip";
constexpr const char *STATUS_ATA_PATH = "/tmp/.zeq_status_ata";

int64_t mono_ms()
{
    timespec ts;
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return int64_t(ts.tv_sec) * 1000 + ts.tv_nsec / 1000000;
}

bool wait_fd(int fd, short events, int64_t deadline)
{
    for (;;) {
        int64_t left = deadline - mono_ms();
        if (left <= 0)
            return false;
        pollfd p{fd, events, 0};
        int n = poll(&p, 1, int(left));
        if (n > 0)
            return true;
        if (n < 0 && errno != EINTR)
            return false;
    }
}

} // namespace

std::string web_status_query(const char *sock_path, const char *request)
{
    std::string path = zeq_path(sock_path);
    sockaddr_un sa{};
    sa.sun_family = AF_UNIX;
    if (path.size() >= sizeof sa.sun_path)
        return "null";
    std::memcpy(sa.sun_path, path.c_str(), path.size() + 1);
    int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
    if (fd < 0)
        return "null";
    const int64_t deadline = mono_ms() + STATUS_TIMEOUT_MS;
    std::string line = std::string(request) + "\n";
    std::string answer;
    bool ok = connect(fd, reinterpret_cast<sockaddr *>(&sa), sizeof sa) == 0 &&
              send(fd, line.data(), line.size(), MSG_NOSIGNAL) == ssize_t(line.size());
    while (ok) {
        if (!wait_fd(fd, POLLIN, deadline)) {
            ok = false;
            break;
        }
        char buf[4096];
        ssize_t n = recv(fd, buf, sizeof buf, 0);
        if (n < 0 && (errno == EINTR || errno == EAGAIN))
            continue;
        if (n <= 0) {
            ok = false;
            break;
        }
        answer.append(buf, size_t(n));
        if (answer.back() == '\n' || answer.find('\n') != std::string::npos)
            break;
        if (answer.size() > STATUS_ANSWER_MAX) {
            ok = false;
            break;
        }
    }
    close(fd);
    if (!ok)
        return "null";
    answer.erase(answer.find('\n'));
    if (answer.empty() || answer.front() != '{' || answer.back() != '}')
        return "null";
    return answer;
}

std::string web_status_json(bool texts)
{
    const char *req = texts ? "status texts" : "status";
    std::string j = "{\"agent\":" + web_status_query(STATUS_SIP_PATH, req);
    j += ",\"ata\":" + web_status_query(STATUS_ATA_PATH, req);
    j += ",\"time\":" + std::to_string(static_cast<long long>(time(nullptr))) + "}";
    return j;
}
