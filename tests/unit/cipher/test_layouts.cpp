// Layouts and round trips of the datagram ciphers: et263 (each type), VOS,
// AVS, N2C, and the keys read from the store.
#include "cipher/avs.h"
#include "cipher/cipher_keys.h"
#include "cipher/et263.h"
#include "cipher/n2c.h"
#include "cipher/rc4.h"
#include "cipher/xtea.h"
#include "cipher_root.h"
#include "runtime/globals.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <numeric>
#include <string>
#include <vector>

namespace {

std::vector<uint8_t> seq(int n)
{
    std::vector<uint8_t> v(static_cast<size_t>(n));
    std::iota(v.begin(), v.end(), uint8_t{0});
    return v;
}

class Et263 : public ::testing::Test {
protected:
    void SetUp() override
    {
        globals_reset();
        et263_reset();
    }
    void TearDown() override
    {
        globals_reset();
        et263_reset();
    }
    std::vector<uint8_t> run(int type, int depth, std::vector<uint8_t> d, int *rc = nullptr)
    {
        gi_et263_crypt_t = type;
        gi_et263_crypt_l = depth;
        et263_reset();
        int r = et263_crypt(d.data(), static_cast<int>(d.size()));
        if (rc)
            *rc = r;
        return d;
    }
};

TEST_F(Et263, EachTypeLayoutAndItsOwnInverse)
{
    const struct {
        int type, depth, len;
        std::vector<uint8_t> want;
    } cases[] = {
        // 2: bytes reversed; 4: pairs swapped; 3: 2-byte halves of each 4 swapped;
        // 1 and unknown types: 2-byte units reversed.
        {2, 40, 6, {5, 4, 3, 2, 1, 0}},
        {4, 40, 5, {1, 0, 3, 2, 4}},
        {3, 40, 6, {2, 3, 0, 1, 4, 5}},
        {1, 40, 8, {6, 7, 4, 5, 2, 3, 0, 1}},
        {9, 40, 8, {6, 7, 4, 5, 2, 3, 0, 1}},
        {2, 4, 6, {3, 2, 1, 0, 4, 5}}, // only the depth
    };
    for (const auto &c : cases) {
        auto out = run(c.type, c.depth, seq(c.len));
        EXPECT_EQ(out, c.want) << "type " << c.type;
        EXPECT_EQ(run(c.type, c.depth, out), seq(c.len)) << "type " << c.type << " twice";
    }
}

TEST_F(Et263, Type1Depth40On42BytesLeavesTheTail)
{
    auto out = run(1, 40, seq(42));
    for (int u = 0; u < 20; ++u) {
        EXPECT_EQ(out[2 * u], 2 * (19 - u));
        EXPECT_EQ(out[2 * u + 1], 2 * (19 - u) + 1);
    }
    EXPECT_EQ(out[40], 40);
    EXPECT_EQ(out[41], 41);
}

TEST_F(Et263, DepthOrDatagramBelowOneGroupIsUnchanged)
{
    int rc = 0;
    EXPECT_EQ(run(1, 3, seq(10), &rc), seq(10));
    EXPECT_EQ(rc, -1);
    EXPECT_EQ(run(3, 40, seq(3), &rc), seq(3));
    EXPECT_EQ(rc, -1);
    EXPECT_EQ(run(2, -5, seq(10), &rc), seq(10));
    EXPECT_EQ(rc, -1);
}

using Avs = cipher_test::StoreTest;

TEST_F(Avs, FrameKeepsRowAndFactorInClearAndXorsTheRest)
{
    const auto row = cipher_avs_table()[7];
    const std::string text = "REGISTER sip:x SIP/2.0\r\n\r\n";
    std::vector<uint8_t> buf(text.begin(), text.end());
    buf.resize(buf.size() + AVS_HEADER_LEN + 8);
    std::vector<uint8_t> out(text.size() + AVS_HEADER_LEN);
    avs_frame(buf.data(), static_cast<int>(text.size()), 7, 0x5A, out.data());
    EXPECT_EQ(out[0], 7);
    EXPECT_EQ(out[1], 0x5A);
    const int total = static_cast<int>(text.size()) + 4;
    EXPECT_EQ(out[2] ^ 0x5A ^ row[0], total >> 8);
    EXPECT_EQ(out[3] ^ 0x5A ^ row[1], total & 0xFF);
    for (size_t i = 0; i < text.size(); ++i)
        ASSERT_EQ(out[4 + i] ^ 0x5A ^ row[(i + 2) % 16], static_cast<uint8_t>(text[i])) << i;

    EXPECT_EQ(avs_decrypt(out.data(), static_cast<int>(out.size())), 1);
    EXPECT_EQ(std::string(out.begin(), out.begin() + static_cast<long>(text.size())), text);
    EXPECT_EQ(out[text.size()], 0); // cleared after the text
}

TEST_F(Avs, EncryptRoundTripAndRefusals)
{
    std::vector<uint8_t> buf(64, 0);
    const std::string text = "OPTIONS sip:a SIP/2.0";
    std::copy(text.begin(), text.end(), buf.begin());
    const int n = avs_encrypt(buf.data(), static_cast<int>(text.size()), 64);
    ASSERT_EQ(n, static_cast<int>(text.size()) + 4);
    auto copy = buf;
    EXPECT_EQ(avs_decrypt(buf.data(), n), 1);
    EXPECT_EQ(std::string(buf.begin(), buf.begin() + static_cast<long>(text.size())), text);

    EXPECT_EQ(avs_encrypt(buf.data(), 0, 64), 0);               // empty: unchanged
    EXPECT_EQ(avs_encrypt(buf.data(), 61, 64), -1);             // no room
    EXPECT_EQ(avs_decrypt(copy.data(), 4), 0);                  // 4 bytes refused
    EXPECT_EQ(avs_decrypt(copy.data(), n - 1), 0);              // length does not match
    std::vector<uint8_t> plain(text.begin(), text.end());
    EXPECT_EQ(avs_decrypt(plain.data(), static_cast<int>(plain.size())), 0);
    EXPECT_EQ(plain, std::vector<uint8_t>(text.begin(), text.end()));
}

TEST(AvsRandom, OwnStateSeededLikeTheLibraryAndTheProcessSequenceUntouched)
{
    // What srandom(t) and random() would give ...
    srandom(1234567);
    const long d1 = random();
    srandom(static_cast<unsigned>(1234567 | d1));
    const long d2 = random();
    // ... with the process-wide sequence left where it was.
    srandom(42);
    const long first = random();
    srandom(42);
    uint8_t r = 0, f = 0;
    avs_draw(1234567, &r, &f);
    EXPECT_EQ(r, static_cast<uint8_t>(d1));
    EXPECT_EQ(f, static_cast<uint8_t>(d2));
    EXPECT_EQ(random(), first);
}

using N2c = cipher_test::StoreTest;

TEST_F(N2c, TablesAreInverseAndLayoutIsHeaderCountMappedBytes)
{
    const uint8_t *enc = cipher_n2c_encode_map(), *dec = cipher_n2c_decode_map();
    for (int b = 0; b < 256; ++b)
        ASSERT_EQ(dec[enc[b]], b);
    const std::string text = "BYE sip:1@h SIP/2.0";
    std::vector<uint8_t> buf(64, 0xEE);
    std::copy(text.begin(), text.end(), buf.begin());
    const int n = n2c_encrypt(buf.data(), static_cast<int>(text.size()), 64);
    ASSERT_EQ(n, static_cast<int>(text.size()) + 4);
    EXPECT_EQ(buf[0], 0);
    EXPECT_EQ(buf[1], 1);
    EXPECT_EQ(buf[2] << 8 | buf[3], static_cast<int>(text.size()));
    for (size_t i = 0; i < text.size(); ++i)
        ASSERT_EQ(buf[4 + i], enc[static_cast<uint8_t>(text[i])]);
    EXPECT_EQ(buf[static_cast<size_t>(n)], 0); // terminating zero
    EXPECT_EQ(n2c_decrypt(buf.data(), n), static_cast<int>(text.size()));
    EXPECT_EQ(std::string(buf.begin(), buf.begin() + static_cast<long>(text.size())), text);
}

TEST_F(N2c, Refusals)
{
    std::vector<uint8_t> buf(16, 0);
    EXPECT_EQ(n2c_encrypt(buf.data(), 0, 16), -1);  // empty
    EXPECT_EQ(n2c_encrypt(buf.data(), 12, 16), -1); // no room for header and zero
    std::vector<uint8_t> eight = {0, 1, 0, 4, 'a', 'b', 'c', 'd'};
    EXPECT_EQ(n2c_decrypt(eight.data(), 8), -1); // exactly 8 bytes
    std::vector<uint8_t> bad = {0, 2, 0, 5, 'a', 'b', 'c', 'd', 'e'};
    EXPECT_EQ(n2c_decrypt(bad.data(), 9), -1); // header word not 1
    bad[1] = 1;
    bad[3] = 6;
    EXPECT_EQ(n2c_decrypt(bad.data(), 9), -1); // count does not match
}

using Keys = cipher_test::StoreTest;

TEST_F(Keys, StoreSettingsReplaceTheBuiltInValues)
{
    const uint32_t builtin0 = cipher_fast_key()[0];
    const uint8_t avs0 = cipher_avs_table()[0][0];
    const uint8_t n2c0 = cipher_n2c_encode_map()[0];

    ASSERT_EQ(setsyscfg("SIP_FAST_CRYPT_KEY", "000102030405060708090a0b0c0d0e0f"), 0);
    std::string table(8192, '0');
    table.replace(0, 2, "ab");
    ASSERT_EQ(setsyscfg("SIP_AVS_CRYPT_TABLE", table.c_str()), 0);
    std::string map;
    for (int b = 255; b >= 0; --b) {
        char h[3];
        snprintf(h, sizeof h, "%02x", static_cast<unsigned char>(b));
        map += h;
    }
    ASSERT_EQ(setsyscfg("SIP_N2C_CRYPT_MAP", map.c_str()), 0);
    ASSERT_EQ(setsyscfg("SIP_RC4_KEY", "store-key"), 0);
    syscfg_invalidate();
    cipher_keys_reload();

    const uint8_t want[16] = {0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15};
    EXPECT_EQ(memcmp(cipher_fast_key(), want, 16), 0);
    EXPECT_EQ(cipher_avs_table()[0][0], 0xAB);
    EXPECT_EQ(cipher_avs_table()[0][1], 0);
    EXPECT_EQ(cipher_n2c_encode_map()[0], 255);
    EXPECT_EQ(cipher_n2c_decode_map()[255], 0);
    EXPECT_STREQ(cipher_store_rc4_key(), "store-key");
    EXPECT_NE(builtin0, cipher_fast_key()[0]);
    (void)avs0;
    (void)n2c0;
}

TEST_F(Keys, MalformedSettingsFallBackToTheBuiltInValues)
{
    uint32_t builtin[4];
    memcpy(builtin, cipher_fast_key(), sizeof builtin);
    std::vector<uint8_t> enc(cipher_n2c_encode_map(), cipher_n2c_encode_map() + 256);
    ASSERT_EQ(setsyscfg("SIP_FAST_CRYPT_KEY", "0001020304"), 0);        // too short
    ASSERT_EQ(setsyscfg("SIP_N2C_CRYPT_MAP", std::string(512, '0').c_str()), 0); // no permutation
    syscfg_invalidate();
    cipher_keys_reload();
    EXPECT_EQ(memcmp(cipher_fast_key(), builtin, sizeof builtin), 0);
    EXPECT_EQ(std::vector<uint8_t>(cipher_n2c_encode_map(), cipher_n2c_encode_map() + 256), enc);
    EXPECT_EQ(cipher_store_relay_passwd(), nullptr);
}

} // namespace
