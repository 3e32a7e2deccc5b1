// The text framing of the group datagrams ("ui/1.0"): a start line with the
// message name twice, header lines "name: value", an empty line and an
// optional body of Content-Length bytes. One datagram is one message.
#pragma once

#include <cstddef>
#include <string>

constexpr size_t UIMSG_NAME_LEN = 32;   // names, terminator included
constexpr size_t UIMSG_VALUE_LEN = 128; // values, terminator included
constexpr int UIMSG_HEADERS = 16;
constexpr size_t UIMSG_DATAGRAM_MAX = 512;
constexpr size_t UIMSG_LINE_MAX = 511;
// Every message is built in a buffer of this size (terminator included).
constexpr size_t UIMSG_PACK_MAX = 128;

struct uimsg_attr {
    char name[UIMSG_NAME_LEN];
    char value[UIMSG_VALUE_LEN];
};

struct uimsg {
    char name[UIMSG_NAME_LEN];
    uimsg_attr headers[UIMSG_HEADERS];
    int header_count;
    int body_len;
    char *body; // allocated by the reader; uimsg_free releases it
};

// The received datagram being read: its bytes, how many are unread and the
// read position.
struct conn_reader {
    int fd;
    char buf[UIMSG_DATAGRAM_MAX];
    size_t left;
    size_t pos;
};

// Writes "<name> <name> ui/1.0\n", the body unchanged and "\n\n" into buf
// (size bytes). The length written, or -1 when the message does not fit.
int pack_event(char *buf, size_t size, const char *name, const char *body);

// Reads one message from the reader's datagram into msg: 1 for a message, 0
// for an empty first line, -1 for an error (nothing to read, an invalid
// header line, no memory). Never reads past the datagram.
int receive_and_parse_uimsg(conn_reader *reader, uimsg *msg);
// Splits one header line into slot: 0, or -1 for an invalid line.
int parse_attr(const char *line, uimsg_attr *slot);
// Releases the body of a parsed message.
void uimsg_free(uimsg *msg);

// The next byte of the datagram, or -1 at its end.
int conn_readchar(conn_reader *reader);
// One line without its newline (a CR before it is dropped), at most size - 1
// characters kept: the length, or -1 at the end of the datagram.
int conn_readline(conn_reader *reader, char *buf, size_t size);
// Up to length bytes of the datagram: the number copied.
size_t conn_read(conn_reader *reader, char *buf, size_t length);
// Takes a datagram of n bytes as the reader's input.
void conn_reader_load(conn_reader *reader, const char *data, size_t n);

// Text from a datagram as it may go into a log: control characters shown
// as "?", so no datagram writes lines or terminal sequences of its own.
std::string uimsg_log_text(const char *text);

// The value of the last header whose name begins with prefix (compared
// without regard to case over the prefix), or null.
const char *uimsg_header(const uimsg *msg, const char *prefix);
