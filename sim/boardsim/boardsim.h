// Board simulator: stands in for the DSP channels, the GPIO lines and the
// lamp outputs of the board (wire form in platform/devio.h), recording what
// the line controller writes and injecting what the board would report.
//
// Control protocol: a SOCK_SEQPACKET socket (default box path
// BOARDSIM_CTL_PATH); one packet holds one command line, one packet answers
// it, beginning "OK" or "ERR". Commands are listed by "help" (board_ctl.cpp).
#pragma once

#include "appfw.h"
#include "board_voice.h"

#include <cstdint>
#include <deque>
#include <map>
#include <string>
#include <vector>

#define BOARDSIM_CTL_PATH "/var/run/boardsim.ctl"
#define BOARDSIM_PID_PATH "/var/run/boardsim.pid"
#define BOARDSIM_AUDIO_DIR "/var/boardsim"

enum { BOARD_MAX_CHANNELS = 8, BOARD_GPIO_LINES = 32 };

// NODE_DSP is a channel's playback device; the capture device (the GSM
// side's voice, read by the software DTMF detector) is either a node of its
// own (NODE_CAPTURE) or shares the path of a playback node (capture set):
// writes there are that channel's playback, reads the capture.
enum board_node_kind { NODE_DSPCTL, NODE_DSP, NODE_CAPTURE, NODE_VOIP, NODE_GSM, NODE_GPIO, NODE_LAMP, NODE_CONTROL };

struct board_node {
    board_node_kind kind;
    int ch = -1;           // channel of the DSP nodes
    std::string name;      // "vpdspctl0", "gpio", ...
    std::string path;      // real path of the socket
    int listen_fd = -1;
    bool capture = false;  // reads deliver the capture frames
};

enum board_conn_role { CONN_HELLO, CONN_DATA, CONN_IOCTL, CONN_CONTROL, CONN_VOICE };

struct board_conn {
    int fd = -1;
    board_node *node = nullptr;
    board_conn_role role = CONN_HELLO;
    bool rd = false, wr = false;
    // Playback frame continuity on this connection.
    bool have_prev = false;
    uint16_t prev_stamp = 0;
    uint8_t prev_seq = 0;
};

// Frames of one side waiting for the 10 ms clock. A full ring drops its
// oldest frame; the first pop waits until prime frames are there (a
// cushion against the other side's clock), and again after it ran dry.
struct board_ring {
    std::deque<std::string> frames;
    size_t prime = 2;
    bool primed = false;
    uint64_t in = 0, dropped = 0, dry = 0;
    void push(std::string frame);
    // The next frame, or false (silence).
    bool pop(std::string &frame);
    void clear()
    {
        frames.clear();
        primed = false;
    }
};

// The audio meeting point of a DSP channel (board_audio.cpp).
struct board_voice {
    board_ring voip_in, gsm_in, play_in;
    std::string inject;         // GSM-side audio the control queued
    size_t inject_pos = 0;
    std::string keys_out;       // DTMF regenerated toward the GSM side
    size_t keys_out_pos = 0;
    bool packet_keys = false;   // detection of the packet side's keys is on
    uint32_t line_tone = 0, packet_tone = 0;   // tone words in force
    uint64_t line_since = 0, packet_since = 0; // clock tick the tone began
    uint64_t to_voip = 0, to_gsm = 0, to_capture = 0;
    uint64_t voip_drops = 0, gsm_drops = 0, capture_drops = 0; // packets a reader did not take
    uint8_t capture_seq = 0;
};

struct board_channel {
    std::vector<uint32_t> tones, detect, modes;
    std::vector<std::string> dspgpio;   // GPIO set-up blocks in hex
    // Playback audio rebuilt into a file.
    std::string audio_path;
    uint64_t frames = 0, bytes = 0, bad_frames = 0, stamp_gaps = 0, seq_gaps = 0;
    uint64_t ctl_writes = 0;
    uint64_t short_frames = 0;          // playback frames announcing fewer than 40 pairs
    board_voice voice;
};

struct board_gpio {
    uint8_t level[BOARD_GPIO_LINES] = {};
    unsigned writes_of[BOARD_GPIO_LINES] = {};
    std::vector<std::pair<int, int>> writes;  // (line, level) in order
    uint32_t irq_mask = 0;
    int edge = -1, debounce = -1;
    std::vector<std::string> irq_log;         // "mask:enable" of each set-up
    uint64_t reads = 0;
    std::map<int, appfw_timer *> auto_irq;    // line -> periodic interrupt
};

struct board_lamp {
    int level = -1;
    uint64_t writes = 0;
    std::vector<std::pair<int64_t, int>> log;  // (ms since start, level), recent
    std::vector<int64_t> changes;              // times of recent level changes
};

