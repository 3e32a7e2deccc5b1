// Prompts, music and spoken digits through the audio pump to the board
// simulator's playback device.
#include "fxo_world.h"

#include <fcntl.h>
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
        size_t bytes; // played: every frame holds 40 pairs, the end padded with silence
    };
    const Case cases[] = {{200, 3, 240}, {201, 3, 240}, {160, 2, 160}};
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
        EXPECT_EQ(kv["short"], "0") << "a frame announced fewer than 40 pairs";
        EXPECT_EQ(kv["stamp_gaps"], "0");
        EXPECT_EQ(kv["seq_gaps"], "0");
        std::string expect = data;
        expect.resize(c.bytes, static_cast<char>(ALAW_SILENCE));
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

TEST_F(Audio, MissingPromptIsLoggedOnceAndTheChannelGoesOn)
{
    std::string log = root_path("/tmp/missing.log");
    fflush(stderr);
    int saved = dup(2);
    int fd = open(log.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    ASSERT_GE(fd, 0);
    dup2(fd, 2);
    close(fd);
    appfw_set_log_level(4);
    for (int i = 0; i < 3; ++i)
        EXPECT_EQ(ivr(rec(), "/usr/au/never_made", 0), -1);
    appfw_set_log_level(0);
    fflush(stderr);
    dup2(saved, 2);
    close(saved);
    std::ifstream in(log);
    std::string text((std::istreambuf_iterator<char>(in)), {});
    auto count = [&](const std::string &what) {
        int n = 0;
        for (size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1))
            ++n;
        return n;
    };
    EXPECT_EQ(count("load file /usr/au/never_made failed!"), 1) << text;
    EXPECT_EQ(count("file: /usr/au/never_made failed!"), 1) << text;
    // The channel plays the next prompt that is there.
    prompt("/usr/au/busy.au", pattern(80));
    EXPECT_EQ(ivr(rec(), "/usr/au/busy", 0), 0);
    dsp_stop_music(rec());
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

// The open data connections of the simulator's nodes ("vpdsp1:r", ...).
std::string nodes()
{
    std::string n = boardsim_command("nodes");
    return n.size() > 3 ? n.substr(3) : std::string();
}

// How many connections of the list are what ("vpdsp1:r"), or end in what
// (":r", the connections opened for reading only).
int count_of(const std::string &list, const std::string &what)
{
    std::istringstream in(list);
    std::string w;
    int n = 0;
    while (in >> w)
        n += w == what || (what[0] == ':' && w.size() > what.size() &&
                           w.compare(w.size() - what.size(), what.size(), what) == 0);
    return n;
}

// Runs the framework on the real descriptors until done() or about 3 s.
template <class F> bool pump_until(F done)
{
    for (int i = 0; i < 300 && !done(); ++i)
        appfw_run_once(10);
    return done();
}

TEST_F(Audio, SoftwareDetectorReadsTheCaptureDeviceOnceAndCreditsTheGsmChannel)
{
    struct Case {
        const char *setting;
        const char *node; // what the detector reads
    };
    const Case cases[] = {{"", "vpdsp1:r"}, {"/dev/vpdsp0", "vpdsp0:r"}, {"../dev/vpdsp0", "vpdsp1:r"}};
    for (const Case &c : cases) {
        setsyscfg("DTMF_CAPTURE_DEV", c.setting);
        ASSERT_EQ(dtmf_detect_init(ch), 0) << c.setting;
        EXPECT_EQ(count_of(nodes(), c.node), 1) << c.setting << ": " << nodes();
        EXPECT_EQ(count_of(nodes(), ":r"), 1) << c.setting << ": " << nodes();
        dtmf_detect_close(ch);
        EXPECT_TRUE(pump_until([] { return count_of(nodes(), ":r") == 0; })) << nodes();
    }
    setsyscfg("DTMF_CAPTURE_DEV", "");
    // A second channel shares the one device; the keys go to the channel
    // that carries the GSM calls, whoever opened the device first.
    fxo_channel *other = make_channel(1);
    ASSERT_NE(other, nullptr);
    ASSERT_EQ(dtmf_detect_init(other), 0);
    ASSERT_EQ(dtmf_detect_init(ch), 0);
    EXPECT_EQ(count_of(nodes(), ":r"), 1) << nodes();
    ch->hook_state = other->hook_state = 1;
    ASSERT_EQ(boardsim_command("dtmf 0 5 80 80"), "OK frames=16");
    EXPECT_TRUE(pump_until([&] { return ch->last_key == 5; }));
    EXPECT_EQ(other->last_key, 0xff);
    dtmf_detect_close(other);
    dtmf_detect_close(ch);
    free_channel(other);
}

TEST_F(Audio, SoftwareDetectorOpensItsDeviceAgainAfterAFailedRead)
{
    ASSERT_EQ(dtmf_detect_init(ch), 0);
    ASSERT_EQ(boardsim_command("hangup vpdsp1").rfind("OK closed=", 0), 0u);
    EXPECT_TRUE(pump_until([] { return dtmf_capture_fd() < 0; }));
    advance(1000);
    appfw_run_once(0);
    EXPECT_GE(dtmf_capture_fd(), 0);
    EXPECT_TRUE(pump_until([] { return count_of(nodes(), "vpdsp1:r") == 1; })) << nodes();
    ch->hook_state = 1;
    ASSERT_EQ(boardsim_command("dtmf 0 7 80 80"), "OK frames=16");
    EXPECT_TRUE(pump_until([&] { return ch->last_key == 7; }));
    dtmf_detect_close(ch);
}

TEST_F(Audio, DetectionWordsAreOneCommandEach)
{
    struct Case {
        const char *inband;
        int decode, flag;
        std::vector<unsigned long> words;
    };
    const Case cases[] = {
        {"0", 0, 1, {2, 3, 4}},    {"1", 0, 1, {2, 3}},       {"0", 0, 0, {2}},
        {"0", 1, 0, {2, 0, 3, 4}}, {"1", 1, 0, {2, 0, 3}},    {"0", 1, 1, {2, 0, 1}},
    };
    setsyscfg("ENDPOINT_TYPE", "SIP");
    for (const Case &c : cases) {
        ASSERT_EQ(boardsim_command("clear"), "OK");
        setsyscfg("INBAND_DTMF", c.inband);
        if (c.decode)
            dtmf_decode_detect(ch->audio.ctl_fd, c.flag);
        else
            dtmf_encode_detect(ch->audio.ctl_fd, c.flag);
        EXPECT_EQ(words("detect"), c.words) << c.inband << c.decode << c.flag;
    }
}

} // namespace
