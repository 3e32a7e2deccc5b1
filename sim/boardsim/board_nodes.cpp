// Node sockets of the board simulator: listen, accept, hello, records and
// ioctl requests, control commands.
#include "boardsim.h"

#include "devio.h"
#include "zeq_root.h"

#include <cerrno>
#include <cstdio>
#include <cstring>

#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

namespace {

void conn_drop(int fd)
{
    unregister_sock(fd);
    close(fd);
    board_get().conns.erase(fd);
}

void on_hello(board_conn &c, const char *pkt, size_t n)
{
    std::string hello(pkt, n);
    const std::string data = DEVIO_HELLO_DATA;
    if (hello == DEVIO_HELLO_IOCTL) {
        c.role = CONN_IOCTL;
    } else if (hello.compare(0, data.size(), data) == 0) {
        std::string mode = hello.substr(data.size());
        if (mode != "r" && mode != "w" && mode != "rw") {
            conn_drop(c.fd);
            return;
        }
        c.role = CONN_DATA;
        c.rd = mode.find('r') != std::string::npos;
        c.wr = mode.find('w') != std::string::npos;
        c.have_prev = false;
        DEBUG_LOG(APPFW_LOG_INFO, "%s opened (%s)", c.node->name.c_str(), mode.c_str());
    } else {
        DEBUG_LOG(APPFW_LOG_FAIL, "%s: unknown hello", c.node->name.c_str());
        conn_drop(c.fd);
    }
}

void on_ioctl(board_conn &c, const unsigned char *pkt, size_t n)
{
    int32_t result = -1;
    int err = EINVAL;
    std::string arg;
    if (n >= sizeof(devio_wire_req)) {
        uint32_t request = devio_get_le32(pkt);
        uint32_t len = devio_get_le32(pkt + 4);
        if (len == n - sizeof(devio_wire_req) && len <= DEVIO_MAX_ARG) {
            arg.assign(reinterpret_cast<const char *>(pkt + 8), len);
            int expect = devio_ioctl_length(request);
            if (expect >= 0 && size_t(expect) == len)
                result = board_ioctl(c, request, arg, &err);
            else
                DEBUG_LOG(APPFW_LOG_FAIL, "%s: request 0x%x with %u bytes refused", c.node->name.c_str(),
                          request, len);
        }
    }
    unsigned char rep[sizeof(devio_wire_reply) + DEVIO_MAX_ARG];
    devio_put_le32(rep, uint32_t(result));
    devio_put_le32(rep + 4, uint32_t(result < 0 ? err : 0));
    devio_put_le32(rep + 8, uint32_t(arg.size()));
    std::memcpy(rep + 12, arg.data(), arg.size());
    if (send(c.fd, rep, 12 + arg.size(), MSG_NOSIGNAL | MSG_DONTWAIT) < 0)
        conn_drop(c.fd);
}

void on_control(board_conn &c, const char *pkt, size_t n)
{
    std::string line(pkt, n);
    while (!line.empty() && (line.back() == '\n' || line.back() == '\r'))
        line.pop_back();
    std::string answer = board_command(line);
    if (answer.size() > 65000)
        answer.resize(65000);
    if (send(c.fd, answer.data(), answer.size(), MSG_NOSIGNAL | MSG_DONTWAIT) < 0)
        conn_drop(c.fd);
}

int conn_cb(void *, int flags, int fd)
{
    auto it = board_get().conns.find(fd);
    if (it == board_get().conns.end()) {
        unregister_sock(fd);
        return 0;
    }
    board_conn &c = it->second;
    static unsigned char pkt[65536];
    ssize_t n = recv(fd, pkt, sizeof pkt, MSG_DONTWAIT);
    if (n < 0 && (errno == EAGAIN || errno == EINTR))
        return 0;
    if (n <= 0) {
        if (c.role == CONN_DATA)
            DEBUG_LOG(APPFW_LOG_INFO, "%s closed", c.node->name.c_str());
        conn_drop(fd);
        return 0;
    }
    (void)flags;
    switch (c.role) {
    case CONN_HELLO:
        on_hello(c, reinterpret_cast<char *>(pkt), size_t(n));
        break;
    case CONN_IOCTL:
        on_ioctl(c, pkt, size_t(n));
        break;
    case CONN_DATA:
        board_data_in(c, pkt, size_t(n));
        break;
    case CONN_CONTROL:
        on_control(c, reinterpret_cast<char *>(pkt), size_t(n));
        break;
    case CONN_VOICE:
        board_audio_in(c, pkt, size_t(n));
        break;
    }
    return 0;
}

int listen_cb(void *ctx, int, int fd)
{
    auto *node = static_cast<board_node *>(ctx);
    int cfd = accept4(fd, nullptr, nullptr, SOCK_CLOEXEC | SOCK_NONBLOCK);
    if (cfd < 0)
        return 0;
    board_conn c;
    c.fd = cfd;
    c.node = node;
    c.role = node->kind == NODE_CONTROL ? CONN_CONTROL : CONN_HELLO;
    if (node->kind == NODE_VOIP || node->kind == NODE_GSM) {
        // A few frames in flight at most: a side that stalls loses frames
        // instead of piling them up.
        int buf = 4096;
        setsockopt(cfd, SOL_SOCKET, SO_SNDBUF, &buf, sizeof buf);
        c.role = CONN_VOICE;
        DEBUG_LOG(APPFW_LOG_INFO, "%s connected", node->name.c_str());
    }
    board_get().conns[cfd] = c;
    register_sock(cfd, APPFW_FD_READ, nullptr, conn_cb);
    return 0;
}

} // namespace

