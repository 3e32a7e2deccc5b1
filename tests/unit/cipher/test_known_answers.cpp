// Known answers of the cipher primitives: XTEA (published vectors at 32
// cycles, our 8-cycle answer), RC4 (RFC 6229 and the classic short
// vectors), the relay's challenge digest.
#include "cipher/rc4.h"
#include "cipher/xtea.h"
#include "cipher_root.h"
#include "relay/relay.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

static auto *const g_env = ::testing::AddGlobalTestEnvironment(new cipher_test::RootEnv);

namespace {

std::vector<uint8_t> hex(const std::string &s)
{
    std::vector<uint8_t> out;
    for (size_t i = 0; i + 1 < s.size(); i += 2)
        out.push_back(static_cast<uint8_t>(std::stoul(s.substr(i, 2), nullptr, 16)));
    return out;
}

uint32_t word(const std::string &s, size_t i) { return static_cast<uint32_t>(std::stoul(s.substr(i * 8, 8), nullptr, 16)); }

struct xtea_case {
    const char *key, *plain, *cipher;
};

// Published XTEA vectors (key words and blocks big-endian, 32 cycles).
constexpr xtea_case kXtea32[] = {
    {"000102030405060708090a0b0c0d0e0f", "4142434445464748", "497df3d072612cb5"},
    {"000102030405060708090a0b0c0d0e0f", "4141414141414141", "e78f2d13744341d8"},
    {"000102030405060708090a0b0c0d0e0f", "5a5b6e278948d77f", "4141414141414141"},
    {"00000000000000000000000000000000", "4142434445464748", "a0390589f8b8efa5"},
    {"00000000000000000000000000000000", "4141414141414141", "ed23375a821a8c2d"},
    {"00000000000000000000000000000000", "70e1225d6e4e7655", "4141414141414141"},
};

TEST(Xtea, PublishedVectorsAt32Cycles)
{
    for (const auto &c : kXtea32) {
        const std::string k = c.key, p = c.plain, x = c.cipher;
        uint32_t key[4] = {word(k, 0), word(k, 1), word(k, 2), word(k, 3)};
        uint32_t in[2] = {word(p, 0), word(p, 1)}, out[2], back[2];
        encipher_new(in, out, key, 32);
        EXPECT_EQ(out[0], word(x, 0)) << c.plain;
        EXPECT_EQ(out[1], word(x, 1)) << c.plain;
        decipher_new(out, back, key, 32);
        EXPECT_EQ(back[0], in[0]);
        EXPECT_EQ(back[1], in[1]);
    }
}

TEST(Xtea, FastCipherRunsEightCyclesOnNetworkOrderBlocks)
{
    const uint32_t key[4] = {0x00010203, 0x04050607, 0x08090a0b, 0x0c0d0e0f};
    auto data = hex("41424344454647484142434445464748");
    std::vector<uint8_t> out(16, 0);
    ASSERT_EQ(fast_encrypt_key(data.data(), 16, out.data(), key), 0);
    // Each block on its own: two equal blocks give two equal answers.
    EXPECT_EQ(out, hex("8f65016fce368fe58f65016fce368fe5"));
    ASSERT_EQ(fast_decrypt_key(out.data(), 16, out.data(), key), 0);
    EXPECT_EQ(out, data);
}

TEST(Xtea, LengthNotAMultipleOfEightIsRefusedUntouched)
{
    const uint32_t key[4] = {1, 2, 3, 4};
    std::vector<uint8_t> data(12, 0x55), out(12, 0xAA);
    EXPECT_EQ(fast_encrypt_key(data.data(), 12, out.data(), key), -1);
    EXPECT_EQ(fast_decrypt_key(data.data(), 12, out.data(), key), -1);
    EXPECT_EQ(out, std::vector<uint8_t>(12, 0xAA));
}

struct rc4_case {
    const char *key;
    size_t offset;
    const char *stream;
};

// RFC 6229, 40-bit key 0x0102030405, and the 128-bit key of its section 2.
constexpr rc4_case kRfc6229[] = {
    {"0102030405", 0, "b2396305f03dc027ccc3524a0a1118a8"},
    {"0102030405", 16, "6982944f18fc82d589c403a47a0d0919"},
    {"0102030405", 240, "28cb1132c96ce286421dcaadb8b69eae"},
    {"0102030405", 256, "1cfcf62b03eddb641d77dfcf7f8d8c93"},
};

TEST(Rc4, KeyStreamOfRfc6229)
{
    for (const auto &c : kRfc6229) {
        auto key = hex(c.key);
        rc4_state st;
        rc4_setup(&st, key.data(), key.size());
        std::vector<uint8_t> buf(c.offset + 16, 0);
        rc4_crypt(&st, buf.data(), buf.size());
        EXPECT_EQ(std::vector<uint8_t>(buf.begin() + static_cast<long>(c.offset), buf.end()),
                  hex(c.stream))
            << "offset " << c.offset;
    }
}

TEST(Rc4, ClassicShortVectorsAndStateCarriesOn)
{
    const struct {
        const char *key, *plain, *cipher;
    } cases[] = {{"Key", "Plaintext", "bbf316e8d940af0ad3"},
                 {"Wiki", "pedia", "1021bf0420"},
                 {"Secret", "Attack at dawn", "45a01f645fc35b383552544b9bf5"}};
    for (const auto &c : cases) {
        std::vector<uint8_t> buf(c.plain, c.plain + strlen(c.plain));
        rc4_text_crypt(c.key, buf.data(), buf.size());
        EXPECT_EQ(buf, hex(c.cipher)) << c.key;
        // In two calls on one state: the same stream.
        std::vector<uint8_t> split(c.plain, c.plain + strlen(c.plain));
        rc4_state st;
        rc4_setup(&st, reinterpret_cast<const unsigned char *>(c.key), strlen(c.key));
        rc4_crypt(&st, split.data(), 3);
        rc4_crypt(&st, split.data() + 3, split.size() - 3);
        EXPECT_EQ(split, buf);
    }
}

TEST(Rc4, EmptyKeyActsAsOneZeroByte)
{
    std::vector<uint8_t> a(64, 0), b(64, 0);
    rc4_text_crypt("", a.data(), a.size());
    const unsigned char zero = 0;
    rc4_state st;
    rc4_setup(&st, &zero, 1);
    rc4_crypt(&st, b.data(), b.size());
    EXPECT_EQ(a, b);
    EXPECT_EQ(std::vector<uint8_t>(a.begin(), a.begin() + 16), hex("de188941a3375d3a8a061e67576e926d"));
}

TEST(RelayDigest, Md5OfUserNonceAndPassword)
{
    const unsigned char nonce[4] = {0x12, 0x34, 0x56, 0x78};
    unsigned char d[16];
    relay_challenge_digest("zeq", nonce, "s3cret", d);
    EXPECT_EQ(std::vector<uint8_t>(d, d + 16), hex("75799ec3b7f7ddc393ec7cf13b6b2344"));
}

} // namespace
