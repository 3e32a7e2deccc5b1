// Software DTMF detection on the A-law capture of the GSM side's voice:
// eight resonators at the DTMF frequencies, a key once its mask held steady.
//
// The capture device ("/dev/vpdsp1", or the store's DTMF_CAPTURE_DEV) is
// not a channel's playback node: one detector reads it, however many
// channels start detection, and its keys go to the channel that carries
// the GSM calls. A failed read closes the device; it is opened again a
// tick later, as the serial port is.
#include "channel/audio.h"

#include "channel/fxo.h"
#include "core/atacfg.h"
#include "core/atalog.h"
#include "devio.h"
#include "gsm/gsm.h"
#include "zeq_root.h"

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <string>

namespace {

// -4096 cos(2 pi f / 8000) for 697, 770, 852, 941, 1209, 1336, 1477, 1633 Hz.
constexpr int32_t COEFF[8] = {-3497, -3369, -3212, -3027, -2384, -2040, -1635, -1164};
constexpr int32_t DAMPING = 4014;
constexpr int32_t ENERGY_FLOOR = 409;
constexpr int PRE_DETECT_COUNT = 81;
constexpr int DETECT_COUNT = 241;
constexpr int HOLDOFF = 240;
constexpr const char KEYS[4][5] = {"123A", "456B", "789C", "*0#D"};

int32_t iabs(int32_t v) { return v < 0 ? -v : v; }

// The key of a mask with one row bit (0-3) and one column bit (4-7); 0 for
// no bit, -1 for any other mask.
int mask_key(int mask)
{
    if (mask == 0)
        return 0;
    int rows = mask & 0x0f, cols = mask >> 4;
    if (__builtin_popcount(static_cast<unsigned>(rows)) != 1 ||
        __builtin_popcount(static_cast<unsigned>(cols)) != 1)
        return -1;
    return KEYS[__builtin_ctz(static_cast<unsigned>(rows))][__builtin_ctz(static_cast<unsigned>(cols))];
}

constexpr const char *CAPTURE_DEV_DEFAULT = "/dev/vpdsp1";
constexpr int CAPTURE_REOPEN_MS = 1000;

// The one capture device and its detector.
struct capture_device {
    std::string path;               // box path, empty while nobody uses it
    int fd = -1;
    int users = 0;                  // channels that started detection
    fxo_channel *first = nullptr;   // keys go here while no module owner is known
    dtmf_detector detector{};
    appfw_timer *reopen_timer = nullptr;
    bool open_failed_logged = false;
} capture;

// The box path of the capture device: the store's DTMF_CAPTURE_DEV when
// it is an absolute path without "..", else the board's own.
std::string capture_path()
{
    const char *v = get_syscfg("DTMF_CAPTURE_DEV");
    if (v && v[0] == '/' && !std::strstr(v, ".."))
        return v;
    return CAPTURE_DEV_DEFAULT;
}

void credit_key(void *, int key, unsigned int stamp)
{
    fxo_channel *owner = gsm && gsm->owner ? gsm->owner : capture.first;
    if (owner)
        fxo_channel_processKey(owner, key, stamp);
}

int capture_open();

void capture_shut()
{
    if (capture.fd < 0)
        return;
    unregister_sock(capture.fd);
    devio_close(capture.fd);
    capture.fd = -1;
}

void reopen_tick(void *)
{
    if (capture.users > 0 && capture.fd < 0 && capture_open() < 0)
        start_timer(capture.reopen_timer, 1);
}

int capture_callback(void *, int flags, int fd)
{
    if (!(flags & (APPFW_FD_READ | APPFW_FD_ERROR)))
        return 0;
    unsigned char frame[DEVIO_FRAME_LEN];
    ssize_t n = devio_read(fd, frame, sizeof frame);
    if (n <= 0) {
        if (n < 0 && errno == EAGAIN)
            return 0;
        std::fprintf(stderr, "read dsp error: %s\n", n < 0 ? std::strerror(errno) : "end of device");
        // A device that is gone would report itself on every pass: close
        // it and try again on the next tick.
        capture_shut();
        if (!capture.reopen_timer)
            capture.reopen_timer = create_timer(CAPTURE_REOPEN_MS, nullptr, reopen_tick);
        if (capture.reopen_timer)
            start_timer(capture.reopen_timer, 1);
        return -1;
    }
    dtmf_capture_frame(&capture.detector, frame, static_cast<size_t>(n), credit_key, nullptr);
    return 0;
}

// Opens the capture device, sets its mode and registers it; 0 or -1.
int capture_open()
{
    dtmf_detector_reset(&capture.detector);
    int fd = devio_open(capture.path.c_str(), O_RDONLY | O_NONBLOCK);
    if (fd < 0) {
        if (!capture.open_failed_logged) {
            std::fprintf(stderr, "cannot open device %s: %s\n", capture.path.c_str(), std::strerror(errno));
            ATA_LOG(4, "cannot open %s", capture.path.c_str() + (capture.path.rfind('/') + 1));
        }
        capture.open_failed_logged = true;
        return -1;
    }
    int32_t mode = VPDSP_MODE_PLAY;
    if (devio_ioctl(fd, VPDSP_IOC_MODE, &mode) < 0) {
        std::fprintf(stderr, "cannot set codec: %s\n", std::strerror(errno));
        devio_close(fd);
        return -1;
    }
    if (register_sock(fd, APPFW_FD_READ, nullptr, capture_callback) < 0) {
        devio_close(fd);
        return -1;
    }
    capture.fd = fd;
    capture.open_failed_logged = false;
    return 0;
}

} // namespace

