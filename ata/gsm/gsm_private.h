// Seams between the files of the GSM module (this folder only).
#pragma once

#include <string>

// The serial port hung up or failed: close it and try again later.
void gsm_tty_lost();
// Forgets the partial line of the serial input.
void gsm_tty_reset();
// A ring: "GSMInCall" and "GSMIncoming" follow after the ring delay.
void gsm_call_in_ring();
// The network ended the call (NO CARRIER, BUSY, NO ANSWER): back to idle
// without ATH, which could only hang up the next call.
void gsm_call_ended();
// true while the module has a call (ringing in, dialled or up).
bool gsm_in_call();
// The module says the call it carries is gone (a refused ATA or ATD, or no
// activity while a call is up): back to idle without ATH, and the owner
// hears "GSMDropCall", so the VoIP side of the call is ended too.
void gsm_call_gone(const char *why);
// The command last written to the module ("" before the first).
const std::string &gsm_last_written();
// Stops the call-activity poll.
void gsm_state_poll_stop();
// The text with control characters shown as \xNN, for the log.
std::string gsm_log_escape(const std::string &text);
