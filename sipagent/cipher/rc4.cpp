// RC4: key set-up and the stream, with a fresh state per datagram.
#include "cipher/rc4.h"

#include <cstring>
#include <utility>

void rc4_setup(rc4_state *st, const unsigned char *key, size_t key_len)
{
    static const unsigned char zero = 0;
    if (!key || key_len == 0) {
        key = &zero;
        key_len = 1;
    }
    for (int k = 0; k < 256; ++k)
        st->s[k] = static_cast<uint8_t>(k);
    uint8_t j = 0;
    for (int k = 0; k < 256; ++k) {
        j = static_cast<uint8_t>(j + st->s[k] + key[static_cast<size_t>(k) % key_len]);
        std::swap(st->s[k], st->s[j]);
    }
    st->i = 0;
    st->j = 0;
}

void rc4_crypt(rc4_state *st, unsigned char *buf, size_t len)
{
    uint8_t i = st->i, j = st->j;
    for (size_t n = 0; n < len; ++n) {
        i = static_cast<uint8_t>(i + 1);
        j = static_cast<uint8_t>(j + st->s[i]);
        std::swap(st->s[i], st->s[j]);
        buf[n] ^= st->s[static_cast<uint8_t>(st->s[i] + st->s[j])];
    }
    st->i = i;
    st->j = j;
}

void rc4_text_crypt(const char *key, unsigned char *buf, size_t len)
{
    rc4_state st;
    const char *k = key ? key : "";
    rc4_setup(&st, reinterpret_cast<const unsigned char *>(k), strlen(k));
    rc4_crypt(&st, buf, len);
    volatile unsigned char *p = reinterpret_cast<volatile unsigned char *>(&st);
    for (size_t n = 0; n < sizeof st; ++n)
        p[n] = 0;
}
