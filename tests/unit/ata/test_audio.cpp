// Prompts, music and spoken digits through the audio pump to the board
// simulator's playback device.
#include "fxo_world.h"

#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>

namespace {

class Audio : public FxoWorld {
protected:
    void SetUp() override
    {
        FxoWorld::SetUp();
        ASSERT_EQ(boardsim_command("audio 0 clear"), "OK");
        std::filesystem::create_directories(root_path("/usr/au/digit"));
    }
    static void prompt(const char *box_path, const std::string &bytes)
    {
        std::ofstream(root_path(box_path), std::ios::binary) << bytes;
    }
    static std::string pattern(size_t n)
    {
        std::string s;
        for (size_t i = 0; i < n; ++i)
            s += static_cast<char>(i * 7 + 1);
        return s;
    }
    // "audio 0" as numbers, once the simulator took frames frames.
    static std::map<std::string, std::string> played(uint64_t frames)
    {
        std::map<std::string, std::string> kv;
        for (int i = 0; i < 300; ++i) {
            std::istringstream in(boardsim_command("audio 0"));
            std::string w;
            kv.clear();
            while (in >> w)
                if (size_t eq = w.find('='); eq != std::string::npos)
                    kv[w.substr(0, eq)] = w.substr(eq + 1);
            if (std::stoull(kv["frames"]) >= frames)
                break;
            usleep(10000);
        }
        return kv;
    }
    static std::string audio_file(const std::map<std::string, std::string> &kv)
    {
        std::ifstream in(kv.at("file"), std::ios::binary);
        return std::string(std::istreambuf_iterator<char>(in), {});
    }
    audio_record *rec() { return &ch->audio; }
};

TEST_F(Audio, PromptPlaysInFramesOfEightyBytesAndStopsThePump)
{
    struct Case {
        size_t size;
        uint64_t frames;
        size_t bytes; // played, with the silence that pads an odd end
    };
    const Case cases[] = {{200, 3, 200}, {201, 3, 202}, {160, 2, 160}};
    for (const Case &c : cases) {
        boardsim_command("audio 0 clear");
        std::string data = pattern(c.size);
        prompt("/usr/au/busy.au", data);
        ASSERT_EQ(ivr(rec(), "/usr/au/busy", 0), 0);
        EXPECT_EQ(audio_pump_running(), 1);
        advance(40); // one period: at most 4 frames
        EXPECT_EQ(rec()->playing, 0) << c.size;
        EXPECT_EQ(rec()->play_fd, -1) << "the playback device stays open";
        EXPECT_EQ(audio_pump_running(), 0) << "the pump runs on after the prompt";
        advance(400);
        auto kv = played(c.frames);
        EXPECT_EQ(kv["frames"], std::to_string(c.frames)) << c.size;
        EXPECT_EQ(kv["bytes"], std::to_string(c.bytes)) << c.size;
        EXPECT_EQ(kv["bad"], "0");
        EXPECT_EQ(kv["stamp_gaps"], "0");
        EXPECT_EQ(kv["seq_gaps"], "0");
        std::string expect = data;
        if (c.bytes > c.size)
            expect += static_cast<char>(ALAW_SILENCE);
        EXPECT_EQ(audio_file(kv), expect) << c.size;
    }
    EXPECT_EQ(words("mode").front(), static_cast<unsigned long>(VPDSP_MODE_PLAY));
    EXPECT_EQ(words("mode").back(), static_cast<unsigned long>(VPDSP_MODE_STOP));
}

TEST_F(Audio, MusicLoopsUntilStopped)
{
    prompt("/usr/au/music.au", pattern(200));
    ASSERT_EQ(ivr(rec(), "/usr/au/music", 1), 0);
    advance(120); // three periods of four frames
    EXPECT_EQ(rec()->playing, 1);
    dsp_stop_music(rec());
    EXPECT_EQ(audio_pump_running(), 0);
    advance(400);
    auto kv = played(12);
    EXPECT_EQ(kv["frames"], "12");
    // Stopping what does not play does nothing.
    dsp_stop_music(rec());
    EXPECT_EQ(rec()->play_fd, -1);
}

TEST_F(Audio, PromptOfTheLanguage)
{
    prompt("/usr/au/busy.au", "default");
    prompt("/usr/au/busy.en_US", "english");
    struct Case {
        const char *lang;
        char first;
    };
    const Case cases[] = {
        {"en_US", 'e'},
        {"", 'd'},
        {"de_DE", 'd'},          // no such file: the default
        {"../../usr/au/busy.en_US", 'd'}, // a language is no path
    };
    for (const Case &c : cases) {
        setsyscfg("LANG", c.lang);
        ASSERT_EQ(ivr(rec(), "/usr/au/busy", 0), 0) << c.lang;
        EXPECT_EQ(rec()->data[0], c.first) << c.lang;
        dsp_stop_music(rec());
    }
    EXPECT_EQ(ivr(rec(), "/usr/au/missing", 0), -1);
    EXPECT_EQ(rec()->playing, 0);
}

TEST_F(Audio, SpokenDigitsPlayOneFileEachAndStopAfterTheLast)
{
    for (const char *d : {"0", "1", "dot"})
        prompt((std::string("/usr/au/digit/") + d + ".au").c_str(), std::string(80, d[0] == 'd' ? '.' : d[0]));
    ASSERT_EQ(dsp_play_digit(rec(), "10.0.0.1"), 0);
    EXPECT_EQ(words("tone").back(), TONE_LINE_STOP);
    advance(80);
    EXPECT_EQ(rec()->playing, 0);
    EXPECT_EQ(audio_pump_running(), 0);
    auto kv = played(8);
    std::string expect;
    for (char c : std::string("10.0.0.1"))
        expect += std::string(80, c);
    EXPECT_EQ(audio_file(kv), expect);
    // A text with anything but digits and dots ends where that begins.
    EXPECT_EQ(dsp_play_digit(rec(), "x1"), -1);
    EXPECT_EQ(rec()->playing, 0);
}

TEST_F(Audio, StarCommandSpeaksTheLanAddress)
{
    for (const char *d : {"0", "1", "2", "7", "dot"})
        prompt((std::string("/usr/au/digit/") + d + ".au").c_str(), std::string(80, d[0]));
    setsyscfg("@ppp0_ip", "127.0.0.1");
    EXPECT_EQ(handle_star_cmd(ch, "*01"), 2);
    EXPECT_STREQ(rec()->language, "en_US");
    EXPECT_STREQ(rec()->digits, "127.0.0.1");
    dsp_stop_music(rec());
    setsyscfg("@ppp0_ip", "");
    setsyscfg("LAN_PORT_DEV", "eth0");
    setsyscfg("@eth0_ip", "10.0.0.2");
    EXPECT_EQ(handle_star_cmd(ch, "*00"), 2);
    EXPECT_STREQ(rec()->digits, "10.0.0.2");
    EXPECT_STREQ(rec()->language, "zh_CN");
    dsp_stop_music(rec());
    EXPECT_EQ(handle_star_cmd(ch, "*02"), 2); // "@eth1_ip" absent: "0"
    EXPECT_STREQ(rec()->digits, "0");
    dsp_stop_music(rec());
    EXPECT_EQ(handle_star_cmd(ch, "*03"), 0);
    EXPECT_EQ(handle_star_cmd(ch, "*0"), 0);
}

} // namespace
