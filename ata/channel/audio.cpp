// The audio of a channel: the 40 ms pump of prompts and spoken digits, tones,
// detection modes and the software DTMF detector's feed.
#include "channel/audio.h"

#include "channel/fxo.h"
#include "core/atacfg.h"
#include "core/atalog.h"
#include "devio.h"
#include "zeq_root.h"

#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <set>
#include <string>
#include <sys/stat.h>
#include <unistd.h>

namespace {

constexpr int AUDIO_TABLE_SIZE = 8;

struct audio_table_t {
    audio_record *records[AUDIO_TABLE_SIZE];
    int pump_running;
    int pump_disabled; // never set: the pump is always available
} audio_table;

int dsp_control(int fd, unsigned long request, void *arg)
{
    if (devio_ioctl(fd, request, arg) < 0) {
        ATA_LOG(1, "SYS ERROR: %m");
        return -1;
    }
    return 0;
}

int detect_mode(int ctl_fd, int32_t mode) { return dsp_control(ctl_fd, VPDSP_IOC_DETECT, &mode); }

// Detection words of the control device.
constexpr int32_t DETECT_DECODE = 0;
constexpr int32_t DETECT_PACKET_KEYS = 1;
constexpr int32_t DETECT_ENCODE = 2;
constexpr int32_t DETECT_LINE_KEYS = 3;
constexpr int32_t DETECT_OUT_OF_BAND = 4;

int set_device_mode(int fd, int32_t mode) { return dsp_control(fd, VPDSP_IOC_MODE, &mode); }

bool any_playing()
{
    for (audio_record *r : audio_table.records)
        if (r && r->playing)
            return true;
    return false;
}

void pump_start()
{
    if (audio_table.pump_running || audio_table.pump_disabled)
        return;
    audio_table.pump_running = 1;
    start_itimer(AUDIO_PUMP_MS, AUDIO_PUMP_MS, 1, 0);
}

void pump_stop_if_idle()
{
    if (audio_table.pump_running && !any_playing()) {
        audio_table.pump_running = 0;
        stop_itimer();
    }
}

// Opens the playback device of the record and sets its mode; 0 or -1.
int open_playback(audio_record *r)
{
    std::string path = zeq_path_fmt(DEVIO_VPDSP_NODE, r->index);
    int fd = devio_open(path.c_str(), O_RDWR | O_NONBLOCK);
    if (fd < 0) {
        ATA_LOG(1, "SYS ERROR: %m");
        return -1;
    }
    if (set_device_mode(fd, VPDSP_MODE_PLAY) < 0) {
        devio_close(fd);
        return -1;
    }
    r->play_fd = fd;
    return 0;
}

// One playback frame of n prompt bytes (n <= 80) from the position. The
// frame always announces 40 pairs, as the driver plays them: what the
// prompt leaves of the last frame is A-law silence.
void write_frame(audio_record *r, size_t n)
{
    unsigned char f[DEVIO_FRAME_LEN];
    std::memset(f, 0, sizeof f);
    std::memset(f + 6, ALAW_SILENCE, 2 * DEVIO_FRAME_PAIRS);
    f[0] = 1;
    f[2] = static_cast<unsigned char>(DEVIO_FRAME_PAIRS);
    f[3] = r->sequence++;
    r->stamp = static_cast<uint16_t>(r->stamp + 40);
    f[4] = static_cast<unsigned char>(r->stamp & 0xff);
    f[5] = static_cast<unsigned char>(r->stamp >> 8);
    const unsigned char *src = r->data + r->position;
    for (size_t i = 0; i < n && i < 2 * DEVIO_FRAME_PAIRS; ++i)
        f[6 + (i ^ 1)] = src[i]; // the second byte of a pair comes first
    if (devio_write(r->play_fd, f, sizeof f) < 0 && errno != EAGAIN)
        ATA_LOG(1, "SYS ERROR: %m");
}

// One pump period of a record: up to 4 frames. Stops the record when its
// prompt (or spoken text) is over.
void pump_record(audio_record *r)
{
    for (int i = 0; i < AUDIO_FRAMES_PER_TICK && r->playing; ++i) {
        size_t left = r->size > r->position ? r->size - r->position : 0;
        if (left > AUDIO_FRAME_BYTES) {
            write_frame(r, AUDIO_FRAME_BYTES);
            r->position += AUDIO_FRAME_BYTES;
            continue;
        }
        if (left > 0)
            write_frame(r, left);
        if (r->digit_mode && load_digit(r) < 0) {
            dsp_stop_music(r);
            return;
        }
        r->position = 0;
        if (!r->loop) {
            dsp_stop_music(r);
            return;
        }
    }
}

// True the first time a name is given to the set: a prompt file that is
// missing is reported once, not on every call that wants it.
bool first_time(std::set<std::string> &seen, const char *name)
{
    constexpr size_t LIMIT = 256;
    return seen.size() < LIMIT && seen.insert(name).second;
}

std::set<std::string> missing_files, missing_prompts;

bool language_ok(const char *lang) { return lang && *lang && !std::strchr(lang, '/'); }

bool open_prompt(const std::string &path, int *fd)
{
    *fd = open(zeq_path(path).c_str(), O_RDONLY | O_CLOEXEC);
    return *fd >= 0;
}

const char *digit_file(char c)
{
    static const char *const names[] = {"0", "1", "2", "3", "4", "5", "6", "7", "8", "9"};
    if (c >= '0' && c <= '9')
        return names[c - '0'];
    if (c == '.')
        return "dot";
    return nullptr;
}

} // namespace

