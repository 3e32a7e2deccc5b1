// XTEA with a settable number of cycles, and the fast signalling cipher built
// on it.
#include "cipher/xtea.h"

#include "cipher/cipher_keys.h"

namespace {

constexpr uint32_t kDelta = 0x9E3779B9u;

uint32_t get32(const unsigned char *p)
{
    return (uint32_t{p[0]} << 24) | (uint32_t{p[1]} << 16) | (uint32_t{p[2]} << 8) | p[3];
}

void put32(unsigned char *p, uint32_t v)
{
    p[0] = static_cast<unsigned char>(v >> 24);
    p[1] = static_cast<unsigned char>(v >> 16);
    p[2] = static_cast<unsigned char>(v >> 8);
    p[3] = static_cast<unsigned char>(v);
}

using block_fn = void (*)(const uint32_t *, uint32_t *, const uint32_t *, unsigned);

int blocks(const unsigned char *data, int len, unsigned char *out, const uint32_t key[4],
           block_fn fn)
{
    if (!data || !out || len < 0 || len % XTEA_BLOCK != 0)
        return -1;
    for (int i = 0; i < len; i += XTEA_BLOCK) {
        uint32_t v[2] = {get32(data + i), get32(data + i + 4)};
        fn(v, v, key, FAST_CRYPT_CYCLES);
        put32(out + i, v[0]);
        put32(out + i + 4, v[1]);
    }
    return 0;
}

} // namespace

void encipher_new(const uint32_t in[2], uint32_t out[2], const uint32_t key[4], unsigned cycles)
{
    uint32_t y = in[0], z = in[1], sum = 0;
    for (unsigned n = 0; n < cycles; ++n) {
        y += (((z << 4) ^ (z >> 5)) + z) ^ (sum + key[sum & 3]);
        sum += kDelta;
        z += (((y << 4) ^ (y >> 5)) + y) ^ (sum + key[(sum >> 11) & 3]);
    }
    out[0] = y;
    out[1] = z;
}

void decipher_new(const uint32_t in[2], uint32_t out[2], const uint32_t key[4], unsigned cycles)
{
    uint32_t y = in[0], z = in[1], sum = kDelta * cycles;
    for (unsigned n = 0; n < cycles; ++n) {
        z -= (((y << 4) ^ (y >> 5)) + y) ^ (sum + key[(sum >> 11) & 3]);
        sum -= kDelta;
        y -= (((z << 4) ^ (z >> 5)) + z) ^ (sum + key[sum & 3]);
    }
    out[0] = y;
    out[1] = z;
}

int fast_encrypt_key(const unsigned char *data, int len, unsigned char *out, const uint32_t key[4])
{
    return blocks(data, len, out, key, encipher_new);
}

int fast_decrypt_key(const unsigned char *data, int len, unsigned char *out, const uint32_t key[4])
{
    return blocks(data, len, out, key, decipher_new);
}

int fast_encrypt(const unsigned char *data, int len, unsigned char *out)
{
    return fast_encrypt_key(data, len, out, cipher_fast_key());
}

int fast_decrypt(const unsigned char *data, int len, unsigned char *out)
{
    return fast_decrypt_key(data, len, out, cipher_fast_key());
}
