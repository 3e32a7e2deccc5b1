// The far party of the simulated GSM network: an audio endpoint wired to the
// GSM side of the board simulator's DSP channel while a call is up. It
// follows the board's 10 ms clock: for every frame it hears it records the
// frame and answers with one frame of its own voice - the network's
// ring-back (425 Hz, 1 s on, 4 s off) while the call alerts, busy tone
// (425 Hz, 0.5 s on, 0.5 s off) before a busy report, then the source chosen
// by command (a tone, an A-law or WAV file in a loop, silence) with in-band
// DTMF in its place while digits are sent. AT+VTS digits reach the far
// party as DTMF tones in what it hears.
#include "gsmsim.h"

#include "board_voice.h"
#include "boardsim.h"
#include "mg_g711.h"
#include "mg_wav.h"
#include "unix_addr.h"
#include "zeq_root.h"

#include <cerrno>
#include <cmath>
#include <cstring>
#include <fcntl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

constexpr size_t FRAME = BOARD_VOICE_FRAME;
constexpr int AMP = 6000;
constexpr size_t FILE_MAX = 8u << 20;
constexpr uint32_t RECORD_MAX_SAMPLES = 8000u * 600; // ten minutes
constexpr size_t DIGITS_MAX = 1u << 20;              // queued tone samples

struct far_party {
    int fd = -1;
    gsm_call_state seen = CALL_NONE; // call state of the last frame
    uint64_t since = 0;              // samples since the call state changed
    uint64_t heard = 0, said = 0, lost = 0;
    uint64_t rec_start = 0;          // frames heard when the recording began
    uint64_t source_at = 0;          // frames of the recording when the source last changed
    // Source.
    std::string source = "silence";
    double freq = 0;
    std::vector<int16_t> file;
    size_t file_pos = 0;
    std::string digits;              // A-law DTMF to say instead of the source
    size_t digit_pos = 0;
    std::string vts;                 // A-law DTMF heard (AT+VTS)
    size_t vts_pos = 0;
    // Recording.
    std::string record_path;         // real path; empty: none
    mg_wav_out wav;
    FILE *raw = nullptr;
    int64_t busy_since = -1;         // busy tone since (ms), -1: none
    appfw_timer *busy_timer = nullptr;
} far;

// The tone cadences of the network.
int16_t cadence(uint64_t n, int on_ms, int off_ms)
{
    uint64_t period = uint64_t(on_ms + off_ms) * 8;
    if (n % period >= uint64_t(on_ms) * 8)
        return 0;
    return int16_t(std::lround(AMP * std::sin(2 * M_PI * 425.0 * double(n) / 8000.0)));
}

void take_alaw(std::string &queue, size_t &pos, int16_t *out)
{
    for (size_t i = 0; i < FRAME; ++i)
        out[i] = pos < queue.size() ? g711_alaw_decode(uint8_t(queue[pos++])) : 0;
    if (pos >= queue.size()) {
        queue.clear();
        pos = 0;
    }
}

void record_close()
{
    far.wav.close();
    if (far.raw)
        std::fclose(far.raw);
    far.raw = nullptr;
}

void record_open()
{
    record_close();
    far.rec_start = far.heard;
    if (far.record_path.empty())
        return;
    size_t dot = far.record_path.rfind('.');
    if (dot != std::string::npos && far.record_path.compare(dot, 4, ".wav") == 0)
        far.wav.open(far.record_path, RECORD_MAX_SAMPLES);
    else
        far.raw = std::fopen(far.record_path.c_str(), "wb");
}

void record(const int16_t *pcm)
{
    if (far.wav.is_open())
        far.wav.write(pcm, FRAME);
    if (far.raw && far.heard * FRAME < RECORD_MAX_SAMPLES) {
        uint8_t a[FRAME];
        g711_encode(MG_LAW_ALAW, pcm, a, FRAME);
        std::fwrite(a, 1, FRAME, far.raw);
        std::fflush(far.raw);
    }
}

