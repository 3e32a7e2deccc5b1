// Key material of the ciphers read from the store, with built-in defaults,
// never logged.
#include "cipher/cipher_keys.h"

#include "cfgcheck.h"
#include "syscfg.h"
#include "runtime/log.h"

#include <array>
#include <cstring>
#include <string>

namespace {

// Built-in values: constants of the system, the same in every box.
constexpr uint8_t kFastKey[16] = {0x3c, 0x8e, 0x51, 0xd2, 0x97, 0x0b, 0x6a, 0xf4,
                                  0x25, 0xe9, 0x7d, 0x13, 0xb8, 0x40, 0xc6, 0x5f};

constexpr std::array<uint8_t, AVS_ROWS * AVS_ROW_LEN> avs_builtin()
{
    std::array<uint8_t, AVS_ROWS * AVS_ROW_LEN> t{};
    uint32_t x = 0x2545F491u;
    for (auto &b : t) {
        x ^= x << 13;
        x ^= x >> 17;
        x ^= x << 5;
        b = static_cast<uint8_t>(x >> 11);
    }
    return t;
}

struct keys {
    bool loaded = false;
    uint32_t fast[4]{};
    uint8_t avs[AVS_ROWS][AVS_ROW_LEN]{};
    uint8_t n2c_enc[256]{};
    uint8_t n2c_dec[256]{};
};

keys g_keys;

// The setting as exactly n bytes of hex; false (reported) when present but
// malformed, or absent.
bool hex_setting(const char *key, uint8_t *out, size_t n)
{
    const char *v = getsyscfg(key);
    if (!v || !*v)
        return false;
    int r = cfg_hex_decode(v, out, n);
    if (r == -1)
        LOG_ERR("setting %s: not %zu hex digits, built-in value used", key, 2 * n);
    else if (r != 0)
        LOG_ERR("setting %s: not hex, built-in value used", key);
    return r == 0;
}

void load()
{
    if (g_keys.loaded)
        return;
    g_keys.loaded = true;
    uint8_t fast[16];
    if (!hex_setting("SIP_FAST_CRYPT_KEY", fast, sizeof fast))
        memcpy(fast, kFastKey, sizeof fast);
    memcpy(g_keys.fast, fast, sizeof fast);

    if (!hex_setting("SIP_AVS_CRYPT_TABLE", &g_keys.avs[0][0], sizeof g_keys.avs)) {
        constexpr auto builtin = avs_builtin();
        memcpy(g_keys.avs, builtin.data(), sizeof g_keys.avs);
    }

    uint8_t map[256];
    bool ok = hex_setting("SIP_N2C_CRYPT_MAP", map, sizeof map);
    if (ok && !cfg_bytes_permutation(map, sizeof map)) {
        LOG_ERR("setting SIP_N2C_CRYPT_MAP: not a permutation, built-in value used");
        ok = false;
    }
    if (!ok)
        for (int b = 0; b < 256; ++b) // an odd factor makes the map a permutation
            map[b] = static_cast<uint8_t>(b * 167 + 91);
    for (int b = 0; b < 256; ++b) {
        g_keys.n2c_enc[b] = map[b];
        g_keys.n2c_dec[map[b]] = static_cast<uint8_t>(b);
    }
}

const char *text_setting(const char *key)
{
    const char *v = getsyscfg(key);
    return v && *v ? v : nullptr;
}

} // namespace

const uint32_t *cipher_fast_key()
{
    load();
    return g_keys.fast;
}

const uint8_t (*cipher_avs_table())[AVS_ROW_LEN]
{
    load();
    return g_keys.avs;
}

const uint8_t *cipher_n2c_encode_map()
{
    load();
    return g_keys.n2c_enc;
}

const uint8_t *cipher_n2c_decode_map()
{
    load();
    return g_keys.n2c_dec;
}

const char *cipher_store_rc4_key() { return text_setting("SIP_RC4_KEY"); }
const char *cipher_store_relay_passwd() { return text_setting("SIP_RELAY_PASSWD"); }

void cipher_keys_reload()
{
    g_keys = keys{};
}
