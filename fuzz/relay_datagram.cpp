// A datagram arriving at the SIP socket that the relay tunnel carries, as
// the socket poll hands it over: the tunnel's receive path (keep-alives,
// the datagram header and its address forms, the payload's scrambling), and
// after it the transport's (the signalling cipher, the filters, the parser,
// the transaction it reaches).
//
// Input: a flags byte (bit 0 scrambling on, bit 7 sent by a stranger
// instead of the relay, bits 1-6 choose the signalling cipher: none, fast,
// RC4, et263, VOS, AVS or N2C), the scrambling byte (also the et263
// variant), then the datagram.
#include "agent_world.h"
#include "cipher/cipher.h"
#include "relay/relay.h"

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <fcntl.h>
#include <poll.h>

namespace {

int bound_socket()
{
    int fd = socket(AF_INET, SOCK_DGRAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    bind(fd, reinterpret_cast<sockaddr *>(&a), sizeof a);
    return fd;
}

// The world's SIP socket carried by a relay logged in by hand: the relay
// server is a socket of ours on loopback.
struct tunnel {
    fuzz_agent::world &w;
    relay *r = nullptr;
    int server = bound_socket();
    int stranger = bound_socket();

    explicit tunnel(fuzz_agent::world &world) : w(world)
    {
        r = relay_socket(AF_INET, SOCK_DGRAM, IPPROTO_UDP);
        close(r->data_sock);
        r->data_sock = w.a.phone.sock; // the world's socket, closed by the world
        // Non-blocking, as the login leaves the data socket.
        fcntl(r->data_sock, F_SETFL, fcntl(r->data_sock, F_GETFL) | O_NONBLOCK);
        socklen_t l = sizeof r->relay_addr;
        getsockname(server, reinterpret_cast<sockaddr *>(&r->relay_addr), &l);
        r->state = RELAY_STATE_READY;
        w.a.phone.relay_conn = r;
    }
    ~tunnel()
    {
        cipher_install(nullptr);
        g_transport_hooks.relay = {};
        w.a.phone.relay_conn = nullptr;
        r->data_sock = -1;
        relay_close(r);
        close(server);
        close(stranger);
    }
    tunnel(const tunnel &) = delete;
    tunnel &operator=(const tunnel &) = delete;

    void arrive(const uint8_t *d, size_t n, bool from_stranger)
    {
        sockaddr_in to{};
        socklen_t tl = sizeof to;
        getsockname(w.a.phone.sock, reinterpret_cast<sockaddr *>(&to), &tl);
        sendto(from_stranger ? stranger : server, d, n, 0, reinterpret_cast<sockaddr *>(&to),
               sizeof to);
    }
    // What the datagram made the tunnel answer (a keep-alive's
    // acknowledgement) is read away.
    void drain()
    {
        char ack[64];
        while (recv(server, ack, sizeof ack, MSG_DONTWAIT) > 0) {
        }
    }
};

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    if (size < 2 || size > 8192)
        return 0;
    fuzz_agent::world w;
    static_cast<contact *>(static_cast<alias *>(
        static_cast<group *>(w.a.phone.groups.head->item)->aliases.head->item)
                               ->contacts.head->item)
        ->password = "fuzz-pw";
    int32_t *switches[] = {nullptr,       &gi_fast_crypt, &gi_rc4_crypt, &gi_et263_crypt,
                           &gi_vos_crypt, &gi_avs_crypt,  &gi_n2c_crypt};
    const int choice = (data[0] >> 1 & 0x3F) % 7;
    if (switches[choice])
        *switches[choice] = 1;
    gi_et263_crypt_t = data[1] % 5;
    tunnel t(w);
    t.r->encrypt = data[0] & 1;
    t.r->assoc_key = data[1];
    // The agent's wiring of the tunnel and the cipher, as at start-up.
    phone_set_hooks(&w.a.phone);
    t.arrive(data + 2, size - 2, data[0] & 0x80);
    // Loopback delivers at once; a datagram that was not sent is not waited for.
    pollfd p{w.a.phone.sock, POLLIN, 0};
    ksock *entry = ksock_find(&w.a.sockets, w.a.phone.sock);
    if (entry && entry->on_recv && poll(&p, 1, 0) == 1 && (p.revents & POLLIN))
        entry->on_recv(entry);
    w.pump();
    t.drain();
    return 0;
}
