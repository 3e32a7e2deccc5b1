// Device layer: real nodes through the system, the board simulator over
// SOCK_SEQPACKET sockets (wire form in devio.h).
#include "devio.h"

#include "zeq_root.h"
#include "unix_addr.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <map>
#include <string>

#include <fcntl.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

namespace {

struct ioctl_desc {
    unsigned long request;
    int length;
    int dir;
    int words; // leading 32-bit words of the block; the rest are bytes
};

constexpr ioctl_desc k_ioctls[] = {
    {VPDSP_IOC_TONE, 4, DEVIO_ARG_IN, 1},
    {VPDSP_IOC_MODE, 4, DEVIO_ARG_IN, 1},
    {VPDSP_IOC_DETECT, 4, DEVIO_ARG_IN, 1},
    {VPDSP_IOC_GPIO_CONFIG, 8, DEVIO_ARG_IN, 0}, // a block of bytes
    {GPIO_IOC_READ, 5, DEVIO_ARG_INOUT, 1},
    {GPIO_IOC_WRITE, 8, DEVIO_ARG_IN, 2},
    {GPIO_IOC_IRQ, 8, DEVIO_ARG_IN, 2},
    {GPIO_IOC_IRQ_EDGE, 4, DEVIO_ARG_IN, 1},
    {GPIO_IOC_IRQ_DEBOUNCE, 4, DEVIO_ARG_IN, 1},
};

struct sim_conn {
    std::string path;  // mapped node path
    int ioctl_fd = -1;
};

std::map<int, sim_conn> g_sim;
int g_lamp_fd = -1;

std::string map_path(const char *path)
{
    const std::string &root = zeq_root();
    if (!root.empty() && std::strncmp(path, root.c_str(), root.size()) == 0 && path[root.size()] == '/')
        return path;
    return zeq_path(path);
}

bool is_socket(const std::string &path)
{
    struct stat st;
    return stat(path.c_str(), &st) == 0 && S_ISSOCK(st.st_mode);
}

// A connection to the node named by hello; -1 with errno on failure.
int sim_connect(const std::string &path, const char *hello)
{
    struct sockaddr_un sa;
    if (!unix_addr_fill(&sa, path)) {
        errno = ENAMETOOLONG;
        return -1;
    }
    int fd = socket(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC, 0);
    if (fd < 0)
        return -1;
    if (connect(fd, reinterpret_cast<struct sockaddr *>(&sa), sizeof sa) < 0 ||
        send(fd, hello, std::strlen(hello), MSG_NOSIGNAL) < 0) {
        int e = errno;
        close(fd);
        errno = e;
        return -1;
    }
    return fd;
}

int ioctl_conn(sim_conn &c)
{
    if (c.ioctl_fd >= 0)
        return c.ioctl_fd;
    int fd = sim_connect(c.path, DEVIO_HELLO_IOCTL);
    if (fd < 0)
        return -1;
    struct timeval tv = {DEVIO_IOCTL_TIMEOUT_MS / 1000, (DEVIO_IOCTL_TIMEOUT_MS % 1000) * 1000};
    setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
    c.ioctl_fd = fd;
    return fd;
}

void drop_ioctl_conn(sim_conn &c)
{
    if (c.ioctl_fd >= 0)
        close(c.ioctl_fd);
    c.ioctl_fd = -1;
}

// An argument block begins with `words` 32-bit words in the caller's byte
// order, then bytes; on the wire its words are little-endian, like every
// other word of the simulator.
void args_to_wire(unsigned char *wire, const void *arg, size_t len, int words)
{
    const auto *in = static_cast<const unsigned char *>(arg);
    size_t w_end = std::min(len, size_t(words) * 4);
    for (size_t i = 0; i + 4 <= w_end; i += 4) {
        uint32_t w;
        std::memcpy(&w, in + i, 4);
        devio_put_le32(wire + i, w);
    }
    std::memcpy(wire + w_end, in + w_end, len - w_end);
}

void args_from_wire(void *arg, const unsigned char *wire, size_t len, int words)
{
    auto *out = static_cast<unsigned char *>(arg);
    size_t w_end = std::min(len, size_t(words) * 4) / 4 * 4;
    for (size_t i = 0; i + 4 <= w_end; i += 4) {
        uint32_t w = devio_get_le32(wire + i);
        std::memcpy(out + i, &w, 4);
    }
    std::memcpy(out + w_end, wire + w_end, len - w_end);
}

const ioctl_desc *find_ioctl(unsigned long request)
{
    for (const auto &d : k_ioctls)
        if (d.request == request)
            return &d;
    return nullptr;
}

int sim_ioctl(sim_conn &c, unsigned long request, void *arg)
{
    const ioctl_desc *desc = find_ioctl(request);
    if (!desc) {
        errno = EINVAL;
        return -1;
    }
    int dir = desc->dir, len = desc->length;
    if (!arg) {
        errno = EFAULT;
        return -1;
    }
    int fd = ioctl_conn(c);
    if (fd < 0)
        return -1;
    unsigned char req[sizeof(devio_wire_req) + DEVIO_MAX_ARG];
    devio_put_le32(req, uint32_t(request));
    devio_put_le32(req + 4, uint32_t(len));
    args_to_wire(req + 8, arg, size_t(len), desc->words);
    if (send(fd, req, 8 + size_t(len), MSG_NOSIGNAL) < 0) {
        drop_ioctl_conn(c);
        errno = EIO;
        return -1;
    }
    unsigned char rep[sizeof(devio_wire_reply) + DEVIO_MAX_ARG];
    ssize_t n = recv(fd, rep, sizeof rep, 0);
    if (n < 12) {
        int e = (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) ? ETIMEDOUT : EIO;
        // A late reply would answer the next request: start afresh.
        drop_ioctl_conn(c);
        errno = e;
        return -1;
    }
    int32_t result = int32_t(devio_get_le32(rep));
    int32_t error = int32_t(devio_get_le32(rep + 4));
    uint32_t rlen = devio_get_le32(rep + 8);
    if (rlen > size_t(n) - 12)
        rlen = uint32_t(size_t(n) - 12);
    if (dir == DEVIO_ARG_INOUT)
        args_from_wire(arg, rep + 12, rlen < uint32_t(len) ? rlen : uint32_t(len), desc->words);
    if (result < 0) {
        errno = error > 0 ? error : EIO;
        return -1;
    }
    return result;
}

} // namespace

