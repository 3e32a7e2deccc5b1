// The owner's password of the web page: kept in the store as a salted slow
// hash (Argon2id, libsodium's crypto_pwhash_str format) under
// WEB_PASSWD_KEY, never in clear. Without it every login is refused.
#pragma once

#include <string>

#define WEB_PASSWD_KEY "WEB_PASSWD_HASH"

// Shortest and longest password taken.
constexpr size_t WEB_PASSWD_MIN = 8;
constexpr size_t WEB_PASSWD_MAX = 128;

// Hashes password into *out (a fresh salt each time). 0, or -1 when the
// password is outside WEB_PASSWD_MIN..WEB_PASSWD_MAX or hashing failed.
int web_passwd_hash(const char *password, std::string *out);
// True when password matches the stored hash (a null or malformed hash never
// matches).
bool web_passwd_verify(const char *hash, const char *password);
// Hashes password and stores it; 0 or -1.
int web_passwd_store(const char *password);
// The stored hash, or null when the owner's password is not set.
const char *web_passwd_stored();
// Random bytes as lower-case hex (2 * bytes digits).
std::string web_random_hex(size_t bytes);
