// The audio record of a channel: prompt playback (the audio pump), spoken
// digits, tones, DTMF detection modes, and the software DTMF detector on the
// channel's A-law capture.
#pragma once

#include <cstddef>
#include <cstdint>

// Tone words of the control device. Bit 31 set: toward the packet side.
constexpr unsigned int TONE_LINE_STOP = 0;
constexpr unsigned int TONE_LINE_DIAL = 1;
constexpr unsigned int TONE_LINE_RINGBACK = 2;
constexpr unsigned int TONE_PACKET_STOP = 0x80000000u;
constexpr unsigned int TONE_PACKET_PROMPT = 0x80808004u;
constexpr unsigned int TONE_PACKET_DIAL = 0x80808005u;

// Device modes of the playback device.
constexpr int32_t VPDSP_MODE_PLAY = 0x10050;
constexpr int32_t VPDSP_MODE_STOP = 0xff0000;

constexpr size_t AUDIO_FRAME_BYTES = 80;   // prompt bytes per playback frame
constexpr int AUDIO_PUMP_MS = 40;          // pump period
constexpr int AUDIO_FRAMES_PER_TICK = 4;   // 4 frames of 10 ms per period
constexpr size_t AUDIO_PROMPT_MAX = 8u << 20; // largest prompt file read
constexpr uint8_t ALAW_SILENCE = 0xd5;

// State of one software DTMF detector (one per capture device).
struct dtmf_detector {
    int32_t level;
    int32_t a[8], b[8], e[8];
    int prev_mask;
    int count;
    int holdoff;
};

struct audio_record {
    unsigned char *data; // the prompt being played (whole file)
    size_t size;
    size_t position;
    char digits[128];    // digits to be spoken one by one
    int digit_mode;
    int digit_index;
    int playing;
    int play_fd;         // "/dev/vpdsp%d" while playing, else -1
    int ctl_fd;          // "/dev/vpdspctl%d"
    unsigned int tone;   // last tone word written
    int index;           // channel number
    int loop;
    uint16_t stamp;
    uint8_t sequence;
    char language[16];
    int detecting;       // 1 while the channel takes part in software detection
};

// Clears the audio table and registers the audio pump.
void audio_dev_init();
// Puts the record into the table under index: tone 0, no playback.
void register_audio(audio_record *record, int index);
// Takes the record out of the table (stops its playback first).
void unregister_audio(audio_record *record);
// Writes a tone word to the control device; 0 or -1.
int gen_tone(audio_record *record, unsigned int word);
// Plays a prompt ("/usr/au/busy") once or in a loop; stops any playback
// first. 0, or -1 when the file or the device fails.
int ivr(audio_record *record, const char *prompt, int loop);
// Plays size bytes of A-law audio (the record takes data, allocated with
// malloc, in every case).
int dsp_play_music(audio_record *record, unsigned char *data, size_t size, int loop);
// Speaks digits and dots one by one ("/usr/au/digit/N", "/usr/au/digit/dot").
int dsp_play_digit(audio_record *record, const char *digits);
void dsp_stop_music(audio_record *record);
// Loads the next digit of the spoken text; 0 or -1 (end of the text).
int load_digit(audio_record *record);
// The pump: one period of frames for every playing record.
void dsp_play_audio(void *table);
// Reads a prompt file: box path name, "name.language" first (language or
// the value of "LANG"; a language holding "/" is not used), then
// "name.au". The size, or -1; *out is malloc'd.
long load_file(const char *name, unsigned char **out, const char *language);
// 1 while the interval timer of the pump runs.
int audio_pump_running();

// DTMF detection modes of the DSP (flag 1: keys of the packet side).
int dtmf_encode_detect(int ctl_fd, int flag);
int dtmf_decode_detect(int ctl_fd, int flag);
// GPIO set-up of the DSP.
int vpdsp_gpio_config(int ctl_fd);

// Software detection (dtmf.cpp).
struct fxo_channel;
// Starts software detection for the channel: the first channel opens the
// capture device (DTMF_CAPTURE_DEV, default "/dev/vpdsp1") and registers
// it, later ones share it. Keys go to the channel that carries the GSM
// calls. 0 or -1.
int dtmf_detect_init(fxo_channel *channel);
// The channel stops taking part; the last one closes the device.
void dtmf_detect_close(fxo_channel *channel);
// Descriptor of the capture device, or -1 while it is closed.
int dtmf_capture_fd();
// One linear sample into the detector: the key character found, or 0.
char dtmf_decode(dtmf_detector *detector, int sample);
void dtmf_detector_reset(dtmf_detector *detector);
int alaw2linear(uint8_t alaw);
// "#" 11, "*" 10, otherwise the character minus "0".
int keycode_conver(char key);
// The samples of one capture frame of len bytes (pairs, second byte of a
// pair first) into the detector; every key goes to handle(ctx, key code,
// stamp). Returns the number of keys.
int dtmf_capture_frame(dtmf_detector *detector, const unsigned char *frame, size_t len,
                       void (*handle)(void *ctx, int key, unsigned int stamp), void *ctx);
