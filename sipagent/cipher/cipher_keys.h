// Key material of the signalling ciphers. Each key is a setting of the
// store with a built-in default, so that a box can be given its own keys;
// both ends of a link must hold the same ones. None of them is ever logged.
//
//   SIP_FAST_CRYPT_KEY   32 hex digits: the fast cipher's 128-bit key (read as
//                        four 32-bit words in the machine's byte order)
//   SIP_AVS_CRYPT_TABLE  8192 hex digits: the AVS table, 256 rows of 16 bytes
//   SIP_N2C_CRYPT_MAP    512 hex digits: the N2C byte substitution (a
//                        permutation of the 256 byte values)
//   SIP_RC4_KEY          text: the RC4 key when --rc4-key is not given
//   SIP_RELAY_PASSWD     text: the relay password when --relay-passwd is not given
//
// A malformed setting is reported (never its value) and the built-in value
// is used instead.
#pragma once

#include <cstdint>

enum { AVS_ROWS = 256, AVS_ROW_LEN = 16 };

const uint32_t *cipher_fast_key();
const uint8_t (*cipher_avs_table())[AVS_ROW_LEN];
// The N2C substitution and its inverse.
const uint8_t *cipher_n2c_encode_map();
const uint8_t *cipher_n2c_decode_map();
// The store's RC4 key and relay password; null when not set.
const char *cipher_store_rc4_key();
const char *cipher_store_relay_passwd();

// Forgets what was read, so the next use reads the store again (tests).
void cipher_keys_reload();
