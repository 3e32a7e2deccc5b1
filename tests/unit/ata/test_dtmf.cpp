// The software DTMF detector on generated A-law tones.
#include "boardsim.h"
#include "channel/audio.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

namespace {

// Capture frames of the audio (40 pairs each, the later sample first in
// each pair, as the device delivers them) through the detector; the keys
// found, as characters.
std::string detect(dtmf_detector *d, const std::string &alaw)
{
    std::string keys;
    auto note = [](void *ctx, int key, unsigned int) {
        static const char chars[] = "0123456789*#";
        auto *out = static_cast<std::string *>(ctx);
        *out += key >= 0 && key <= 11 ? chars[key] : char('0' + key);
    };
    for (size_t off = 0; off < alaw.size(); off += 80) {
        unsigned char f[128] = {1, 0, 40, 0, 0, 0};
        std::memset(f + 6, ALAW_SILENCE, 80);
        for (size_t i = 0; i < 80 && off + i < alaw.size(); i += 2) {
            f[6 + i + 1] = static_cast<unsigned char>(alaw[off + i]);
            if (off + i + 1 < alaw.size())
                f[6 + i] = static_cast<unsigned char>(alaw[off + i + 1]);
        }
        dtmf_capture_frame(d, f, sizeof f, note, &keys);
    }
    return keys;
}

std::string tone(const char *keys, int on_ms, int off_ms) { return board_dtmf_alaw(keys, on_ms, off_ms); }

TEST(Dtmf, AlawDecoding)
{
    EXPECT_EQ(alaw2linear(0xd5), 8);
    EXPECT_EQ(alaw2linear(0x55), -8);
    EXPECT_EQ(alaw2linear(0xaa), 32256);
    EXPECT_EQ(alaw2linear(0x2a), -32256);
    EXPECT_EQ(keycode_conver('#'), 11);
    EXPECT_EQ(keycode_conver('*'), 10);
    EXPECT_EQ(keycode_conver('7'), 7);
}

TEST(Dtmf, OneKeyPerToneOf80Ms)
{
    dtmf_detector d{};
    std::string keys = detect(&d, tone("1234567890*#", 80, 80));
    EXPECT_EQ(keys, "1234567890*#");
    // A to D are keys of the matrix too; the channel has no code for them.
    dtmf_detector_reset(&d);
    EXPECT_EQ(detect(&d, tone("AD", 80, 80)), std::string({char('0' + 17), char('0' + 20)}));
}

TEST(Dtmf, ShortGapsAndShortTones)
{
    struct Case {
        const char *what;
        std::string audio;
        const char *keys;
    };
    const Case cases[] = {
        // A break of 20 ms (160 samples) inside one key: still one key.
        {"short gap", tone("5", 80, 20) + tone("5", 80, 80), "5"},
        {"long gap", tone("5", 80, 60) + tone("5", 80, 80), "55"},
        {"a steady key", tone("9", 400, 50), "9"},
        {"too short", tone("3", 20, 80), ""},
        {"silence", std::string(8000, char(ALAW_SILENCE)), ""},
    };
    for (const Case &c : cases) {
        dtmf_detector d{};
        EXPECT_EQ(detect(&d, c.audio), c.keys) << c.what;
    }
}

TEST(Dtmf, FrameIsReadOnlyAsFarAsItsBytes)
{
    // The frame claims 40 pairs but only 2 pairs were read: the detector
    // sees 4 samples, whatever lies behind them in the buffer.
    std::string loud = tone("1", 10, 0);
    unsigned char f[128] = {1, 0, 40, 0, 0, 0};
    std::memcpy(f + 6, loud.data(), 80);
    dtmf_detector short_read{}, four{};
    dtmf_capture_frame(&short_read, f, 10, nullptr, nullptr);
    for (int i = 0; i < 2; ++i) {
        dtmf_decode(&four, alaw2linear(f[6 + 2 * i + 1]));
        dtmf_decode(&four, alaw2linear(f[6 + 2 * i]));
    }
    EXPECT_EQ(std::memcmp(&short_read, &four, sizeof four), 0);
    dtmf_detector none{}, untouched{};
    dtmf_capture_frame(&none, f, 5, nullptr, nullptr);
    EXPECT_EQ(std::memcmp(&none, &untouched, sizeof none), 0);
}

} // namespace