int devio_ioctl_length(unsigned long request, int *dir)
{
    const ioctl_desc *d = find_ioctl(request);
    if (!d)
        return -1;
    if (dir)
        *dir = d->dir;
    return d->length;
}

int devio_open(const char *path, int flags)
{
    if (!path || !*path) {
        errno = EINVAL;
        return -1;
    }
    std::string mapped = map_path(path);
    if (!is_socket(mapped))
        return open(mapped.c_str(), flags | O_CLOEXEC);
    const char *mode = "rw";
    switch (flags & O_ACCMODE) {
    case O_RDONLY:
        mode = "r";
        break;
    case O_WRONLY:
        mode = "w";
        break;
    default:
        break;
    }
    std::string hello = std::string(DEVIO_HELLO_DATA) + mode;
    int fd = sim_connect(mapped, hello.c_str());
    if (fd < 0)
        return -1;
    if ((flags & O_NONBLOCK) && fcntl(fd, F_SETFL, fcntl(fd, F_GETFL) | O_NONBLOCK) < 0) {
        int e = errno;
        close(fd);
        errno = e;
        return -1;
    }
    auto old = g_sim.find(fd);
    if (old != g_sim.end()) {
        // Left over from a descriptor closed behind our back.
        drop_ioctl_conn(old->second);
        g_sim.erase(old);
    }
    g_sim[fd].path = mapped;
    return fd;
}

ssize_t devio_read(int fd, void *buf, size_t len)
{
    return read(fd, buf, len);
}

ssize_t devio_write(int fd, const void *buf, size_t len)
{
    if (g_sim.count(fd))
        return send(fd, buf, len, MSG_NOSIGNAL);
    return write(fd, buf, len);
}

int devio_ioctl(int fd, unsigned long request, void *arg)
{
    auto it = g_sim.find(fd);
    if (it == g_sim.end())
        return ioctl(fd, request, arg);
    return sim_ioctl(it->second, request, arg);
}

int devio_close(int fd)
{
    auto it = g_sim.find(fd);
    if (it != g_sim.end()) {
        drop_ioctl_conn(it->second);
        g_sim.erase(it);
    }
    return close(fd);
}

int devio_is_sim(int fd)
{
    return g_sim.count(fd) ? 1 : 0;
}

int devio_lamp(int output, int level)
{
    unsigned char rec[DEVIO_LAMP_RECORD_LEN];
    devio_put_le32(rec, uint32_t(output));
    devio_put_le32(rec + 4, uint32_t(level ? 1 : 0));
    for (int attempt = 0; attempt < 2; ++attempt) {
        if (g_lamp_fd < 0) {
            std::string path = zeq_path(DEVIO_LAMP_NODE);
            if (!is_socket(path))
                return 0;  // a box without lamps
            g_lamp_fd = sim_connect(path, DEVIO_HELLO_DATA "w");
            if (g_lamp_fd < 0)
                return -1;
        }
        if (send(g_lamp_fd, rec, sizeof rec, MSG_NOSIGNAL | MSG_DONTWAIT) == ssize_t(sizeof rec))
            return 0;
        close(g_lamp_fd);
        g_lamp_fd = -1;
    }
    return -1;
}