void audio_dev_init()
{
    std::memset(&audio_table, 0, sizeof audio_table);
    register_itimer(&audio_table, dsp_play_audio);
}

void register_audio(audio_record *record, int index)
{
    if (!record || index < 0 || index >= AUDIO_TABLE_SIZE)
        return;
    audio_table.records[index] = record;
    record->index = index;
    record->tone = 0;
    record->play_fd = -1;
}

void unregister_audio(audio_record *record)
{
    if (!record)
        return;
    dsp_stop_music(record);
    for (audio_record *&r : audio_table.records)
        if (r == record)
            r = nullptr;
}

int audio_pump_running() { return audio_table.pump_running; }

int gen_tone(audio_record *record, unsigned int word)
{
    if (!record)
        return -1;
    ATA_LOG(4, "channel %d gen tone: %x", record->index, word);
    int32_t w = static_cast<int32_t>(word);
    if (dsp_control(record->ctl_fd, VPDSP_IOC_TONE, &w) < 0)
        return -1;
    record->tone = word;
    return 0;
}

long load_file(const char *name, unsigned char **out, const char *language)
{
    if (!name || !out)
        return -1;
    *out = nullptr;
    std::string base = name;
    const char *slash = std::strrchr(name, '/');
    bool plain = !std::strchr(slash ? slash : name, '.');
    const char *lang = language && *language ? language : get_syscfg("LANG");
    int fd = -1;
    if (plain) {
        if (language_ok(lang))
            open_prompt(base + "." + lang, &fd);
        if (fd < 0)
            open_prompt(base + ".au", &fd);
    } else {
        open_prompt(base, &fd);
    }
    if (fd < 0) {
        if (first_time(missing_files, name))
            ATA_LOG(4, "file: %s failed!", name);
        return -1;
    }
    struct stat st;
    off_t size = lseek(fd, 0, SEEK_END);
    if (fstat(fd, &st) < 0 || !S_ISREG(st.st_mode) || size <= 0 ||
        static_cast<size_t>(size) > AUDIO_PROMPT_MAX || lseek(fd, 0, SEEK_SET) != 0) {
        ATA_LOG(2, "FAILED");
        close(fd);
        return -1;
    }
    auto *buf = static_cast<unsigned char *>(std::malloc(static_cast<size_t>(size)));
    size_t got = 0;
    while (buf && got < static_cast<size_t>(size)) {
        ssize_t n = read(fd, buf + got, static_cast<size_t>(size) - got);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            break;
        got += static_cast<size_t>(n);
    }
    close(fd);
    if (!buf || got != static_cast<size_t>(size)) {
        ATA_LOG(2, "FAILED");
        std::free(buf);
        return -1;
    }
    *out = buf;
    return static_cast<long>(size);
}

