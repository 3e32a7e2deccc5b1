// Owner's password: Argon2id through libsodium.
#include "web_passwd.h"

#include "syscfg.h"

#include <sodium.h>

#include <cstring>

namespace {

// A hash costs about 50 ms and 16 MiB on the box's class of CPU: slow for a
// guesser, and the memory is given back as soon as the login is answered.
constexpr unsigned long long WEB_PWHASH_OPS = 3;
constexpr size_t WEB_PWHASH_MEM = 16u << 20;

bool sodium_ready() { return sodium_init() >= 0; }

} // namespace

int web_passwd_hash(const char *password, std::string *out)
{
    if (!password || !out || !sodium_ready())
        return -1;
    size_t n = std::strlen(password);
    if (n < WEB_PASSWD_MIN || n > WEB_PASSWD_MAX)
        return -1;
    char buf[crypto_pwhash_STRBYTES];
    if (crypto_pwhash_str(buf, password, n, WEB_PWHASH_OPS, WEB_PWHASH_MEM) != 0)
        return -1;
    *out = buf;
    return 0;
}

bool web_passwd_verify(const char *hash, const char *password)
{
    if (!hash || !*hash || !password || !sodium_ready())
        return false;
    size_t n = std::strlen(password);
    if (n > WEB_PASSWD_MAX || std::strlen(hash) >= crypto_pwhash_STRBYTES)
        return false;
    return crypto_pwhash_str_verify(hash, password, n) == 0;
}

int web_passwd_store(const char *password)
{
    std::string hash;
    if (web_passwd_hash(password, &hash) != 0)
        return -1;
    return setsyscfg(WEB_PASSWD_KEY, hash.c_str());
}

const char *web_passwd_stored()
{
    const char *v = getsyscfg(WEB_PASSWD_KEY);
    return v && *v ? v : nullptr;
}

std::string web_random_hex(size_t bytes)
{
    if (!sodium_ready())
        return {};
    std::string raw(bytes, '\0');
    randombytes_buf(raw.data(), bytes);
    std::string hex(bytes * 2 + 1, '\0');
    sodium_bin2hex(hex.data(), hex.size(), reinterpret_cast<const unsigned char *>(raw.data()),
                   bytes);
    hex.pop_back();
    sodium_memzero(raw.data(), raw.size());
    return hex;
}
