// The DSP channels as audio meeting points. Every 10 ms each channel takes
// one frame from each side - the VoIP side (the media gateway), the GSM side
// (the module's voice) and the playback device (prompts of the line
// controller) - and gives out:
//   toward the VoIP side: the GSM side, plus the tone toward the packet side
//     (prompt and dial tone words with bit 31 set);
//   toward the GSM side: the VoIP side, plus the playback device (prompts,
//     music and spoken digits are for the GSM party) and the tone toward the
//     line (dial and ring-back tone words);
//   on the capture device: the GSM side alone, as the detector needs it,
//     while the GSM side carries voice.
// A key the gateway received as a telephone event is reported on the
// control device while detection of the packet side's keys is on (word 1,
// the VoIP password); otherwise the DSP plays it toward the GSM side as a
// DTMF tone, as a board regenerates out-of-band digits.
// A board's DSP mixes in the same way; tones are the board's own choice:
// 425 Hz dial tone (continuous), 425 Hz ring-back (1 s on, 4 s off) and a
// 1400 Hz prompt tone (200 ms on, 200 ms off).
#include "boardsim.h"

#include "devio.h"
#include "mg_g711.h"

#include <cmath>
#include <cstring>

namespace {

constexpr size_t FRAME = BOARD_VOICE_FRAME;
constexpr int TICK_MS = BOARD_VOICE_MS;
constexpr uint64_t MAX_CATCH_UP = 5;   // ticks run at once after a stall
constexpr size_t INJECT_MAX = 1u << 22; // queued GSM-side audio
constexpr int TONE_AMP = 6000;

struct tone_spec {
    uint32_t word;
    double freq;
    int on_ms, off_ms; // off 0: continuous
};

constexpr tone_spec k_tones[] = {
    {1, 425.0, 1000, 0},             // dial tone toward the line
    {2, 425.0, 1000, 4000},          // ring-back toward the line
    {0x80808004u, 1400.0, 200, 200}, // prompt tone toward the packet side
    {0x80808005u, 425.0, 1000, 0},   // dial tone toward the packet side
};

const tone_spec *tone_of(uint32_t word)
{
    for (const auto &t : k_tones)
        if (t.word == word)
            return &t;
    return nullptr;
}

using mix_t = int[FRAME];

// The next frame of queued A-law audio into the mix.
void add_queued(mix_t &m, std::string &queue, size_t &pos)
{
    if (pos >= queue.size())
        return;
    std::string part = queue.substr(pos, FRAME);
    part.resize(FRAME, char(0xd5));
    for (size_t i = 0; i < FRAME; ++i)
        m[i] += g711_alaw_decode(uint8_t(part[i]));
    pos += FRAME;
    if (pos >= queue.size()) {
        queue.clear();
        pos = 0;
    }
}

void add_alaw(mix_t &m, const std::string &f)
{
    for (size_t i = 0; i < FRAME && i < f.size(); ++i)
        m[i] += g711_alaw_decode(uint8_t(f[i]));
}

// One tick of the tone in force (since: the tick it began).
void add_tone(mix_t &m, uint32_t word, uint64_t since, uint64_t tick)
{
    const tone_spec *t = tone_of(word);
    if (!t)
        return;
    uint64_t ms = (tick - since) * TICK_MS;
    if (t->off_ms && ms % uint64_t(t->on_ms + t->off_ms) >= uint64_t(t->on_ms))
        return;
    uint64_t n0 = (tick - since) * FRAME;
    for (size_t i = 0; i < FRAME; ++i)
        m[i] += int(std::lround(TONE_AMP * std::sin(2 * M_PI * t->freq * double(n0 + i) / 8000.0)));
}

std::string to_alaw(const mix_t &m)
{
    std::string f(FRAME, '\0');
    for (size_t i = 0; i < FRAME; ++i) {
        int v = m[i] > 32767 ? 32767 : m[i] < -32768 ? -32768 : m[i];
        f[i] = char(board_linear2alaw(int16_t(v)));
    }
    return f;
}

bool is_voice(const board_conn &c, board_node_kind kind, int ch)
{
    return c.role == CONN_VOICE && c.node->kind == kind && c.node->ch == ch;
}
bool pick_voip(const board_conn &c, int ch) { return is_voice(c, NODE_VOIP, ch); }
bool pick_gsm(const board_conn &c, int ch) { return is_voice(c, NODE_GSM, ch); }
bool pick_capture(const board_conn &c, int) { return c.role == CONN_DATA && c.rd && c.node->capture; }

bool gsm_connected(int ch)
{
    for (auto &[fd, c] : board_get().conns)
        if (pick_gsm(c, ch))
            return true;
    return false;
}

// The capture frame of the GSM side's audio: 40 pairs, the later sample
// first in each pair.
std::string capture_frame(board_voice &v, uint64_t tick, const std::string &alaw)
{
    std::string f(DEVIO_FRAME_LEN, '\0');
    uint16_t stamp = uint16_t(tick * 40);
    f[0] = 1;
    f[2] = char(DEVIO_FRAME_PAIRS);
    f[3] = char(v.capture_seq++);
    f[4] = char(stamp & 0xff);
    f[5] = char(stamp >> 8);
    for (size_t i = 0; i < FRAME; ++i)
        f[6 + (i ^ 1)] = alaw[i];
    return f;
}

void step(int n, uint64_t tick)
{
    board &b = board_get();
    board_voice &v = b.ch[n].voice;
    std::string g, p, vo;
    bool has_g = v.gsm_in.pop(g), has_v = v.voip_in.pop(vo), has_p = v.play_in.pop(p);
    int readers_voip = 0, readers_gsm = 0, readers_cap = 0;
    mix_t gsm_side{}, to_voip{}, to_gsm{};
    if (has_g)
        add_alaw(gsm_side, g);
    bool injected = v.inject_pos < v.inject.size();
    add_queued(gsm_side, v.inject, v.inject_pos);
    std::memcpy(to_voip, gsm_side, sizeof to_voip);
    add_tone(to_voip, v.packet_tone, v.packet_since, tick);
    if (has_v)
        add_alaw(to_gsm, vo);
    if (has_p)
        add_alaw(to_gsm, p);
    add_queued(to_gsm, v.keys_out, v.keys_out_pos);
    add_tone(to_gsm, v.line_tone, v.line_since, tick);

    std::string out = to_alaw(to_voip);
    v.voip_drops += uint64_t(board_send_if(pick_voip, n, out.data(), out.size(), &readers_voip));
    v.to_voip += uint64_t(readers_voip);
    out = to_alaw(to_gsm);
    v.gsm_drops += uint64_t(board_send_if(pick_gsm, n, out.data(), out.size(), &readers_gsm));
    v.to_gsm += uint64_t(readers_gsm);
    // The capture device runs while the GSM side carries voice (a call's far
    // party, or audio the control queued): an idle line costs the detector
    // nothing.
    if (n == b.gsm_channel && (has_g || injected || gsm_connected(n))) {
        std::string f = capture_frame(v, tick, to_alaw(gsm_side));
        v.capture_drops += uint64_t(board_send_if(pick_capture, 0, f.data(), f.size(), &readers_cap));
        v.to_capture += uint64_t(readers_cap);
    }
}

// The 10 ms clock: every tick owed since the start runs, at most a few at
// once; after a longer stall the skipped ticks are counted and the clock
// goes on from now.
// The channels someone listens to: a voice port connected, or the capture
// device read (for the channel it carries). The others only drop what
// their playback device queued.
unsigned listened_channels()
{
    board &b = board_get();
    unsigned mask = 0;
    for (auto &[fd, c] : b.conns) {
        if (c.role == CONN_VOICE)
            mask |= 1u << c.node->ch;
        else if (pick_capture(c, 0))
            mask |= 1u << b.gsm_channel;
    }
    return mask;
}

void audio_tick(void *)
{
    board &b = board_get();
    uint64_t due = uint64_t(board_ms() / TICK_MS);
    if (due > b.audio_ticks + MAX_CATCH_UP) {
        b.audio_late += due - b.audio_ticks - MAX_CATCH_UP;
        b.audio_ticks = due - MAX_CATCH_UP;
    }
    unsigned listened = b.audio_ticks < due ? listened_channels() : 0;
    while (b.audio_ticks < due) {
        ++b.audio_ticks;
        for (int i = 0; i < b.channels; ++i) {
            if (listened & (1u << i)) {
                step(i, b.audio_ticks);
            } else {
                board_voice &v = b.ch[i].voice;
                std::string f;
                v.play_in.pop(f);
                v.inject.clear();
                v.inject_pos = 0;
            }
        }
    }
}

} // namespace

