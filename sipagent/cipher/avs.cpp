// The AVS signalling cipher: encoding and decoding with its own random state.
#include "cipher/avs.h"

#include "cipher/cipher_keys.h"
#include "runtime/log.h"

#include <cstdlib>
#include <cstring>
#include <ctime>
#include <vector>

namespace {

// XORs from offset 2 on with f and row r, k running 0..15 from offset 2.
void avs_xor(unsigned char *p, int len, uint8_t r, uint8_t f)
{
    const uint8_t *row = cipher_avs_table()[r];
    for (int i = 2, k = 0; i < len; ++i, k = (k + 1) % AVS_ROW_LEN)
        p[i] ^= static_cast<uint8_t>(f ^ row[k]);
}

} // namespace

void avs_draw(long seconds, uint8_t *r, uint8_t *f)
{
    // A private state: the process-wide random() sequence stays untouched.
    static char state[128]; // the size srandom() uses
    static random_data rd;
    int32_t draw = 0;
    memset(&rd, 0, sizeof rd);
    initstate_r(static_cast<unsigned>(seconds), state, sizeof state, &rd);
    random_r(&rd, &draw);
    *r = static_cast<uint8_t>(draw);
    srandom_r(static_cast<unsigned>(seconds | draw), &rd);
    random_r(&rd, &draw);
    *f = static_cast<uint8_t>(draw);
}

void avs_frame(const unsigned char *buf, int len, uint8_t r, uint8_t f, unsigned char *out)
{
    const int total = len + AVS_HEADER_LEN;
    memmove(out + AVS_HEADER_LEN, buf, static_cast<size_t>(len)); // out may be buf
    out[0] = r;
    out[1] = f;
    out[2] = static_cast<unsigned char>(total >> 8);
    out[3] = static_cast<unsigned char>(total);
    avs_xor(out, total, r, f);
}

int avs_encrypt(unsigned char *buf, int len, int cap)
{
    if (!buf || len <= 0)
        return 0;
    if (len + AVS_HEADER_LEN > cap || len + AVS_HEADER_LEN > 0xFFFF) {
        LOG_ERR("FUNCTION FAILED: datagram of %d bytes too long", len);
        return -1;
    }
    uint8_t r = 0, f = 0;
    avs_draw(static_cast<long>(time(nullptr)), &r, &f);
    LOG("SCNo=%d Factor=%d", r, f);
    avs_frame(buf, len, r, f, buf);
    return len + AVS_HEADER_LEN;
}

int avs_decrypt(unsigned char *buf, int len)
{
    if (!buf || len <= AVS_HEADER_LEN)
        return 0;
    std::vector<unsigned char> copy(buf, buf + len);
    avs_xor(copy.data(), len, copy[0], copy[1]);
    if ((copy[2] << 8 | copy[3]) != len)
        return 0;
    memset(buf, 0, static_cast<size_t>(len));
    memcpy(buf, copy.data() + AVS_HEADER_LEN, static_cast<size_t>(len - AVS_HEADER_LEN));
    return 1;
}
