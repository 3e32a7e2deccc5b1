// The AVS signalling cipher: row number and factor in clear, then the
// total length and the datagram XORed with the factor and a row of the AVS
// table.
#pragma once

#include <cstdint>

enum { AVS_HEADER_LEN = 4 };

// The frame of buf[0..len) for row r and factor f into out (len + 4 bytes).
void avs_frame(const unsigned char *buf, int len, uint8_t r, uint8_t f, unsigned char *out);
// Replaces buf[0..len) (cap bytes available) by its AVS form: len + 4; 0 for
// an empty datagram; -1 (unchanged) when it does not fit.
int avs_encrypt(unsigned char *buf, int len, int cap);
// 1 when buf[0..len) is a valid AVS datagram (the plain text, len - 4 bytes,
// now at the start, the rest cleared); 0 and unchanged otherwise.
int avs_decrypt(unsigned char *buf, int len);
// Reseeds the cipher's own generator as avs_encrypt does, with this time
// (tests); the process-wide generator is never touched.
void avs_draw(long seconds, uint8_t *r, uint8_t *f);