void board_ring::push(std::string frame)
{
    ++in;
    if (frames.size() >= BOARD_VOICE_RING) {
        frames.pop_front();
        ++dropped;
    }
    frames.push_back(std::move(frame));
}

bool board_ring::pop(std::string &frame)
{
    if (!primed) {
        if (frames.size() < prime)
            return false;
        primed = true;
    }
    if (frames.empty()) {
        primed = false;
        ++dry;
        return false;
    }
    frame = std::move(frames.front());
    frames.pop_front();
    return true;
}

void board_audio_start()
{
    board &b = board_get();
    for (int i = 0; i < b.channels; ++i) {
        board_voice &v = b.ch[i].voice;
        v.voip_in.prime = 3; // the gateway's packets come a packet time at once
        v.gsm_in.prime = 2;
        v.play_in.prime = 5; // the pump writes 4 frames every 40 ms
    }
    b.audio_ticks = uint64_t(board_ms() / TICK_MS);
    b.audio_timer = create_timer(TICK_MS, nullptr, audio_tick);
    if (b.audio_timer)
        start_timer(b.audio_timer, -1);
}

void board_audio_playback(int ch, std::string alaw) { board_get().ch[ch].voice.play_in.push(std::move(alaw)); }

void board_audio_playback_stop(int ch) { board_get().ch[ch].voice.play_in.clear(); }

