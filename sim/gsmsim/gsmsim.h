// GSM modem simulator: stands in for the board's GSM module on a
// pseudo-terminal linked at the box path "/dev/ttyS0", answering the AT
// dialogue of the line controller and playing the network (calls, SMS,
// registration, signal) on command.
//
// Board lines: with the board simulator running, the module follows its
// power key and reset GPIO lines (polled through the board's control socket)
// and shows its heartbeat as interrupts of the status line. A power-key pulse
// (high for at least GSMSIM_PULSE_MIN_MS, then low) switches the module off
// when it is on and on (a restart) when it is off, as a real module does; a
// module that fell silent ("silent on") is brought back by it. A reset line
// held low keeps it in reset. A line counts only once something drove it.
//
// Control protocol: a SOCK_SEQPACKET socket (default box path
// GSMSIM_CTL_PATH); one packet holds one command line, one packet answers
// it, beginning "OK" or "ERR". "help" lists the commands (gsm_ctl.cpp).
//
// Log: every command line the module received, with the millisecond stamp
// of the monotonic clock (the clock of time.monotonic() in Python), in
// arrival order; SMS texts as received (Ctrl-Z shown as \x1a); module events
// begin with '#' ("#power 1", "#restart", "#silent"). Control characters
// are shown as \xNN.
#pragma once

#include "appfw.h"

#include <cstdint>
#include <deque>
#include <map>
#include <string>
#include <vector>

#define GSMSIM_CTL_PATH "/var/run/gsmsim.ctl"
#define GSMSIM_PID_PATH "/var/run/gsmsim.pid"
#define GSMSIM_TTY_PATH "/dev/ttyS0"
#define GSMSIM_BOARD_CTL "/var/run/boardsim.ctl"

enum { GSMSIM_PULSE_MIN_MS = 500, GSMSIM_BOOT_MS = 300, GSMSIM_RING_MS = 3000, GSMSIM_LOG_MAX = 20000 };

enum gsm_call_state { CALL_NONE, CALL_RINGING, CALL_ALERTING, CALL_ACTIVE };

enum gsm_silence { SILENT_OFF, SILENT_ON, SILENT_KEEP };

struct gsm_board_line {
    int line = -1;         // GPIO number, -1: not followed
    int level = -1;        // last level seen (-1: never driven)
    unsigned writes = 0;
    int64_t high_since = -1;
    int first_level = -1;
    bool driven = false;
};

struct gsm_forward {
    int mode = 0;          // last mode told: 0 disable, 1 enable, 3 register, 4 erase
    std::string number;
};

struct gsm_sms {
    int64_t ms;
    std::string number, text;
};

struct gsm_sim {
    // Settings.
    std::string model = "GTM900B";
    std::string board_ctl;   // real path of the board's control socket
    gsm_board_line power, reset;
    bool board_seen = false; // the board's lines were read at least once
    int status_line = -1;    // heartbeat interrupts on this GPIO
    int heartbeat_ms = 1000;
    int voice_channel = 0;   // the DSP channel whose GSM side carries the calls' voice
    int baud = 0;            // the module's fixed line speed, 0: any
    // Module state.
    bool echo = true;
    bool clip = true;
    int cmgf = 1;
    int reg = 1;             // +CREG status
    int csq = 18;
    int cpas_forced = -1;    // +CPAS answer forced by the control, -1: from the call
    gsm_silence silent = SILENT_OFF;
    bool powered = true;     // switched on (--power, the power key)
    bool in_reset = false;
    int64_t boot_until = 0;
    // Call.
    gsm_call_state call = CALL_NONE;
    std::string number;      // called number or caller
    appfw_timer *ring_timer = nullptr;
    int rings = 0;
    // The called party of its own (control "auto"): a dialled call is
    // answered after auto_ms (0: never by itself), a dial of auto_busy
    // fails with BUSY then.
    int auto_ms = 0;
    std::string auto_busy;
    appfw_timer *auto_timer = nullptr;
    // Input.
    std::string line;
    bool sms_body = false;   // after AT+CMGS: text up to Ctrl-Z or ESC
    bool skip_lf = false;    // the line feed after the command's carriage return
    std::string sms_number, sms_text;
    int sms_ref = 0;
    // Records.
    std::deque<std::pair<int64_t, std::string>> log;
    std::vector<gsm_sms> sent;
    std::map<int, gsm_forward> forward;  // by reason
    uint64_t bytes_in = 0, bytes_out = 0, dropped_out = 0;
    int64_t start_ms = 0;
    // Descriptors.
    int master = -1, slave = -1;
    std::string tty_link;    // real path of the link
};

gsm_sim &gsm_sim_get();

// Modem (gsm_modem.cpp).
// Bytes from the line controller.
void gsm_sim_input(const char *data, size_t n);
// Writes text to the line controller (nothing while the module is mute).
void gsm_sim_send(const std::string &text);
// An unsolicited report "\r\n<text>\r\n".
void gsm_sim_report(const std::string &text);
// The line speed the controller set on its side of the terminal (0:
// unknown); the input is the module's only when that is its own speed.
long gsm_sim_line_baud();
bool gsm_sim_speed_matches();
// The controller asked for RTS/CTS flow control on its side.
bool gsm_sim_rtscts();
// true while the module answers (powered, out of reset, booted, not silent).
bool gsm_sim_alive();
void gsm_sim_log(const std::string &entry);
// Network play; each returns "" or an error text.
std::string gsm_sim_incoming(const std::string &number);
std::string gsm_sim_answer();
std::string gsm_sim_end(const char *report); // "NO CARRIER", "BUSY", "NO ANSWER"
std::string gsm_sim_sms(const std::string &sender, const std::string &text);
void gsm_sim_restart(const char *why);
// A long press of the power key: on -> off, off -> on.
void gsm_sim_power_key();
// Polls the board's lines and raises the heartbeat (every 50 ms).
void gsm_sim_board_tick();

// Far party (gsm_voice.cpp): wired to the board's GSM voice port while a
// call alerts or is up (checked every board poll and after each command).
void gsm_voice_poll();
// An AT+VTS digit: heard by the far party as a DTMF tone.
void gsm_voice_vts(char key);
// "busy [MS]": busy tone for MS ms, then the BUSY report ("" or an error).
std::string gsm_voice_busy(int ms);
// The call ended: the far party hangs up.
void gsm_voice_call_ended();
// "source", "record", "dtmf" and "voice" commands.
std::string gsm_voice_command(const std::vector<std::string> &args);

// Control (gsm_ctl.cpp): answers one command line.
std::string gsm_sim_command(const std::string &line);
std::string gsm_sim_escape(const std::string &text);