int board_open(const std::string &ctl_path)
{
    board &b = board_get();
    b.nodes.clear();
    b.nodes.reserve(size_t(4 * b.channels + 4));
    for (int i = 0; i < b.channels; ++i) {
        b.nodes.push_back({NODE_DSPCTL, i, "vpdspctl" + std::to_string(i), zeq_path_fmt(DEVIO_VPDSPCTL_NODE, i)});
        b.nodes.push_back({NODE_DSP, i, "vpdsp" + std::to_string(i), zeq_path_fmt(DEVIO_VPDSP_NODE, i)});
    }
    for (int i = 0; i < b.channels; ++i) {
        b.nodes.push_back({NODE_VOIP, i, "voip" + std::to_string(i), zeq_path_fmt(BOARD_VOIP_PORT, i)});
        b.nodes.push_back({NODE_GSM, i, "gsm" + std::to_string(i), zeq_path_fmt(BOARD_GSM_PORT, i)});
    }
    // The capture device shares a playback node's path when the board has
    // that channel, else it is a node of its own.
    std::string capture = zeq_path(b.capture_node);
    bool shared = false;
    for (auto &n : b.nodes)
        if (n.kind == NODE_DSP && n.path == capture)
            shared = n.capture = true;
    if (!shared) {
        std::string name = b.capture_node.substr(b.capture_node.rfind('/') + 1);
        b.nodes.push_back({NODE_CAPTURE, -1, name, capture});
        b.nodes.back().capture = true;
    }
    b.nodes.push_back({NODE_GPIO, -1, "gpio", zeq_path(DEVIO_GPIO_NODE)});
    b.nodes.push_back({NODE_LAMP, -1, "lamp", zeq_path(DEVIO_LAMP_NODE)});
    b.nodes.push_back({NODE_CONTROL, -1, "control", ctl_path});
    for (auto &n : b.nodes) {
        n.listen_fd = sim_listen_socket(n.path, "boardsim");
        if (n.listen_fd < 0 || register_sock(n.listen_fd, APPFW_FD_READ, &n, listen_cb) < 0) {
            board_close();
            return -1;
        }
    }
    return 0;
}

void board_close()
{
    board &b = board_get();
    while (!b.conns.empty())
        conn_drop(b.conns.begin()->first);
    for (auto &n : b.nodes) {
        if (n.listen_fd >= 0) {
            unregister_sock(n.listen_fd);
            close(n.listen_fd);
            unlink(n.path.c_str());
        }
        n.listen_fd = -1;
    }
}

int board_send(board_node_kind kind, int ch, const void *rec, size_t len)
{
    board &b = board_get();
    int readers = 0, took = 0;
    std::vector<int> dead;
    for (auto &[fd, c] : b.conns) {
        if (c.role != CONN_DATA || !c.rd || c.node->kind != kind || c.node->ch != ch)
            continue;
        ++readers;
        ssize_t r = send(fd, rec, len, MSG_NOSIGNAL | MSG_DONTWAIT);
        if (r == ssize_t(len)) {
            ++took;
        } else {
            ++b.drops;
            if (r < 0 && errno != EAGAIN && errno != EWOULDBLOCK)
                dead.push_back(fd);
        }
    }
    for (int fd : dead)
        conn_drop(fd);
    return readers ? took : -1;
}

int board_send_if(bool (*pick)(const board_conn &, int), int arg, const void *rec, size_t len, int *readers)
{
    board &b = board_get();
    int lost = 0;
    *readers = 0;
    std::vector<int> dead;
    for (auto &[fd, c] : b.conns) {
        if (!pick(c, arg))
            continue;
        ++*readers;
        ssize_t r = send(fd, rec, len, MSG_NOSIGNAL | MSG_DONTWAIT);
        if (r != ssize_t(len)) {
            ++lost;
            if (r < 0 && errno != EAGAIN && errno != EWOULDBLOCK)
                dead.push_back(fd);
        }
    }
    for (int fd : dead)
        conn_drop(fd);
    return lost;
}

std::string board_conn_list()
{
    std::string out;
    for (auto &[fd, c] : board_get().conns) {
        if (c.role != CONN_DATA && c.role != CONN_VOICE)
            continue;
        if (!out.empty())
            out += ' ';
        if (c.role == CONN_VOICE)
            out += c.node->name + ":voice";
        else
            out += c.node->name + ":" + (c.rd ? "r" : "") + (c.wr ? "w" : "");
    }
    return out;
}

int board_hangup(const std::string &name)
{
    board &b = board_get();
    bool known = false;
    for (auto &n : b.nodes)
        known = known || n.name == name;
    if (!known)
        return -1;
    std::vector<int> fds;
    for (auto &[fd, c] : b.conns)
        if (c.node->name == name)
            fds.push_back(fd);
    for (int fd : fds)
        conn_drop(fd);
    return int(fds.size());
}