// One frame of the far party's voice.
void voice(int16_t *out)
{
    gsm_sim &g = gsm_sim_get();
    if (far.busy_since >= 0) {
        for (size_t i = 0; i < FRAME; ++i)
            out[i] = cadence(far.since + i, 500, 500);
    } else if (g.call == CALL_ALERTING) {
        for (size_t i = 0; i < FRAME; ++i)
            out[i] = cadence(far.since + i, 1000, 4000);
    } else if (far.digit_pos < far.digits.size()) {
        take_alaw(far.digits, far.digit_pos, out);
    } else if (far.freq > 0) {
        for (size_t i = 0; i < FRAME; ++i)
            out[i] = int16_t(std::lround(AMP * std::sin(2 * M_PI * far.freq * double(far.since + i) / 8000.0)));
    } else if (!far.file.empty()) {
        for (size_t i = 0; i < FRAME; ++i) {
            if (far.file_pos >= far.file.size())
                far.file_pos = 0;
            out[i] = far.file[far.file_pos++];
        }
    } else {
        std::memset(out, 0, FRAME * sizeof *out);
    }
    far.since += FRAME;
}

void hang_up()
{
    if (far.fd >= 0) {
        unregister_sock(far.fd);
        close(far.fd);
    }
    far.fd = -1;
    record_close();
    far.digits.clear();
    far.vts.clear();
    far.digit_pos = far.vts_pos = 0;
}

int frame_cb(void *, int, int fd)
{
    uint8_t a[FRAME * 2];
    ssize_t n = recv(fd, a, sizeof a, MSG_DONTWAIT);
    if (n < 0 && (errno == EAGAIN || errno == EINTR))
        return 0;
    if (n <= 0) {
        hang_up();
        return 0;
    }
    gsm_sim &g = gsm_sim_get();
    if (g.call != far.seen) {
        far.seen = g.call;
        far.since = 0;
    }
    int16_t heard[FRAME] = {}, dtmf[FRAME];
    g711_decode(MG_LAW_ALAW, a, heard, size_t(n) < FRAME ? size_t(n) : FRAME);
    if (far.vts_pos < far.vts.size()) {
        take_alaw(far.vts, far.vts_pos, dtmf);
        for (size_t i = 0; i < FRAME; ++i)
            heard[i] = int16_t(std::max(-32768, std::min(32767, heard[i] + dtmf[i])));
    }
    ++far.heard;
    record(heard);
    int16_t out[FRAME];
    voice(out);
    uint8_t said[FRAME];
    g711_encode(MG_LAW_ALAW, out, said, FRAME);
    if (send(fd, said, FRAME, MSG_DONTWAIT | MSG_NOSIGNAL) == ssize_t(FRAME))
        ++far.said;
    else
        ++far.lost;
    return 0;
}

void dial_in()
{
    gsm_sim &g = gsm_sim_get();
    int fd = unix_connect(zeq_path_fmt(BOARD_GSM_PORT, g.voice_channel), SOCK_SEQPACKET);
    if (fd < 0)
        return;
    far.fd = fd;
    far.seen = g.call;
    far.since = 0;
    register_sock(fd, APPFW_FD_READ, nullptr, frame_cb);
    record_open();
    gsm_sim_log("#voice on");
}

void busy_tick(void *)
{
    far.busy_since = -1;
    gsm_sim_end("BUSY");
}

// A box path under the runtime root (absolute, without ".."), or "".
std::string real_path(const std::string &box)
{
    if (box.empty() || box[0] != '/' || box.find("..") != std::string::npos)
        return "";
    return zeq_path(box);
}

} // namespace

void gsm_voice_poll()
{
    gsm_sim &g = gsm_sim_get();
    bool up = g.call == CALL_ALERTING || g.call == CALL_ACTIVE;
    if (up && far.fd < 0)
        dial_in();
    else if (!up && far.fd >= 0)
        hang_up();
}

void gsm_voice_vts(char key)
{
    std::string tone = board_dtmf_alaw(std::string(1, key), 100, 50);
    if (far.vts.size() + tone.size() <= DIGITS_MAX)
        far.vts += tone;
}

