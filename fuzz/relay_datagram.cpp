// A datagram arriving at the relay tunnel's data socket from the relay:
// keep-alives, tunnelled SIP with or without scrambling, and whatever else.
#include "relay/relay.h"

#include <arpa/inet.h>
#include <cstddef>
#include <cstdint>
#include <sys/socket.h>
#include <unistd.h>

namespace {

struct sockets {
    int relay_side = -1; // the relay server's datagram socket
    relay *r = nullptr;
    sockets()
    {
        r = relay_socket(AF_INET, SOCK_DGRAM, IPPROTO_UDP);
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        bind(r->data_sock, reinterpret_cast<sockaddr *>(&a), sizeof a);
        relay_side = socket(AF_INET, SOCK_DGRAM, 0);
        bind(relay_side, reinterpret_cast<sockaddr *>(&a), sizeof a);
        socklen_t l = sizeof r->relay_addr;
        getsockname(relay_side, reinterpret_cast<sockaddr *>(&r->relay_addr), &l);
        r->state = RELAY_STATE_READY;
    }
};

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    static sockets s;
    if (size < 1 || size > 8192)
        return 0;
    s.r->encrypt = data[0] & 1;
    s.r->assoc_key = data[0];
    sockaddr_in to{};
    socklen_t tl = sizeof to;
    getsockname(s.r->data_sock, reinterpret_cast<sockaddr *>(&to), &tl);
    sendto(s.relay_side, data + 1, size - 1, 0, reinterpret_cast<sockaddr *>(&to), sizeof to);
    char buf[2048];
    sockaddr_in from{};
    socklen_t fl = sizeof from;
    relay_recvfrom(s.r, buf, sizeof buf, 0, reinterpret_cast<sockaddr *>(&from), &fl);
    // An acknowledgement the datagram asked for waits at the relay side.
    char ack[64];
    while (recv(s.relay_side, ack, sizeof ack, MSG_DONTWAIT) > 0) {
    }
    return 0;
}
