// The VOS signalling cipher: a 10-byte header, the identifier (the From
// user of the message) and the datagram enciphered with RC4 under the
// password of the local account of that identifier. And the VOS media key
// of a call.
#pragma once

#include <string>

struct phone;
struct call;
typedef struct osip_message osip_message_t;

enum {
    VOS_PROTOCOL_ID = 0x4B53,
    VOS_ALGORITHM = 1,
    VOS_HEADER_LEN = 10,
    VOS_ID_MAX = 127, // longest identifier sent or accepted
};

// The password of the local contact whose dial digits are id; false when
// there is none ("no group matched!", "no alias matched!").
bool get_vos_passwd_by_id(phone *ph, const std::string &id, std::string *key);
// The identifier of a datagram: the user of its From URI. For a response
// whose From user is no local account, the To user (our own identity)
// stands in, so that answers to calls from outside are not sent plain.
bool get_vos_id_by_msg(phone *ph, const unsigned char *data, int len, std::string *id,
                       std::string *key);

// Replaces buf[0..len) (cap bytes available) by its VOS form; the new
// length, or -1 with the datagram unchanged.
int vos_encrypt(phone *ph, unsigned char *buf, int len, int cap);
// Replaces a VOS datagram by its plain text at the start of buf, the rest of
// the received length cleared; the plain length, or -1 with buf unchanged.
int vos_decrypt(phone *ph, unsigned char *buf, int len);

// With VOS on, the call's cipher_key from the INVITE that opens it: the
// value of the first character of its Call-ID.
void get_vos_key(osip_message_t *msg, call *c);
