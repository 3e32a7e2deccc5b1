// Small helpers the simulators share: directories, pid files, listening
// control sockets.
#include "boardsim.h"
#include "unix_addr.h"

#include <cerrno>
#include <cstdio>
#include <cstring>

#include <fcntl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

void sim_make_dirs(const std::string &dir)
{
    for (size_t i = 1; i <= dir.size(); ++i)
        if (i == dir.size() || dir[i] == '/')
            mkdir(dir.substr(0, i).c_str(), 0755);
}

std::string sim_parent(const std::string &path)
{
    size_t slash = path.rfind('/');
    return slash == std::string::npos || slash == 0 ? std::string("/") : path.substr(0, slash);
}

int sim_write_pidfile(const std::string &path)
{
    sim_make_dirs(sim_parent(path));
    int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC | O_NOFOLLOW, 0644);
    if (fd < 0)
        return -1;
    std::string text = std::to_string(getpid()) + "\n";
    ssize_t w = write(fd, text.data(), text.size());
    close(fd);
    return w == ssize_t(text.size()) ? 0 : -1;
}

// A fresh SOCK_SEQPACKET socket bound at path, mode 0600. A stale socket
// there is replaced; anything else at the path is refused.
int sim_listen_socket(const std::string &path, const char *prog)
{
    struct stat st;
    if (lstat(path.c_str(), &st) == 0) {
        if (!S_ISSOCK(st.st_mode)) {
            std::fprintf(stderr, "%s: %s exists and is not a socket\n", prog, path.c_str());
            return -1;
        }
        unlink(path.c_str());
    }
    struct sockaddr_un sa;
    if (!unix_addr_fill(&sa, path)) {
        std::fprintf(stderr, "%s: path too long: %s\n", prog, path.c_str());
        return -1;
    }
    int fd = socket(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
    if (fd < 0)
        return -1;
    mode_t old = umask(0177);
    int r = bind(fd, reinterpret_cast<struct sockaddr *>(&sa), sizeof sa);
    umask(old);
    if (r < 0 || listen(fd, 16) < 0) {
        std::fprintf(stderr, "%s: %s: %s\n", prog, path.c_str(), std::strerror(errno));
        close(fd);
        return -1;
    }
    return fd;
}

