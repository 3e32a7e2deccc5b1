// STUN (RFC 3489, the classic form) on the SIP socket: the Binding Request
// the phone sends to learn the public mapping of that socket, the decoder
// of the answers and the filter the receive path offers every datagram.
#pragma once

#include <cstdint>
#include <netinet/in.h>

struct obj;
struct phone;

enum : uint16_t {
    STUN_BINDING_REQUEST = 0x0001,
    STUN_BINDING_RESPONSE = 0x0101,
    STUN_BINDING_ERROR_RESPONSE = 0x0111,

    STUN_MAPPED_ADDRESS = 0x0001,
    STUN_RESPONSE_ADDRESS = 0x0002,
    STUN_CHANGE_REQUEST = 0x0003,
    STUN_SOURCE_ADDRESS = 0x0004,
    STUN_CHANGED_ADDRESS = 0x0005,
    STUN_USERNAME = 0x0006,
    STUN_PASSWORD = 0x0007,
    STUN_MESSAGE_INTEGRITY = 0x0008,
    STUN_ERROR_CODE = 0x0009,
    STUN_UNKNOWN_ATTRIBUTES = 0x000A,
    STUN_REFLECTED_FROM = 0x000B,
    // Later servers add these after the classic MAPPED-ADDRESS.
    STUN_XOR_MAPPED_ADDRESS = 0x0020,
    STUN_XOR_MAPPED_ADDRESS_OLD = 0x8020,

    STUN_CHANGE_IP_FLAG = 0x04,
    STUN_CHANGE_PORT_FLAG = 0x02,
};

enum {
    STUN_HEADER_LEN = 20,
    STUN_ID_LEN = 16,
    STUN_MAX_MESSAGE = 2048,  // encoder buffer
    STUN_DEFAULT_PORT = 3478,
    STUN_MAX_STRING = 256,    // USERNAME / PASSWORD value (length below this)
    STUN_MAX_ERROR_LEN = 263, // ERROR-CODE attribute length
    STUN_MAX_REASON = STUN_MAX_ERROR_LEN - 4,
    STUN_MAX_UNKNOWN = 8,     // UNKNOWN-ATTRIBUTES entries (length at most 19)
    STUN_INTEGRITY_LEN = 20,
};

struct stun_addr4 {
    uint16_t port = 0; // host order
    uint32_t addr = 0; // host order
};

struct stun_atr_address4 {
    uint8_t pad = 0;
    uint8_t family = 0;
    stun_addr4 ipv4;
};

struct stun_msg_hdr {
    uint16_t msg_type = 0;
    uint16_t msg_length = 0;
    uint8_t id[STUN_ID_LEN] = {};
};

struct stun_atr_string {
    char value[STUN_MAX_STRING] = {};
    uint16_t size = 0;
};

struct stun_atr_error {
    uint8_t error_class = 0;
    uint8_t number = 0;
    char reason[STUN_MAX_REASON + 1] = {};
    uint16_t size_reason = 0;
};

struct stun_atr_unknown {
    uint16_t attr_type[STUN_MAX_UNKNOWN] = {};
    uint16_t num_attributes = 0;
};

struct stun_message {
    stun_msg_hdr hdr;
    bool has_mapped_address = false;
    stun_atr_address4 mapped_address;
    bool has_response_address = false;
    stun_atr_address4 response_address;
    bool has_change_request = false;
    uint32_t change_request = 0;
    bool has_source_address = false;
    stun_atr_address4 source_address;
    bool has_changed_address = false;
    stun_atr_address4 changed_address;
    bool has_username = false;
    stun_atr_string username;
    bool has_password = false;
    stun_atr_string password;
    bool has_message_integrity = false;
    uint8_t message_integrity[STUN_INTEGRITY_LEN] = {};
    bool has_error_code = false;
    stun_atr_error error_code;
    bool has_unknown_attributes = false;
    stun_atr_unknown unknown_attributes;
    bool has_reflected_from = false;
    stun_atr_address4 reflected_from;
    bool has_xor_mapped_address = false;
    stun_atr_address4 xor_mapped_address; // as on the wire (not un-XORed)
};

// Fills a Binding Request: record cleared, random transaction ID (a
// non-zero id replaces its first byte), CHANGE-REQUEST with the two flags,
// USERNAME only for a non-empty user name (zero-padded to a multiple of 4).
void stunBuildReqSimple(stun_message *msg, const char *username, bool change_port, bool change_ip,
                        unsigned int id = 0);
// Serialises the attributes present, in ascending order of type, into buf
// (size bytes); the length field is filled in last. With trace on the
// encoder says what it writes on standard output. The number of bytes, or
// 0 when the message does not fit. No MESSAGE-INTEGRITY is ever written
// (password is accepted for the classic signature and not used).
unsigned int stunEncodeMessage(const stun_message &msg, char *buf, unsigned int size,
                               const char *password, bool trace);
// Decodes a datagram (the record is cleared first; problems are printed on
// standard output). True when every attribute was consumed and valid. A
// decoding that stops early keeps what was decoded before the stop.
bool stunParseMessage(const char *data, unsigned int size, stun_message *msg, bool trace);
// "%d.%d.%d.%d:%d" on standard output.
void printStunAddress4(const stun_addr4 &addr);

// ---- the STUN client of the SIP socket ----------------------------------

enum {
    STUN_OUTSTANDING = 8, // requests whose answer is still taken
};

// Sends one Binding Request from the SIP socket to the STUN server
// host:port and remembers its transaction ID. From then on that server is
// the one whose answers are believed, and what goes to it or comes from it
// is never ciphered. 0, or -1 when the request could not be queued.
int transport_stun_request(obj *app, const char *host, int port);
// Offered every received datagram before SIP parsing: 0 when it was a
// Binding Response and was used up (also when it was not the answer to one
// of our requests and is dropped), -1 otherwise (SIP parsing goes on). A
// believed answer is handed up (transport_up_stun_mapped).
// from: the datagram's source (null: none known, no answer is accepted).
int transport_stun_filter(obj *app, const char *data, int len, const sockaddr_in *from);
// The two in the form of the transport's STUN hooks (transport_stun_ops):
// every datagram is offered to the filter once a request has gone out.
int transport_stun_hook(obj *app, const char *data, int len, const sockaddr_in *from);
// 1 when addr is the STUN server's address (a name: as last resolved).
int transport_stun_is_server(obj *app, const sockaddr_in *addr);
// Forgets the outstanding requests and the server.
void transport_stun_reset();
