// What the simulated board does with requests and records: DSP tone and
// detection words, GPIO levels and interrupts, lamps, playback audio.
#include "boardsim.h"

#include "devio.h"

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>

#include <fcntl.h>
#include <unistd.h>

namespace {

constexpr size_t k_lamp_log = 256;
constexpr size_t k_lamp_changes = 16;
constexpr size_t k_list_cap = 4096;  // recorded words per list

int32_t arg32(const std::string &arg, size_t off)
{
    if (arg.size() < off + 4)
        return 0;
    return int32_t(devio_get_le32(reinterpret_cast<const unsigned char *>(arg.data() + off)));
}

template <class T> void keep(std::vector<T> &v, T item)
{
    if (v.size() >= k_list_cap)
        v.erase(v.begin());
    v.push_back(item);
}

std::string hex(const std::string &bytes)
{
    std::string out;
    char b[3];
    for (unsigned char c : bytes) {
        std::snprintf(b, sizeof b, "%02x", c);
        out += b;
    }
    return out;
}

int dspctl_ioctl(board_channel &ch, int n, uint32_t request, const std::string &arg, int *err)
{
    switch (request) {
    case VPDSP_IOC_TONE:
        keep(ch.tones, uint32_t(arg32(arg, 0)));
        board_audio_tone(n, uint32_t(arg32(arg, 0)));
        DEBUG_LOG(APPFW_LOG_INFO, "vpdspctl%d tone 0x%x", n, uint32_t(arg32(arg, 0)));
        return 0;
    case VPDSP_IOC_DETECT:
        keep(ch.detect, uint32_t(arg32(arg, 0)));
        board_audio_detect(n, uint32_t(arg32(arg, 0)));
        DEBUG_LOG(APPFW_LOG_INFO, "vpdspctl%d detect %d", n, arg32(arg, 0));
        return 0;
    case VPDSP_IOC_GPIO_CONFIG:
        keep(ch.dspgpio, hex(arg));
        return 0;
    default:
        *err = EINVAL;
        return -1;
    }
}

int gpio_ioctl(board_gpio &g, uint32_t request, std::string &arg, int *err)
{
    int line = arg32(arg, 0);
    switch (request) {
    case GPIO_IOC_READ:
        if (line < 0 || line >= BOARD_GPIO_LINES)
            break;
        arg[4] = char(g.level[line]);
        ++g.reads;
        return 0;
    case GPIO_IOC_WRITE: {
        if (line < 0 || line >= BOARD_GPIO_LINES)
            break;
        int level = arg32(arg, 4) & 0xff;
        g.level[line] = uint8_t(level);
        ++g.writes_of[line];
        keep(g.writes, std::make_pair(line, level));
        DEBUG_LOG(APPFW_LOG_INFO, "gpio %d := %d", line, level);
        return 0;
    }
    case GPIO_IOC_IRQ: {
        uint32_t mask = uint32_t(arg32(arg, 0));
        int enable = arg32(arg, 4);
        g.irq_mask = enable ? (g.irq_mask | mask) : (g.irq_mask & ~mask);
        char item[40];
        std::snprintf(item, sizeof item, "0x%x:%d", mask, enable);
        keep(g.irq_log, std::string(item));
        return 0;
    }
    case GPIO_IOC_IRQ_EDGE:
        g.edge = arg32(arg, 0);
        return 0;
    case GPIO_IOC_IRQ_DEBOUNCE:
        g.debounce = arg32(arg, 0);
        return 0;
    default:
        break;
    }
    *err = EINVAL;
    return -1;
}

void lamp_in(const unsigned char *rec, size_t len)
{
    if (len != DEVIO_LAMP_RECORD_LEN)
        return;
    std::string r(reinterpret_cast<const char *>(rec), len);
    int output = arg32(r, 0);
    int level = arg32(r, 4) ? 1 : 0;
    board_lamp &l = board_get().lamps[output];
    int64_t t = board_ms();
    ++l.writes;
    if (l.log.size() >= k_lamp_log)
        l.log.erase(l.log.begin());
    l.log.emplace_back(t, level);
    if (level != l.level) {
        if (l.changes.size() >= k_lamp_changes)
            l.changes.erase(l.changes.begin());
        l.changes.push_back(t);
    }
    l.level = level;
}

// A playback frame: the pairs hold the prompt's bytes in reversed order.
void playback_in(board_conn &c, board_channel &ch, const unsigned char *f, size_t len)
{
    ++ch.frames;
    unsigned pairs = len >= 6 ? f[2] : 0;
    if (len != DEVIO_FRAME_LEN || f[0] != 1 || f[1] != 0 || pairs > DEVIO_FRAME_PAIRS) {
        ++ch.bad_frames;
        return;
    }
    uint8_t seq = f[3];
    uint16_t stamp = uint16_t(f[4] | f[5] << 8);
    if (c.have_prev) {
        if (stamp != uint16_t(c.prev_stamp + 40))
            ++ch.stamp_gaps;
        if (seq != uint8_t(c.prev_seq + 1))
            ++ch.seq_gaps;
    }
    c.have_prev = true;
    c.prev_stamp = stamp;
    c.prev_seq = seq;
    // The driver always plays 40 pairs; a frame that says fewer leaves it
    // playing whatever the rest of the frame holds.
    if (pairs != DEVIO_FRAME_PAIRS)
        ++ch.short_frames;
    std::string audio;
    for (unsigned i = 0; i < pairs; ++i) {
        audio += char(f[6 + 2 * i + 1]);
        audio += char(f[6 + 2 * i]);
    }
    ch.bytes += audio.size();
    board_audio_playback(c.node->ch, audio);
    int fd = open(ch.audio_path.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC | O_NOFOLLOW, 0600);
    if (fd >= 0) {
        ssize_t w = write(fd, audio.data(), audio.size());
        (void)w;
        close(fd);
    }
}

} // namespace

