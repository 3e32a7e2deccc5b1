// Board simulator: stands in for the DSP channels, the GPIO lines and the
// lamp outputs of the board (wire form in platform/devio.h), recording what
// the line controller writes and injecting what the board would report.
//
// Control protocol: a SOCK_SEQPACKET socket (default box path
// BOARDSIM_CTL_PATH); one packet holds one command line, one packet answers
// it, beginning "OK" or "ERR". Commands are listed by "help" (board_ctl.cpp).
#pragma once

#include "appfw.h"

#include <cstdint>
#include <deque>
#include <map>
#include <string>
#include <vector>

#define BOARDSIM_CTL_PATH "/var/run/boardsim.ctl"
#define BOARDSIM_PID_PATH "/var/run/boardsim.pid"
#define BOARDSIM_AUDIO_DIR "/var/boardsim"

enum { BOARD_MAX_CHANNELS = 8, BOARD_GPIO_LINES = 32 };

enum board_node_kind { NODE_DSPCTL, NODE_DSP, NODE_GPIO, NODE_LAMP, NODE_CONTROL };

struct board_node {
    board_node_kind kind;
    int ch = -1;           // channel of the DSP nodes
    std::string name;      // "vpdspctl0", "gpio", ...
    std::string path;      // real path of the socket
    int listen_fd = -1;
};

enum board_conn_role { CONN_HELLO, CONN_DATA, CONN_IOCTL, CONN_CONTROL };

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

struct board_channel {
    std::vector<uint32_t> tones, detect, modes;
    std::vector<std::string> dspgpio;   // GPIO set-up blocks in hex
    // Playback audio rebuilt into a file.
    std::string audio_path;
    uint64_t frames = 0, bytes = 0, bad_frames = 0, stamp_gaps = 0, seq_gaps = 0;
    uint64_t ctl_writes = 0;
    std::deque<std::string> capture;    // capture frames waiting to go out
    uint8_t capture_seq = 0;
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
    appfw_timer *capture_timer = nullptr;
    uint64_t drops = 0;     // records a full or closed reader did not take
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
// Data connections of a node open for reading.
int board_readers(board_node_kind kind, int ch);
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
// Queues capture frames for the channel (sent every 10 ms).
void board_queue_capture(int ch, const std::string &alaw);
void board_truncate_audio(int ch);

// DTMF and A-law (board_dtmf.cpp).
uint8_t board_linear2alaw(int16_t pcm);
// A-law samples of keys (each on_ms of tone, then off_ms of silence); empty
// when a key is not one of 0-9 * # A-D.
std::string board_dtmf_alaw(const std::string &keys, int on_ms, int off_ms);

// Control (board_ctl.cpp): answers one command line.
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
