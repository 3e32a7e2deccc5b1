// The N2C signalling cipher: header, count and byte substitution both ways.
#include "cipher/n2c.h"

#include "cipher/cipher_keys.h"
#include "runtime/log.h"

#include <cstring>

int n2c_encrypt(unsigned char *buf, int len, int cap)
{
    if (!buf || len <= 0) {
        LOG_ERR("Encode error: code: : %d", 1);
        return -1;
    }
    if (len + N2C_HEADER_LEN + 1 > cap || len > 0xFFFF) {
        LOG_ERR("Encode error: code: : %d", 2);
        return -1;
    }
    const uint8_t *map = cipher_n2c_encode_map();
    memmove(buf + N2C_HEADER_LEN, buf, static_cast<size_t>(len));
    buf[0] = 0;
    buf[1] = N2C_HEADER_WORD;
    buf[2] = static_cast<unsigned char>(len >> 8);
    buf[3] = static_cast<unsigned char>(len);
    for (int i = N2C_HEADER_LEN; i < len + N2C_HEADER_LEN; ++i)
        buf[i] = map[buf[i]];
    buf[len + N2C_HEADER_LEN] = 0;
    return len + N2C_HEADER_LEN;
}

int n2c_decrypt(unsigned char *buf, int len)
{
    if (!buf || len <= 8 || (buf[0] << 8 | buf[1]) != N2C_HEADER_WORD ||
        (buf[2] << 8 | buf[3]) != len - N2C_HEADER_LEN) {
        LOG("FUNCTION FAILED: not an N2C datagram");
        return -1;
    }
    const uint8_t *map = cipher_n2c_decode_map();
    const int n = len - N2C_HEADER_LEN;
    for (int i = 0; i < n; ++i)
        buf[i] = map[buf[N2C_HEADER_LEN + i]];
    return n;
}
