// Control pipes: the named pipes made, opened and read line by line for local
// commands.
#include "core/ctl_pipe.h"

#include "core/atalog.h"

#include <cerrno>
#include <cstdlib>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

bool is_our_fifo(const struct stat &st) { return S_ISFIFO(st.st_mode) && st.st_uid == geteuid(); }

// Makes a fresh pipe at path. An old pipe of ours is replaced; anything else
// there (a file, a link, someone else's pipe) is left alone and refused.
bool make_fresh_fifo(const char *path)
{
    if (mkfifo(path, 0600) == 0)
        return true;
    if (errno != EEXIST)
        return false;
    struct stat st;
    if (lstat(path, &st) < 0)
        return false;
    if (!is_our_fifo(st)) {
        ATA_LOG(2, "FAILED: %s is not a pipe of ours", path);
        errno = EEXIST;
        return false;
    }
    if (unlink(path) < 0)
        return false;
    return mkfifo(path, 0600) == 0;
}

bool same_file(int a, int b)
{
    struct stat sa, sb;
    return fstat(a, &sa) == 0 && fstat(b, &sb) == 0 && sa.st_dev == sb.st_dev && sa.st_ino == sb.st_ino;
}

} // namespace

ctl_pipe *ctl_pipe_open(const char *path, bool create, line_handler handler, void *ctx,
                        appfw_sock_cb callback)
{
    if (!path || !handler || !callback) {
        errno = EINVAL;
        return nullptr;
    }
    if (create && !make_fresh_fifo(path))
        return nullptr;
    int nofollow = create ? O_NOFOLLOW : 0;
    int rfd = open(path, O_RDONLY | O_NONBLOCK | O_CLOEXEC | nofollow);
    if (rfd < 0)
        return nullptr;
    struct stat st;
    if (fstat(rfd, &st) < 0 || !S_ISFIFO(st.st_mode) || (create && !is_our_fifo(st))) {
        // Only a pipe blocks a reader: a plain file would read as end of
        // input on every pass.
        close(rfd);
        errno = EINVAL;
        return nullptr;
    }
    int wfd = open(path, O_WRONLY | O_NONBLOCK | O_CLOEXEC | nofollow);
    if (wfd < 0 || !same_file(rfd, wfd)) {
        int e = wfd < 0 ? errno : EINVAL;
        if (wfd >= 0)
            close(wfd);
        close(rfd);
        errno = e;
        return nullptr;
    }
    auto *p = static_cast<ctl_pipe *>(std::calloc(1, sizeof(ctl_pipe)));
    if (!p) {
        close(wfd);
        close(rfd);
        errno = ENOMEM;
        return nullptr;
    }
    p->rfd = rfd;
    p->wfd = wfd;
    p->handler = handler;
    p->ctx = ctx;
    linesplit_init(&p->ls);
    if (register_sock(rfd, APPFW_FD_READ, p, callback) < 0) {
        ctl_pipe_close(p);
        errno = EINVAL;
        return nullptr;
    }
    return p;
}

void ctl_pipe_close(ctl_pipe *p)
{
    if (!p)
        return;
    if (p->rfd >= 0) {
        unregister_sock(p->rfd);
        close(p->rfd);
    }
    if (p->wfd >= 0)
        close(p->wfd);
    std::free(p);
}

int ctl_pipe_read(ctl_pipe *p, int flags, int fd)
{
    if (!p || !(flags & APPFW_FD_READ))
        return 0;
    char buf[CTL_PIPE_READ_MAX];
    ssize_t n = read(fd, buf, sizeof buf);
    if (n <= 0) {
        if (n < 0 && (errno == EAGAIN || errno == EINTR))
            return 0;
        ATA_LOG(1, "SYS ERROR: %m");
        if (n == 0) {
            // Nobody can write any more: stop watching rather than spin.
            unregister_sock(fd);
        }
        return -1;
    }
    linesplit_feed(&p->ls, buf, static_cast<size_t>(n), p->handler, p->ctx);
    return 0;
}