int alaw2linear(uint8_t alaw)
{
    alaw ^= 0x55;
    int t = (alaw & 0x0f) << 4;
    int seg = (alaw & 0x70) >> 4;
    switch (seg) {
    case 0:
        t += 8;
        break;
    case 1:
        t += 0x108;
        break;
    default:
        t += 0x108;
        t <<= seg - 1;
    }
    return (alaw & 0x80) ? t : -t;
}

int keycode_conver(char key)
{
    if (key == '#')
        return 11;
    if (key == '*')
        return 10;
    return key - '0';
}

void dtmf_detector_reset(dtmf_detector *d)
{
    if (d)
        std::memset(d, 0, sizeof *d);
}

char dtmf_decode(dtmf_detector *d, int sample)
{
    int32_t s = sample / 8;
    d->level += (iabs(s) - d->level) / 128;
    int mask = 0;
    for (int i = 0; i < 8; ++i) {
        int32_t x = s - d->a[i];
        int32_t dd = static_cast<int32_t>(static_cast<int64_t>(x) * DAMPING / 4096);
        int32_t m = s + dd;
        int32_t g = static_cast<int32_t>(static_cast<int64_t>(COEFF[i]) * (static_cast<int64_t>(m) - d->b[i]) / 4096);
        d->a[i] = d->b[i] + g;
        d->b[i] = m + g;
        d->e[i] += (iabs(x - dd) - d->e[i]) / 64;
        if (d->e[i] > ENERGY_FLOOR && d->e[i] > d->level)
            mask |= 1 << i;
    }
    if (mask == d->prev_mask) {
        ++d->count;
        int key = mask_key(mask);
        if (key > 0 && d->count == PRE_DETECT_COUNT)
            std::fprintf(stderr, "pre_detect: *\n"); // the key may be a password digit
        if (key > 0 && d->count == DETECT_COUNT) {
            d->holdoff = HOLDOFF;
            return static_cast<char>(key);
        }
    } else if (d->holdoff > 0) {
        --d->holdoff;
    } else {
        d->prev_mask = mask;
        d->count = 0;
    }
    return 0;
}

int dtmf_capture_frame(dtmf_detector *d, const unsigned char *frame, size_t len,
                       void (*handle)(void *ctx, int key, unsigned int stamp), void *ctx)
{
    if (!d || !frame || len < 6)
        return 0;
    // The pairs the frame announces, but never more than were read.
    size_t pairs = std::min<size_t>(frame[2], (len - 6) / 2);
    unsigned int stamp = frame[4] | (frame[5] << 8);
    int keys = 0;
    for (size_t i = 0; i < pairs; ++i) {
        const unsigned char *p = frame + 6 + 2 * i;
        for (unsigned char byte : {p[1], p[0]}) {
            char key = dtmf_decode(d, alaw2linear(byte));
            if (key) {
                ++keys;
                if (handle)
                    handle(ctx, keycode_conver(key), stamp);
            }
        }
    }
    return keys;
}

int dtmf_detect_init(fxo_channel *ch)
{
    if (!ch)
        return -1;
    if (ch->audio.detecting)
        return 0;
    if (capture.users == 0) {
        capture.path = zeq_path(capture_path());
        capture.first = ch;
        if (capture_open() < 0) {
            capture.first = nullptr;
            return -1;
        }
    }
    ++capture.users;
    ch->audio.detecting = 1;
    return 0;
}

void dtmf_detect_close(fxo_channel *ch)
{
    if (!ch || !ch->audio.detecting)
        return;
    ch->audio.detecting = 0;
    if (capture.first == ch)
        capture.first = nullptr;
    if (--capture.users > 0)
        return;
    capture.users = 0;
    capture_shut();
    if (capture.reopen_timer) {
        destroy_timer(capture.reopen_timer);
        capture.reopen_timer = nullptr;
    }
    capture.path.clear();
}

int dtmf_capture_fd() { return capture.fd; }
