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
// Stops the call-activity poll.
void gsm_state_poll_stop();
// The text with control characters shown as \xNN, for the log.
std::string gsm_log_escape(const std::string &text);
