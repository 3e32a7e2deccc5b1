// Relay tunnel client: carries the agent's SIP datagrams through a SOCKS
// version 5 relay server (RFC 1928), logged in with no authentication, user
// name and password (RFC 1929) or the challenge method 173, which also
// scrambles the tunnelled payload with one byte. After the challenge method a
// private keep-alive on the control connection and on the UDP path watches
// the relay; a standard server (no authentication, user name and password)
// knows no such keep-alive, so there the keep-alive cycle only watches the
// control connection for its closure, with TCP keep-alive switched on.
//
// All operations return -1 on failure with the reason in the last error
// (and in errno); see the RELAY_E* codes.
#pragma once

#include <cstdint>
#include <netinet/in.h>
#include <string>
#include <sys/socket.h>

enum relay_option {
    RELAY_OPT_TIMEOUT = 1, // int, seconds; 0 or less: no limit
    RELAY_OPT_SERVER = 3,  // sockaddr_in
    RELAY_OPT_USER = 4,    // text, null clears
    RELAY_OPT_PASSWD = 5,  // text, null clears
    RELAY_OPT_ENCRYPT = 6, // int: offer the challenge method (scrambling)
};

enum {
    RELAY_STATE_READY = 4,
    RELAY_DEFAULT_TIMEOUT = 20,
    RELAY_CMD_UDP_ASSOCIATE = 3,
    RELAY_METHOD_NONE = 0,
    RELAY_METHOD_PASSWD = 2,
    RELAY_METHOD_CHALLENGE = 173,
    RELAY_KEEPALIVE_MARK = 173, // first byte of a keep-alive
    RELAY_KEEPALIVE_ASK = 0,
    RELAY_KEEPALIVE_ACK = 1,
    RELAY_HEADER_LEN = 10,      // tunnelled datagram header and keep-alive length
    RELAY_KEEPALIVE_LIMIT = 6,  // unanswered keep-alives tolerated
    RELAY_CMD_BUF = 1024,
    RELAY_PORT_TRIES = 10,
};

struct relay {
    int family = AF_INET;
    int type = SOCK_DGRAM;
    int protocol = IPPROTO_UDP;
    int data_sock = -1;
    int ctl_sock = -1;
    int timeout = RELAY_DEFAULT_TIMEOUT;
    int command = RELAY_CMD_UDP_ASSOCIATE;
    sockaddr_in server{};
    bool has_user = false;
    bool has_passwd = false;
    std::string user;
    std::string passwd; // never logged; wiped with the object
    int last_error = 0;
    int state = 0;
    int unanswered = 0;
    sockaddr_in own{};        // server's IP address, data socket's port
    sockaddr_in relay_addr{}; // where tunnelled datagrams go and come from
    unsigned char cmd[RELAY_CMD_BUF]{};
    int encrypt = 0;
    uint32_t assoc_key = 0; // challenge nonce; its low byte scrambles the payload
    bool private_keepalive = false; // the challenge method was negotiated
    int refused_reply = 0;          // reply code of a refused request, else 0
    // A keep-alive message arriving in pieces on the control connection.
    unsigned char ctl_in[RELAY_HEADER_LEN]{};
    int ctl_have = 0;
};

relay *relay_socket(int family, int type, int protocol);
int relay_setopt(relay *r, int option, const void *value);
int relay_bind(relay *r, const sockaddr *local, socklen_t len);
int relay_getsockname(relay *r, sockaddr *addr, socklen_t *len);
int relay_socket_no(relay *r);
int relay_sendto(relay *r, const void *data, int len, int flags, const sockaddr *to,
                 socklen_t to_len);
int relay_recvfrom(relay *r, void *buf, int size, int flags, sockaddr *from, socklen_t *from_len);
int relay_keepalive(relay *r);
int relay_get_last_error(relay *r);
// The reply code of the server's refusal of the request (the last error is
// that code then), 0 when the last login failed otherwise.
int relay_get_refused_reply(relay *r);
// RFC 1928's meaning of a reply code ("Command not supported" for 7).
const char *relay_reply_text(int code);
void relay_close(relay *r);

// The local port of a port-0 bind from a random number r: r taken modulo
// 65536, moved above the reserved ports.
int relay_random_port(long r);
// The challenge method's digest: MD5 of user, the 4 nonce bytes as sent
// and the password.
void relay_challenge_digest(const std::string &user, const unsigned char nonce[4],
                            const std::string &passwd, unsigned char digest[16]);
// The random source of the port choice (tests); null restores random().
void relay_set_random(long (*fn)());
