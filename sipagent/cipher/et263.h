// The et263 signalling cipher: a byte permutation of the head of the
// datagram, its own inverse, so one call enciphers and deciphers.
#pragma once

// The transform chosen by gi_et263_crypt_t at first use, for the life of
// the process.
struct encryptent {
    int type = 1;
    int group = 4; // bytes moved as one group
    void (*apply)(unsigned char *data, int n) = nullptr;
};

// Transform objects by type (1 and any unknown type: create_convert_16).
encryptent *create_convert_8();
encryptent *create_convert_16();
encryptent *create_parity_exchange_8();
encryptent *create_parity_exchange_16();

// Permutes the first min(len, gi_et263_crypt_l) bytes, rounded down to the
// transform's group size, in place. 0, or -1 when the datagram is left
// unchanged (depth or datagram shorter than a group, or no transform).
int et263_crypt(unsigned char *data, int len);
// Forgets the transform, so the next use reads the type again (tests).
void et263_reset();