board &board_get()
{
    static board b;
    return b;
}

int64_t board_ms() { return appfw_now_ms() - board_get().start_ms; }

uint16_t board_dsp_stamp() { return uint16_t(board_ms() * 4); }

int board_ioctl(board_conn &c, uint32_t request, std::string &arg, int *err)
{
    board &b = board_get();
    *err = EINVAL;
    switch (c.node->kind) {
    case NODE_DSPCTL:
        return dspctl_ioctl(b.ch[c.node->ch], c.node->ch, request, arg, err);
    case NODE_CAPTURE:
        return request == VPDSP_IOC_MODE ? 0 : -1;
    case NODE_DSP:
        if (request != VPDSP_IOC_MODE)
            return -1;
        keep(b.ch[c.node->ch].modes, uint32_t(arg32(arg, 0)));
        if (uint32_t(arg32(arg, 0)) == 0xff0000u)
            board_audio_playback_stop(c.node->ch);
        c.have_prev = false;
        DEBUG_LOG(APPFW_LOG_INFO, "vpdsp%d mode 0x%x", c.node->ch, uint32_t(arg32(arg, 0)));
        return 0;
    case NODE_GPIO:
        return gpio_ioctl(b.gpio, request, arg, err);
    default:
        return -1;
    }
}

void board_data_in(board_conn &c, const unsigned char *rec, size_t len)
{
    board &b = board_get();
    switch (c.node->kind) {
    case NODE_DSP:
        playback_in(c, b.ch[c.node->ch], rec, len);
        break;
    case NODE_DSPCTL:
        ++b.ch[c.node->ch].ctl_writes;
        break;
    case NODE_LAMP:
        lamp_in(rec, len);
        break;
    default:
        break;
    }
}

int board_lamp_period(const board_lamp &l)
{
    if (l.changes.size() < 3)
        return -1;
    std::vector<int64_t> d;
    // The newest intervals tell the current period.
    size_t from = l.changes.size() > 7 ? l.changes.size() - 7 : 0;
    for (size_t i = from + 1; i < l.changes.size(); ++i)
        d.push_back(l.changes[i] - l.changes[i - 1]);
    std::sort(d.begin(), d.end());
    return int(d[d.size() / 2]);
}

void board_truncate_audio(int ch)
{
    board_channel &c = board_get().ch[ch];
    int fd = open(c.audio_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC | O_NOFOLLOW, 0600);
    if (fd >= 0)
        close(fd);
    c.frames = c.bytes = c.bad_frames = c.stamp_gaps = c.seq_gaps = c.short_frames = 0;
}

void board_clear()
{
    board &b = board_get();
    for (int i = 0; i < b.channels; ++i) {
        board_channel &c = b.ch[i];
        c.tones.clear();
        c.detect.clear();
        c.modes.clear();
        c.dspgpio.clear();
        c.ctl_writes = 0;
    }
    b.gpio.writes.clear();
    std::fill(std::begin(b.gpio.writes_of), std::end(b.gpio.writes_of), 0u);
    b.gpio.irq_log.clear();
    for (auto &[out, l] : b.lamps) {
        l.log.clear();
        l.changes.clear();
        l.writes = 0;
    }
}
