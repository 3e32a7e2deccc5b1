// The GSM module behind the serial port "/dev/ttyS0", driven by AT commands.
//
// One module per process. The first channel that calls gsm_init owns it
// (channel 0 in a normal start): that channel carries every GSM call and
// receives the module's call events; later channels get the same module
// back and never touch its power line.
//
// Events the channel raises on the module (ata_emit_event / emit_event_to_gsm,
// or the helpers below): "GSMDial" (argument: the number), "GSMAnswer",
// "GSMReject", "GSMOutCall". Events the module raises on its owner channel:
// "GSMIncoming" (200 ms after each RING), "GSMDropCall" (NO CARRIER, NO
// ANSWER, BUSY, or a dial the module refused), "GSMIdle", "GSMInCalling",
// "GSMInUsed" (+CPAS 0, 4, anything else).
//
// Commands reach the module one at a time from one queue, each followed by
// its pause. Call control (ATD, ATA, ATH, AT+VTS, AT+CPAS) goes ahead of
// everything else queued and waits at most the default pause behind the
// command last written. Text from outside (numbers, keys, raw lines) is
// checked before it is queued: see gsm/atcmd.h.
#pragma once

#include "core/state_machine.h"
#include "gsm/atcmd.h"
#include "gsm/gsm_tty.h"

struct fxo_channel;
struct appfw_timer;

// Which way the module's current call goes.
enum gsm_call_dir { GSM_CALL_NONE = 0, GSM_CALL_INCOMING = 1, GSM_CALL_OUTGOING = 2 };

struct gsm_module {
    ata_state_machine sm; // first
    fxo_channel *owner;   // receives the module's call events
    appfw_timer *info_timer;
    appfw_timer *send_timer;
    appfw_timer *heartbeat_timer; // synthetic heartbeat (no status line), or null
    appfw_timer *reopen_timer;    // retries the serial port after a hang-up
    appfw_timer *drop_timer;      // tells the owner of a refused dial
    gsm_queue queue;              // commands waiting for the serial port
    int info_turn;                // 0: next poll is AT+CREG?, 1: AT+CSQ
    gsm_call_dir call_dir;
    int64_t last_write_ms;        // when the last command was written (-1: never)
    int64_t send_due_ms;          // when the send timer falls due
    int64_t hold_until_ms;        // the pause call control cut short ends here
    int status_line;              // GPIO of the heartbeat, or -1
    int power_key_down;           // 1 while the power pulse holds the key
    std::string last_cmd;         // the command last written (its answer is next)
    int64_t heard_ms;             // when the module last sent anything (silent: far back)
};

// A module not heard for this long is silent: it cannot take a call. Its
// polls (AT+CREG?, AT+CSQ) go every 5 s and each gets an answer.
constexpr int GSM_SILENT_MS = 15000;

// The process-wide module (null until created) and the module's state.
extern gsm_module *gsm;
extern int gsm_login;         // 1 while registered to the network
extern int sms_mode_set;      // 1 once the SMS set-up was queued since the last registration
extern int heart_beat_enable; // 1 when the status line is the heartbeat
extern appfw_timer *gsm_state_timer;   // 1500 ms call-activity poll ("AT+CPAS")
extern appfw_timer *gsm_call_in_timer; // 200 ms from a ring to "GSMIncoming"
extern int tty_fd;            // serial port, -1 while closed
// Sender of the SMS being received: the quoted number with its quotes, as the
// +CMT header gave it (malloc'd; null when none is held). The SMS handler
// frees it with std::free and sets it to null when it is done with it.
extern char *p_num;

// Module states.
extern const ata_state gsm_init_state;
extern const ata_state gsm_idle_state;
extern const ata_state gsm_pre_in_call_state;
extern const ata_state gsm_in_call_state;

// Opens the serial port (once), creates the module for the channel and starts
// its power sequence; a later call returns the module already made. Null when
// it cannot be made.
gsm_module *gsm_init(fxo_channel *channel);
// Stops and frees the module and closes the serial port (tests, shutdown).
void gsm_destroy();
// The controller stops: a call in progress is released at once (ATH), the
// power key and reset lines are left released, then gsm_destroy.
void gsm_stop();

// Queues an AT command; the next command follows after pause_ms (a negative
// pause: 1000 ms). 0, or -1 when it is refused (null, empty, too long, a
// control character; logged) or there is no module.
int gsm_push_cmd(const char *text, int pause_ms);
// Removes the queued commands whose text begins with prefix (never the text
// of an SMS); the number removed.
int gsm_remove_cmds(const char *prefix);
// Queues "AT+CMGS=..." to number (quote non-zero: in double quotes; a number
// that already carries its quotes is taken as it is) followed by the text and
// Ctrl-Z, as one unit nothing is queued between. The text is at most
// GSM_SMS_MAX characters; line feeds may be in it, no other control
// character. 0, or -1 when refused (logged; nothing is queued).
int gsm_push_sms(const char *number, const char *text, int quote);
// The send timer's callback: writes the next command.
void gsm_send_cmd(gsm_module *module);
// Writes text and "\r\n" to the serial port and logs it; 0 or -1.
int gsm_write(const char *text);
// Raises a named event on the module; -1 when there is no module.
int emit_event_to_gsm(const char *name, void *arg);

// The channel's side in one call each.
// Dials number ("GSMDial"); -1 when the number is refused (logged) or the
// module is not idle. A refused dial also raises "GSMDropCall" on the owner,
// on the next loop pass (after the caller's handler returned).
int gsm_dial(const char *number);
// Answers the ringing incoming call ("GSMAnswer"); -1 when no incoming call
// rings (an outgoing call is never answered with ATA).
int gsm_answer_call();
// Ends the call ("GSMReject": ATH).
int gsm_hang_up();
// Sends one key to the far end of the call ("AT+VTS=%c"); -1 for a key other
// than 0-9 * # A-D.
int gsm_send_dtmf(char key);
// Direction of the call in progress (GSM_CALL_NONE without module or call).
gsm_call_dir gsm_call_direction();
// 1 while the module is registered to the network.
int gsm_registered();
// 1 when the module serves calls: registered, its port open, heard within
// GSM_SILENT_MS; else 0.
int gsm_serving();
// 1 when the module could take a new call now: serving and idle (no call,
// no ring); else 0.
int gsm_ready_for_call();
// The module did not answer a command it had to answer: silent until it
// sends anything again.
void gsm_mark_silent();
// Label of the module's state ("(none)" without module).
const char *gsm_state_label();

// One line from the module (with its carriage return): the report table, or
// the SMS handler when the line before was an SMS header.
void parse_tty_info(fxo_channel *channel, char *line);
// The serial port's descriptor callback.
int tty_callback(void *context, int flags, int fd);
