// The N2C signalling cipher: a header word 1, the count of the following
// bytes, then the datagram through a byte substitution.
#pragma once

enum { N2C_HEADER_WORD = 1, N2C_HEADER_LEN = 4 };

// Replaces buf[0..len) (cap bytes available, room for len + 4 and a zero
// byte) by its N2C form: len + 4, or -1 (unchanged) for an empty datagram
// or one that does not fit.
int n2c_encrypt(unsigned char *buf, int len, int cap);
// The plain length with the plain text at the start of buf, or -1 when the
// datagram is not N2C (unchanged).
int n2c_decrypt(unsigned char *buf, int len);
