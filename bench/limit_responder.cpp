// The limit of a UDP SIP responder, for comparison: answers every request
// with a fixed-shape 200 OK built from its Via, From, To, Call-ID and CSeq
// lines (a To tag added), nothing else. One recvmmsg takes what is waiting
// (up to 64 datagrams), one sendmsg per answer. No parser, no transaction,
// no log: what any answer costs at least on this host.
//
// usage: bench_limit_responder PORT   (binds 127.0.0.1:PORT, runs until killed)
#include <arpa/inet.h>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <netinet/in.h>
#include <string>
#include <string_view>
#include <sys/socket.h>
#include <unistd.h>

namespace {

constexpr int BATCH = 64;
constexpr size_t SIZE = 4096;

// The header lines the answer copies, by name (case-insensitive, compact
// forms too).
bool wanted(std::string_view line)
{
    static constexpr std::string_view names[] = {"via:", "v:", "from:", "f:", "to:", "t:",
                                                 "call-id:", "i:", "cseq:"};
    for (std::string_view n : names)
        if (line.size() >= n.size() && strncasecmp(line.data(), n.data(), n.size()) == 0)
            return true;
    return false;
}

bool is_to(std::string_view line)
{
    return (line.size() >= 3 && strncasecmp(line.data(), "to:", 3) == 0) ||
           (line.size() >= 2 && strncasecmp(line.data(), "t:", 2) == 0);
}

size_t answer(const char *req, size_t n, char *out, size_t cap)
{
    std::string a = "SIP/2.0 200 OK\r\n";
    std::string_view text(req, n);
    size_t pos = text.find("\r\n");
    while (pos != std::string_view::npos) {
        size_t start = pos + 2;
        size_t end = text.find("\r\n", start);
        if (end == std::string_view::npos || end == start)
            break;
        std::string_view line = text.substr(start, end - start);
        if (wanted(line)) {
            a.append(line);
            if (is_to(line) && line.find(";tag=") == std::string_view::npos)
                a += ";tag=limit";
            a += "\r\n";
        }
        pos = end;
    }
    a += "Content-Length: 0\r\n\r\n";
    if (a.size() > cap)
        return 0;
    memcpy(out, a.data(), a.size());
    return a.size();
}

} // namespace

int main(int argc, char **argv)
{
    if (argc != 2) {
        fprintf(stderr, "usage: %s PORT\n", argv[0]);
        return 2;
    }
    int fd = socket(AF_INET, SOCK_DGRAM, 0);
    sockaddr_in me{};
    me.sin_family = AF_INET;
    me.sin_port = htons(static_cast<uint16_t>(atoi(argv[1])));
    me.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (fd < 0 || bind(fd, reinterpret_cast<sockaddr *>(&me), sizeof me) < 0) {
        perror("bind");
        return 1;
    }
    static char in[BATCH][SIZE];
    static sockaddr_in from[BATCH];
    iovec iov[BATCH];
    mmsghdr msgs[BATCH];
    char out[SIZE];
    fprintf(stderr, "limit responder ready on %s\n", argv[1]);
    for (;;) {
        for (int i = 0; i < BATCH; ++i) {
            iov[i] = iovec{in[i], SIZE};
            msgs[i].msg_hdr = msghdr{};
            msgs[i].msg_hdr.msg_name = &from[i];
            msgs[i].msg_hdr.msg_namelen = sizeof from[i];
            msgs[i].msg_hdr.msg_iov = &iov[i];
            msgs[i].msg_hdr.msg_iovlen = 1;
        }
        int got = recvmmsg(fd, msgs, BATCH, MSG_WAITFORONE, nullptr);
        if (got < 0) {
            if (errno == EINTR)
                continue;
            perror("recvmmsg");
            return 1;
        }
        for (int i = 0; i < got; ++i) {
            size_t len = answer(in[i], msgs[i].msg_len, out, sizeof out);
            if (!len)
                continue;
            iovec o{out, len};
            msghdr m{};
            m.msg_name = &from[i];
            m.msg_namelen = msgs[i].msg_hdr.msg_namelen;
            m.msg_iov = &o;
            m.msg_iovlen = 1;
            sendmsg(fd, &m, 0);
        }
    }
}
