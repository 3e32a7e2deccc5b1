// Status socket server: accept, bounded request lines, non-blocking answers.
#include "status_server.h"

#include "status_proto.h"
#include "unix_addr.h"

#include <cerrno>
#include <fcntl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

namespace {

void set_nonblock(int fd)
{
    int fl = fcntl(fd, F_GETFL, 0);
    if (fl >= 0)
        fcntl(fd, F_SETFL, fl | O_NONBLOCK);
    fcntl(fd, F_SETFD, FD_CLOEXEC);
}

status_client *find_client(status_server *s, int fd)
{
    for (auto &c : s->clients)
        if (c.fd == fd)
            return &c;
    return nullptr;
}

void drop_client(status_server *s, int fd)
{
    for (size_t i = 0; i < s->clients.size(); ++i) {
        if (s->clients[i].fd != fd)
            continue;
        if (s->watch)
            s->watch(s->ctx, fd, STATUS_FD_REMOVE);
        close(fd);
        s->clients.erase(s->clients.begin() + static_cast<long>(i));
        return;
    }
}

// Writes as much of the waiting answer as the socket takes; false when the
// client is gone (closed here).
bool flush_client(status_server *s, status_client *c)
{
    while (!c->out.empty()) {
        ssize_t n = send(c->fd, c->out.data(), c->out.size(), MSG_NOSIGNAL | MSG_DONTWAIT);
        if (n > 0) {
            c->out.erase(0, static_cast<size_t>(n));
            continue;
        }
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
            if (s->watch)
                s->watch(s->ctx, c->fd, STATUS_FD_WRITE);
            return true;
        }
        drop_client(s, c->fd);
        return false;
    }
    // The answer was taken in full: no longer kept at its peak size.
    std::string().swap(c->out);
    return true;
}

void accept_clients(status_server *s, int64_t now_ms)
{
    // Everything waiting is taken (the oldest idle clients make room), so a
    // flood of connections never leaves the backlog full for the next one.
    for (int i = 0; i < STATUS_BACKLOG; ++i) {
        int fd = accept(s->fd, nullptr, nullptr);
        if (fd < 0)
            return;
        set_nonblock(fd);
        if (static_cast<int>(s->clients.size()) >= STATUS_MAX_CLIENTS) {
            size_t oldest = 0;
            for (size_t k = 1; k < s->clients.size(); ++k)
                if (s->clients[k].active_ms < s->clients[oldest].active_ms)
                    oldest = k;
            drop_client(s, s->clients[oldest].fd);
        }
        status_client c;
        c.fd = fd;
        c.active_ms = now_ms;
        s->clients.push_back(std::move(c));
        if (s->watch)
            s->watch(s->ctx, fd, STATUS_FD_ADD);
    }
}

void read_client(status_server *s, status_client *c, int64_t now_ms)
{
    char buf[STATUS_REQ_MAX + 1];
    ssize_t n;
    do {
        n = recv(c->fd, buf, sizeof buf, MSG_DONTWAIT);
    } while (n < 0 && errno == EINTR);
    if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK))
        return;
    // End of stream, an error, or a request while the last answer still
    // waits (a client that does not read): closed.
    if (n <= 0 || !c->out.empty()) {
        drop_client(s, c->fd);
        return;
    }
    c->in.append(buf, static_cast<size_t>(n));
    size_t nl = c->in.find('\n');
    if (nl == std::string::npos) {
        if (c->in.size() > STATUS_REQ_MAX)
            drop_client(s, c->fd);
        return;
    }
    if (nl > STATUS_REQ_MAX || nl + 1 != c->in.size()) {
        // Over-long, or a second request sent before the first was answered.
        drop_client(s, c->fd);
        return;
    }
    std::string req = c->in.substr(0, nl);
    c->in.clear();
    if (!req.empty() && req.back() == '\r')
        req.pop_back();
    s->answer(s->ctx, req, &c->out);
    c->out.push_back('\n');
    c->active_ms = now_ms;
    c->out_ms = now_ms;
    flush_client(s, c);
}

} // namespace

int status_server_open(status_server *s, const std::string &path, status_answer_fn answer,
                       status_fd_fn watch, void *ctx)
{
    if (!s || !answer || s->fd >= 0)
        return -1;
    sockaddr_un sa;
    socklen_t len = 0;
    if (!unix_addr_fill(&sa, path, &len))
        return -1;
    struct stat st;
    if (lstat(path.c_str(), &st) == 0) {
        if (!S_ISSOCK(st.st_mode))
            return -1;
        unlink(path.c_str());
    }
    int fd = socket(AF_UNIX, SOCK_STREAM, 0);
    if (fd < 0)
        return -1;
    set_nonblock(fd);
    // The socket is made 0600 from the start: nobody else can connect
    // between bind and chmod.
    mode_t old = umask(077);
    int rc = bind(fd, reinterpret_cast<sockaddr *>(&sa), len);
    umask(old);
    if (rc < 0 || chmod(path.c_str(), 0600) < 0 || listen(fd, STATUS_BACKLOG) < 0) {
        close(fd);
        return -1;
    }
    s->fd = fd;
    s->path = path;
    s->answer = answer;
    s->watch = watch;
    s->ctx = ctx;
    if (watch)
        watch(ctx, fd, STATUS_FD_ADD);
    return 0;
}

void status_server_close(status_server *s)
{
    if (!s)
        return;
    while (!s->clients.empty())
        drop_client(s, s->clients.back().fd);
    if (s->fd >= 0) {
        if (s->watch)
            s->watch(s->ctx, s->fd, STATUS_FD_REMOVE);
        close(s->fd);
        unlink(s->path.c_str());
        s->fd = -1;
    }
}

void status_server_readable(status_server *s, int fd, int64_t now_ms)
{
    if (!s)
        return;
    if (fd == s->fd) {
        accept_clients(s, now_ms);
        return;
    }
    if (status_client *c = find_client(s, fd))
        read_client(s, c, now_ms);
}

void status_server_writable(status_server *s, int fd, int64_t now_ms)
{
    (void)now_ms;
    if (status_client *c = s ? find_client(s, fd) : nullptr)
        flush_client(s, c);
}

void status_server_sweep(status_server *s, int64_t now_ms)
{
    if (!s)
        return;
    std::vector<int> gone;
    for (auto &c : s->clients) {
        if (!c.out.empty() ? now_ms - c.out_ms > STATUS_STALL_MS : now_ms - c.active_ms > STATUS_IDLE_MS)
            gone.push_back(c.fd);
    }
    for (int fd : gone)
        drop_client(s, fd);
    std::vector<int> waiting;
    for (auto &c : s->clients)
        if (!c.out.empty())
            waiting.push_back(c.fd);
    for (int fd : waiting)
        if (status_client *c = find_client(s, fd))
            flush_client(s, c);
}

bool status_server_pending(const status_server *s)
{
    if (!s)
        return false;
    for (const auto &c : s->clients)
        if (!c.out.empty())
            return true;
    return false;
}