std::string gsm_voice_busy(int ms)
{
    gsm_sim &g = gsm_sim_get();
    if (g.call != CALL_ALERTING)
        return "no outgoing call rings";
    if (ms <= 0)
        return gsm_sim_end("BUSY");
    if (!far.busy_timer)
        far.busy_timer = create_timer(ms, nullptr, busy_tick);
    set_timer_interval(far.busy_timer, ms);
    start_timer(far.busy_timer, 1);
    far.busy_since = appfw_now_ms();
    far.since = 0;
    return "";
}

void gsm_voice_call_ended()
{
    if (far.busy_timer)
        stop_timer(far.busy_timer);
    far.busy_since = -1;
    hang_up();
}

std::string gsm_voice_command(const std::vector<std::string> &a)
{
    const std::string &c = a[0];
    if (c == "source") {
        far.source_at = far.heard - far.rec_start;
        if (a.size() == 3 && a[1] == "tone") {
            char *end = nullptr;
            double f = std::strtod(a[2].c_str(), &end);
            if (*end || !(f > 0 && f < 4000))
                return "ERR tone frequency must lie between 0 and 4000 Hz";
            far.freq = f;
            far.file.clear();
            far.source = "tone:" + a[2];
            return "OK";
        }
        if (a.size() == 2 && a[1] == "silence") {
            far.freq = 0;
            far.file.clear();
            far.source = "silence";
            return "OK";
        }
        if (a.size() == 3 && a[1] == "file") {
            std::string path = real_path(a[2]);
            if (path.empty())
                return "ERR need an absolute box path";
            std::vector<int16_t> pcm;
            std::string why;
            size_t dot = a[2].rfind('.');
            if (dot != std::string::npos && a[2].compare(dot, 4, ".wav") == 0) {
                if (mg_wav_load(path, &pcm, &why) < 0)
                    return "ERR " + why;
            } else {
                int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW);
                if (fd < 0)
                    return std::string("ERR ") + std::strerror(errno);
                std::string alaw;
                char buf[4096];
                ssize_t n;
                while ((n = read(fd, buf, sizeof buf)) > 0 && alaw.size() < FILE_MAX)
                    alaw.append(buf, size_t(n));
                close(fd);
                pcm.resize(alaw.size());
                g711_decode(MG_LAW_ALAW, reinterpret_cast<const uint8_t *>(alaw.data()), pcm.data(), alaw.size());
            }
            if (pcm.empty())
                return "ERR empty file";
            far.freq = 0;
            far.file = std::move(pcm);
            far.file_pos = 0;
            far.source = "file:" + a[2];
            return "OK";
        }
        return "ERR usage: source tone HZ | file PATH | silence";
    }
    if (c == "record") {
        if (a.size() != 2)
            return "ERR usage: record FILE|stop";
        if (a[1] == "stop") {
            far.record_path.clear();
            record_close();
            return "OK";
        }
        std::string path = real_path(a[1]);
        if (path.empty())
            return "ERR need an absolute box path";
        far.record_path = path;
        if (far.fd >= 0)
            record_open();
        return "OK";
    }
    if (c == "dtmf") {
        if (a.size() < 2)
            return "ERR usage: dtmf KEYS [ON_MS [OFF_MS]]";
        long on = a.size() > 2 ? std::strtol(a[2].c_str(), nullptr, 10) : 100;
        long off = a.size() > 3 ? std::strtol(a[3].c_str(), nullptr, 10) : 100;
        if (on < 10 || on > 5000 || off < 0 || off > 5000)
            return "ERR bad tone length";
        std::string tones = board_dtmf_alaw(a[1], int(on), int(off));
        if (tones.empty())
            return "ERR bad key";
        if (far.fd < 0)
            return "ERR no call";
        if (far.digits.size() + tones.size() > DIGITS_MAX)
            return "ERR too many digits";
        far.digits += tones;
        return "OK";
    }
    // "voice": what the far party heard and said.
    return "OK call=" + std::string(far.fd >= 0 ? "up" : "down") + " source=" + far.source +
           " heard=" + std::to_string(far.heard) + " said=" + std::to_string(far.said) +
           " lost=" + std::to_string(far.lost) + " source_at=" + std::to_string(far.source_at) + " recording=" + (far.record_path.empty() ? "none" : "on");
}