void board_audio_tone(int ch, uint32_t word)
{
    board &b = board_get();
    board_voice &v = b.ch[ch].voice;
    if (word & 0x80000000u) {
        v.packet_tone = word;
        v.packet_since = b.audio_ticks;
    } else {
        v.line_tone = word;
        v.line_since = b.audio_ticks;
    }
}

void board_audio_detect(int ch, uint32_t word)
{
    board_voice &v = board_get().ch[ch].voice;
    if (word == 1)
        v.packet_keys = true;
    else if (word == 2 || word == 3)
        v.packet_keys = false;
}

void board_audio_in(board_conn &c, const unsigned char *pkt, size_t len)
{
    board_voice &v = board_get().ch[c.node->ch].voice;
    if (len == BOARD_VOICE_KEY_LEN && pkt[0] == BOARD_VOICE_KEY && c.node->kind == NODE_VOIP) {
        static const char keys[] = "0123456789*#";
        if (pkt[1] > 11)
            return;
        if (v.packet_keys) {
            board_send_key(c.node->ch, pkt[1], board_dsp_stamp());
        } else if (v.keys_out.size() < INJECT_MAX) {
            v.keys_out.erase(0, v.keys_out_pos);
            v.keys_out_pos = 0;
            v.keys_out += board_dtmf_alaw(std::string(1, keys[pkt[1]]), 100, 50);
        }
        return;
    }
    std::string f(reinterpret_cast<const char *>(pkt), len < FRAME ? len : FRAME);
    f.resize(FRAME, char(0xd5));
    (c.node->kind == NODE_VOIP ? v.voip_in : v.gsm_in).push(std::move(f));
}

void board_queue_capture(int ch, const std::string &alaw)
{
    board_voice &v = board_get().ch[ch].voice;
    if (v.inject.size() - v.inject_pos + alaw.size() > INJECT_MAX)
        return;
    v.inject.erase(0, v.inject_pos);
    v.inject_pos = 0;
    v.inject += alaw;
}

std::string board_audio_stats(int ch)
{
    board &b = board_get();
    const board_voice &v = b.ch[ch].voice;
    auto ring = [](const char *name, const board_ring &r) {
        return std::string(" ") + name + "_in=" + std::to_string(r.in) + " " + name +
               "_lost=" + std::to_string(r.dropped) + " " + name + "_dry=" + std::to_string(r.dry);
    };
    return "OK" + ring("voip", v.voip_in) + ring("gsm", v.gsm_in) + ring("play", v.play_in) +
           " to_voip=" + std::to_string(v.to_voip) + " to_gsm=" + std::to_string(v.to_gsm) +
           " to_capture=" + std::to_string(v.to_capture) + " voip_drops=" + std::to_string(v.voip_drops) +
           " gsm_drops=" + std::to_string(v.gsm_drops) + " capture_drops=" + std::to_string(v.capture_drops) +
           " ticks=" + std::to_string(b.audio_ticks) + " late=" + std::to_string(b.audio_late);
}