struct board {
    int channels = BOARD_MAX_CHANNELS;
    std::string audio_dir;  // real path
    std::vector<board_node> nodes;
    std::map<int, board_conn> conns;
    board_channel ch[BOARD_MAX_CHANNELS];
    board_gpio gpio;
    std::map<int, board_lamp> lamps;
    int64_t start_ms = 0;
    uint64_t drops = 0;     // records a full or closed reader did not take
    std::string capture_node; // box path of the capture device
    int gsm_channel = 0;      // the channel whose GSM side it carries
    appfw_timer *audio_timer = nullptr;
    uint64_t audio_ticks = 0, audio_late = 0; // 10 ms clock: ticks run, ticks skipped
};

board &board_get();

// Nodes (board_nodes.cpp): binds every node and the control socket and
// registers them with the framework. 0, or -1 with a message on stderr.
int board_open(const std::string &ctl_path);
// Closes and unlinks every node.
void board_close();
// Sends one record to every data connection of the node opened for reading;
// returns how many took it, -1 when no reader is connected.
int board_send(board_node_kind kind, int ch, const void *rec, size_t len);
// Sends one packet to every reader for which pick(connection) holds; the
// number of readers that did not take it.
int board_send_if(bool (*pick)(const board_conn &, int), int arg, const void *rec, size_t len, int *readers);
// Closes every connection of the node named name; how many, or -1 when
// there is no such node.
int board_hangup(const std::string &name);
// "name:mode" of every open data connection.
std::string board_conn_list();

// Model (board_model.cpp): what the nodes do with records and requests.
// Handles one ioctl request; fills *reply_arg; returns the result (-1 with
// *err on failure).
int board_ioctl(board_conn &c, uint32_t request, std::string &arg, int *err);
void board_data_in(board_conn &c, const unsigned char *rec, size_t len);
// DSP stamp of a channel now (4 per millisecond, 16 bits).
uint16_t board_dsp_stamp();
int64_t board_ms();
void board_clear();
int board_lamp_period(const board_lamp &l);
// Queues A-law audio on the GSM side of the channel (as the GSM party's
// voice: heard on the VoIP side and carried by the capture device).
void board_queue_capture(int ch, const std::string &alaw);

// Audio (board_audio.cpp): starts the 10 ms clock of the voice paths.
void board_audio_start();
// A playback frame's 80 A-law bytes in time order, for the channel.
void board_audio_playback(int ch, std::string alaw);
// A playback device stopped: what it queued is dropped.
void board_audio_playback_stop(int ch);
// A tone word written to the channel's control device.
void board_audio_tone(int ch, uint32_t word);
// A detection word written to the channel's control device.
void board_audio_detect(int ch, uint32_t word);
// A packet from a voice port.
void board_audio_in(board_conn &c, const unsigned char *pkt, size_t len);
// "voice CH" statistics.
std::string board_audio_stats(int ch);
void board_truncate_audio(int ch);

// DTMF and A-law (board_dtmf.cpp).
uint8_t board_linear2alaw(int16_t pcm);
// A-law samples of keys (each on_ms of tone, then off_ms of silence); empty
// when a key is not one of 0-9 * # A-D.
std::string board_dtmf_alaw(const std::string &keys, int on_ms, int off_ms);

// Control (board_ctl.cpp): answers one command line.
// A key record on the channel's control device; as board_send.
int board_send_key(int ch, int code, uint16_t stamp);
std::string board_command(const std::string &line);

// Client (board_client.cpp): sends one command to the control socket at
// path and prints the answer; returns 0 for "OK", 1 for "ERR", 2 when the
// simulator could not be reached.
int board_client(const std::string &path, const std::string &command, std::string *answer);
int board_client_main(int argc, char **argv);
// The command-line client of a simulator's control socket: prog [--ctl PATH]
// COMMAND [ARG...]; what names the simulator in the help text.
int sim_client_main(int argc, char **argv, const char *prog, const char *default_ctl, const char *what);

// Helpers shared by the simulators (board_util.cpp).
// mkdir -p for a real path.
void sim_make_dirs(const std::string &dir);
// The directory part of a real path ("/" for a top-level name).
std::string sim_parent(const std::string &path);
// Writes the process id to path (its directory made first); 0 or -1.
int sim_write_pidfile(const std::string &path);
// A fresh non-blocking SOCK_SEQPACKET socket listening at path, mode 0600. A
// stale socket there is replaced; anything else at the path is refused. The
// descriptor, or -1 with a message on stderr naming prog.
int sim_listen_socket(const std::string &path, const char *prog);
