// Test tone detection: Goertzel filters over 20 ms blocks of received audio.
#include "mg_tone.h"

#include <cmath>

double mg_goertzel_ratio(const int16_t *s, size_t n, double freq, double *rms)
{
    const double coeff = 2.0 * std::cos(2.0 * M_PI * freq / 8000.0);
    double s1 = 0, s2 = 0, energy = 0;
    for (size_t i = 0; i < n; ++i) {
        double x = s[i];
        double s0 = x + coeff * s1 - s2;
        s2 = s1;
        s1 = s0;
        energy += x * x;
    }
    if (rms)
        *rms = n ? std::sqrt(energy / static_cast<double>(n)) : 0.0;
    if (energy <= 0 || n == 0)
        return 0.0;
    double power = s1 * s1 + s2 * s2 - coeff * s1 * s2;
    return power / (energy * static_cast<double>(n) / 2.0);
}

void mg_tones_init(mg_tones *t, const std::vector<double> &freqs)
{
    t->dets.clear();
    for (double f : freqs) {
        mg_tone_det d;
        d.freq = f;
        t->dets.push_back(d);
    }
    t->fill = 0;
}

void mg_tones_feed(mg_tones *t, const int16_t *s, size_t n, mg_tone_cb cb, void *arg)
{
    if (t->dets.empty())
        return;
    while (n) {
        size_t k = MG_TONE_BLOCK - t->fill;
        if (k > n)
            k = n;
        for (size_t i = 0; i < k; ++i)
            t->block[t->fill + i] = s[i];
        t->fill += k;
        s += k;
        n -= k;
        if (t->fill < MG_TONE_BLOCK)
            break;
        t->fill = 0;
        for (auto &d : t->dets) {
            double rms = 0;
            double ratio = mg_goertzel_ratio(t->block, MG_TONE_BLOCK, d.freq, &rms);
            bool present = ratio >= MG_TONE_MIN_RATIO && rms >= MG_TONE_MIN_RMS;
            if (present == d.on) {
                d.run = 0;
                continue;
            }
            if (++d.run >= MG_TONE_HOLD) {
                d.on = present;
                d.run = 0;
                if (cb)
                    cb(arg, d.freq, d.on, ratio);
            }
        }
    }
}
