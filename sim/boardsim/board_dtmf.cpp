// DTMF tones as 8 kHz A-law audio, for the capture frames of the DSP.
#include "boardsim.h"

#include "mg_g711.h"

#include <cmath>
#include <cstring>

uint8_t board_linear2alaw(int16_t pcm16) { return g711_alaw_encode(pcm16); }

std::string board_dtmf_alaw(const std::string &keys, int on_ms, int off_ms)
{
    static const char layout[] = "123A456B789C*0#D";
    static const double rows[4] = {697, 770, 852, 941};
    static const double cols[4] = {1209, 1336, 1477, 1633};
    const double pi = std::acos(-1.0);
    std::string out;
    for (char k : keys) {
        const char *p = k ? std::strchr(layout, k) : nullptr;
        if (!p)
            return std::string();
        int idx = int(p - layout);
        double fr = rows[idx / 4], fc = cols[idx % 4];
        int n_on = on_ms * 8, n_off = off_ms * 8;
        for (int i = 0; i < n_on; ++i) {
            double t = double(i) / 8000.0;
            double v = 7000.0 * std::sin(2 * pi * fr * t) + 7000.0 * std::sin(2 * pi * fc * t);
            out += char(board_linear2alaw(int16_t(v)));
        }
        out.append(size_t(n_off), char(0xd5));
    }
    return out;
}