void dsp_stop_music(audio_record *r)
{
    if (!r || r->play_fd < 0)
        return;
    ATA_LOG(4, "!!!!!!!!!!!stop music fd=%d!!!!!!!!!!!!!!!", r->play_fd);
    r->playing = 0;
    r->digit_mode = 0;
    pump_stop_if_idle();
    set_device_mode(r->play_fd, VPDSP_MODE_STOP);
    devio_close(r->play_fd);
    r->play_fd = -1;
    std::free(r->data);
    r->data = nullptr;
    r->size = r->position = 0;
}

int dsp_play_music(audio_record *r, unsigned char *data, size_t size, int loop)
{
    if (!r) {
        std::free(data);
        return -1;
    }
    dsp_stop_music(r);
    if (open_playback(r) < 0) {
        std::free(data);
        return -1;
    }
    r->data = data;
    r->size = size;
    r->position = 0;
    r->playing = 1;
    r->digit_mode = 0;
    r->loop = loop;
    pump_start();
    return 0;
}

int ivr(audio_record *r, const char *prompt, int loop)
{
    if (!r || !prompt)
        return -1;
    dsp_stop_music(r);
    unsigned char *data = nullptr;
    long size = load_file(prompt, &data, r->language);
    if (size < 0) {
        if (first_time(missing_prompts, prompt))
            ATA_LOG(4, "load file %s failed!", prompt);
        return -1;
    }
    return dsp_play_music(r, data, static_cast<size_t>(size), loop);
}

int load_digit(audio_record *r)
{
    if (!r || !r->digit_mode)
        return -1;
    std::free(r->data);
    r->data = nullptr;
    r->size = 0;
    if (r->digit_index < 0 || r->digit_index >= static_cast<int>(sizeof r->digits))
        return -1;
    char c = r->digits[r->digit_index++];
    ATA_LOG(4, "%c", c ? c : ' ');
    const char *file = digit_file(c);
    if (!file)
        return -1;
    std::string path = std::string("/usr/au/digit/") + file;
    unsigned char *data = nullptr;
    long size = load_file(path.c_str(), &data, r->language);
    if (size < 0) {
        if (first_time(missing_prompts, path.c_str()))
            ATA_LOG(4, "load file %s failed!", path.c_str());
        return -1;
    }
    r->data = data;
    r->size = static_cast<size_t>(size);
    r->position = 0;
    return 0;
}

int dsp_play_digit(audio_record *r, const char *digits)
{
    if (!r || !digits)
        return -1;
    dsp_stop_music(r);
    gen_tone(r, TONE_LINE_STOP);
    if (open_playback(r) < 0)
        return -1;
    r->playing = 1;
    r->loop = 1;
    r->digit_mode = 1;
    r->digit_index = 0;
    pump_start();
    std::snprintf(r->digits, sizeof r->digits, "%s", digits);
    if (load_digit(r) < 0) {
        ATA_LOG(4, "load digit failed!");
        dsp_stop_music(r);
        return -1;
    }
    return 0;
}

void dsp_play_audio(void *table)
{
    auto *t = static_cast<audio_table_t *>(table);
    if (!t)
        return;
    for (audio_record *r : t->records)
        if (r && r->playing && r->play_fd >= 0)
            pump_record(r);
}

// The detection words are commands of the driver, one per write, not bit
// masks: detection of the line's keys is word 3, and when the keys travel
// out of band word 4 follows it.
static int detect_line_keys(int ctl_fd)
{
    int rc = detect_mode(ctl_fd, DETECT_LINE_KEYS);
    if (!inband_dtmf())
        rc |= detect_mode(ctl_fd, DETECT_OUT_OF_BAND);
    return rc;
}

int dtmf_encode_detect(int ctl_fd, int flag)
{
    int rc = detect_mode(ctl_fd, DETECT_ENCODE);
    if (flag)
        rc |= detect_line_keys(ctl_fd);
    return rc;
}

int dtmf_decode_detect(int ctl_fd, int flag)
{
    int rc = detect_mode(ctl_fd, DETECT_ENCODE);
    rc |= detect_mode(ctl_fd, DETECT_DECODE);
    if (flag)
        rc |= detect_mode(ctl_fd, DETECT_PACKET_KEYS);
    else
        rc |= detect_line_keys(ctl_fd);
    return rc;
}

int vpdsp_gpio_config(int ctl_fd)
{
    uint8_t block[8] = {0, 0, 192, 3, 0, 0, 0, 0};
    return dsp_control(ctl_fd, VPDSP_IOC_GPIO_CONFIG, block);
}
