// XTEA block cipher (Needham and Wheeler) with a settable number of cycles,
// and the fast signalling cipher built on it: 8 cycles, every 8-byte block
// on its own, with the fast key of the store.
#pragma once

#include <cstdint>

enum { FAST_CRYPT_CYCLES = 8, XTEA_BLOCK = 8 };

// One block: in and out as two 32-bit numbers (y, z); out may be in.
void encipher_new(const uint32_t in[2], uint32_t out[2], const uint32_t key[4], unsigned cycles);
void decipher_new(const uint32_t in[2], uint32_t out[2], const uint32_t key[4], unsigned cycles);

// Each 8-byte block of data (read in network byte order) into out, which may
// be data. -1 and nothing written unless len is a multiple of 8; else 0.
int fast_encrypt(const unsigned char *data, int len, unsigned char *out);
int fast_decrypt(const unsigned char *data, int len, unsigned char *out);
// The same with an explicit key (tests, and both ends of a link).
int fast_encrypt_key(const unsigned char *data, int len, unsigned char *out, const uint32_t key[4]);
int fast_decrypt_key(const unsigned char *data, int len, unsigned char *out, const uint32_t key[4]);
