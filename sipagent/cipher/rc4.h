// RC4 stream cipher. The signalling cipher and the VOS cipher set up a fresh
// state for every datagram.
#pragma once

#include <cstddef>
#include <cstdint>

struct rc4_state {
    uint8_t s[256];
    uint8_t i;
    uint8_t j;
};

// Key schedule; the key bytes are used cyclically. A key of length 0 acts
// as the one-byte key 0.
void rc4_setup(rc4_state *st, const unsigned char *key, size_t key_len);
// XORs the key stream into buf in place; the state carries on to the next call.
void rc4_crypt(rc4_state *st, unsigned char *buf, size_t len);
// A fresh state from a text key, applied to buf, the state wiped after.
void rc4_text_crypt(const char *key, unsigned char *buf, size_t len);
