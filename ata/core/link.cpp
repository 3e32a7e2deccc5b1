// ata's link sockets toward the agent: binding, sending and receiving the line
// texts of each channel.
#include "core/link.h"

#include "channel/fxo.h"
#include "core/atalog.h"
#include "core/ipp_info.h"
#include "core/linesplit.h"
#include "boxact.h"
#include "zeq_root.h"
#include "unix_addr.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <sys/stat.h>
#include <unistd.h>

namespace {

// A send or receive that would block is tried this many times in all.
constexpr int IPP_ATTEMPTS = 6;

bool fill_unix_addr(sockaddr_un *addr, socklen_t *len, const std::string &path)
{
    return unix_addr_fill(addr, path, len);
}

void link_line(void *ctx, char *line) { process_ipp_info(static_cast<fxo_channel *>(ctx), line); }

} // namespace

int unix_datagram_sock_create(int fd, const char *path)
{
    sockaddr_un addr;
    socklen_t len;
    if (!path || !fill_unix_addr(&addr, &len, path)) {
        errno = ENAMETOOLONG;
        return -1;
    }
    bool own = fd < 0;
    if (own)
        fd = socket(AF_UNIX, SOCK_DGRAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
    if (fd < 0)
        return -1;
    unlink(path);
    // Only processes of our own user may talk to the channel.
    mode_t old = umask(0177);
    int rc = bind(fd, reinterpret_cast<sockaddr *>(&addr), len);
    umask(old);
    if (rc < 0) {
        int e = errno;
        if (own)
            close(fd);
        errno = e;
        return -1;
    }
    chmod(path, 0600);
    return fd;
}

int set_default_path(ipp_link *link)
{
    if (!link || !link->channel)
        return -1;
    std::string path = zeq_path_fmt("/tmp/.ippui_cli%d", link->channel->number);
    return fill_unix_addr(&link->peer, &link->peer_len, path) ? 0 : -1;
}

int ipp_callback_init(ipp_link *link, const char *path)
{
    if (!link || !path)
        return -1;
    std::string real = zeq_path(path);
    link->fd = unix_datagram_sock_create(-1, real.c_str());
    if (link->fd < 0) {
        ATA_LOG(2, "FAILED: %s: %m", real.c_str());
        return -1;
    }
    if (register_sock(link->fd, APPFW_FD_READ, link, ipp_info_callback) < 0) {
        ATA_LOG(2, "FAILED");
        close(link->fd);
        link->fd = -1;
        return -1;
    }
    return 0;
}

ipp_link *callback_create(fxo_channel *channel, const char *path)
{
    if (!channel || !path)
        return nullptr;
    auto *link = static_cast<ipp_link *>(std::calloc(1, sizeof(ipp_link)));
    if (!link) {
        ATA_LOG(1, "SYS ERROR: %m");
        return nullptr;
    }
    link->fd = -1;
    link->channel = channel;
    if (set_default_path(link) < 0 || ipp_callback_init(link, path) < 0) {
        std::free(link);
        return nullptr;
    }
    return link;
}

void callback_destroy(ipp_link *link)
{
    if (!link)
        return;
    if (link->fd >= 0) {
        unregister_sock(link->fd);
        close(link->fd);
    }
    std::free(link);
}

int ipp_info_callback(void *ctx, int flags, int fd)
{
    auto *link = static_cast<ipp_link *>(ctx);
    if (!link || !(flags & APPFW_FD_READ))
        return 0;
    char buf[IPP_DATAGRAM_MAX];
    ssize_t n = -1;
    for (int attempt = 0; attempt < IPP_ATTEMPTS; ++attempt) {
        std::memset(buf, 0, sizeof buf);
        // MSG_TRUNC: the datagram's real length, to see whether it was cut.
        n = recv(fd, buf, sizeof buf - 1, MSG_TRUNC);
        if (n >= 0 || errno != EAGAIN)
            break;
    }
    if (n < 0) {
        ATA_LOG(1, "SYS ERROR: %m");
        return -1;
    }
    bool truncated = static_cast<size_t>(n) > sizeof buf - 1;
    size_t len = truncated ? sizeof buf - 1 : static_cast<size_t>(n);
    buf[len] = '\0';
    if (std::strncmp(buf, "MSG", 3) == 0)
        process_ipp_info(link->channel, buf);
    else
        linesplit_datagram(buf, len, link_line, link->channel, truncated);
    return 0;
}

int unix_write(fxo_channel *channel, const char *text, size_t length)
{
    if (!channel || !channel->link || !text)
        return -1;
    ipp_link *link = channel->link;
    std::string msg(text, strnlen(text, length));
    ATA_LOG(4, "channel id=%d login=%d text=%s", channel->number, channel->login,
            ata_log_text(msg.c_str()).c_str());
    msg.push_back('\n');
    for (int attempt = 0; attempt < IPP_ATTEMPTS; ++attempt) {
        ssize_t n = sendto(link->fd, msg.data(), msg.size(), MSG_DONTWAIT,
                           reinterpret_cast<const sockaddr *>(&link->peer), link->peer_len);
        if (n >= 0)
            return static_cast<int>(n);
        ATA_LOG(4, "sock %d: %m", link->fd);
    }
    if (channel->login) {
        ATA_LOG(2, "channel %d: agent unreachable, restarting the media gateway", channel->number);
        boxact_restart_mg();
    }
    handle_RSIP_info(channel);
    return -1;
}

int unix_write_text(fxo_channel *channel, const char *text)
{
    return unix_write(channel, text, text ? std::strlen(text) : 0);
}
