// WAV files of 8 kHz mono audio: reading sources and writing what a channel
// receives.
#include "mg_wav.h"

#include <cerrno>
#include <cstring>
#include <memory>

#include "mg_g711.h"

namespace {

uint32_t le32(const uint8_t *p)
{
    return p[0] | (p[1] << 8) | (p[2] << 16) | (static_cast<uint32_t>(p[3]) << 24);
}

uint16_t le16(const uint8_t *p) { return static_cast<uint16_t>(p[0] | (p[1] << 8)); }

void put32(uint8_t *p, uint32_t v)
{
    for (int i = 0; i < 4; ++i)
        p[i] = (v >> (8 * i)) & 255;
}

void put16(uint8_t *p, uint16_t v)
{
    p[0] = v & 255;
    p[1] = v >> 8;
}

struct file_closer {
    void operator()(FILE *f) const { std::fclose(f); }
};

} // namespace

int mg_wav_load(const std::string &path, std::vector<int16_t> *out, std::string *err)
{
    std::unique_ptr<FILE, file_closer> f(std::fopen(path.c_str(), "rb"));
    if (!f) {
        *err = "cannot open " + path + ": " + std::strerror(errno);
        return -1;
    }
    std::vector<uint8_t> data;
    uint8_t chunk[4096];
    size_t n;
    while ((n = std::fread(chunk, 1, sizeof chunk, f.get())) > 0) {
        if (data.size() + n > MG_WAV_MAX_BYTES) {
            *err = "file too large";
            return -1;
        }
        data.insert(data.end(), chunk, chunk + n);
    }
    if (data.size() < 12 || std::memcmp(data.data(), "RIFF", 4) || std::memcmp(data.data() + 8, "WAVE", 4)) {
        *err = "not a WAV file";
        return -1;
    }
    uint16_t format = 0, channels = 0, bits = 0;
    uint32_t rate = 0;
    bool have_fmt = false;
    size_t off = 12;
    while (off + 8 <= data.size()) {
        const uint8_t *h = data.data() + off;
        uint32_t len = le32(h + 4);
        size_t body = off + 8;
        if (len > data.size() - body)
            len = static_cast<uint32_t>(data.size() - body); // cut chunk: take what is there
        if (!std::memcmp(h, "fmt ", 4) && len >= 16) {
            format = le16(data.data() + body);
            channels = le16(data.data() + body + 2);
            rate = le32(data.data() + body + 4);
            bits = le16(data.data() + body + 14);
            have_fmt = true;
        } else if (!std::memcmp(h, "data", 4)) {
            if (!have_fmt) {
                *err = "data before fmt";
                return -1;
            }
            if (channels != 1 || rate != 8000) {
                *err = "need 8000 Hz mono";
                return -1;
            }
            const uint8_t *d = data.data() + body;
            out->clear();
            if (format == 1 && bits == 16) {
                for (size_t i = 0; i + 1 < len; i += 2)
                    out->push_back(static_cast<int16_t>(le16(d + i)));
            } else if ((format == 6 || format == 7) && bits == 8) {
                out->resize(len);
                g711_decode(format == 7 ? MG_LAW_ULAW : MG_LAW_ALAW, d, out->data(), len);
            } else {
                *err = "need 16-bit PCM, mu-law or A-law";
                return -1;
            }
            if (out->empty()) {
                *err = "no samples";
                return -1;
            }
            return 0;
        }
        off = body + len + (len & 1);
    }
    *err = "no data chunk";
    return -1;
}

int mg_wav_out::open(const std::string &path, uint32_t max_samples)
{
    close();
    f_ = std::fopen(path.c_str(), "wb");
    if (!f_)
        return -1;
    samples_ = 0;
    max_ = max_samples;
    uint8_t h[44] = {};
    std::fwrite(h, 1, sizeof h, f_); // the real header is written by close()
    return 0;
}

void mg_wav_out::write(const int16_t *s, size_t n)
{
    if (!f_ || samples_ >= max_)
        return;
    if (n > max_ - samples_)
        n = max_ - samples_;
    uint8_t buf[2 * 256];
    while (n) {
        size_t k = n > 256 ? 256 : n;
        for (size_t i = 0; i < k; ++i)
            put16(buf + 2 * i, static_cast<uint16_t>(s[i]));
        std::fwrite(buf, 2, k, f_);
        samples_ += static_cast<uint32_t>(k);
        s += k;
        n -= k;
    }
}

void mg_wav_out::close()
{
    if (!f_)
        return;
    uint8_t h[44];
    uint32_t bytes = samples_ * 2;
    std::memcpy(h, "RIFF", 4);
    put32(h + 4, 36 + bytes);
    std::memcpy(h + 8, "WAVEfmt ", 8);
    put32(h + 16, 16);
    put16(h + 20, 1);
    put16(h + 22, 1);
    put32(h + 24, 8000);
    put32(h + 28, 16000);
    put16(h + 32, 2);
    put16(h + 34, 16);
    std::memcpy(h + 36, "data", 4);
    put32(h + 40, bytes);
    std::fseek(f_, 0, SEEK_SET);
    std::fwrite(h, 1, sizeof h, f_);
    std::fclose(f_);
    f_ = nullptr;
}
