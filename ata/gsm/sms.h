// SMS: what the box does with an SMS it receives (status report, reset and
// reboot by password, relay to SIP, SMS dial) and the sending of SMS through
// the GSM module.
#pragma once

#include <cstddef>
#include <string>

// Wrong passwords after which RESET and REBOOT are locked out, and the
// default lock-out ("SMS_ADMIN_LOCK_S", seconds).
constexpr int SMS_ADMIN_TRIES = 5;
constexpr int SMS_ADMIN_LOCK_S = 3600;
// Pause between the factory reset and the reboot.
constexpr int SMS_RESET_REBOOT_MS = 2000;
// How long an SMS-dialled call waits for the VoIP answer.
constexpr int SMS_DIAL_ANSWER_S = 60;

// 2 for "RELAY", 1 for "DIAL", 0 otherwise (key "SMS_MODE").
int sms_mode();
// The number in "SMS_DIAL_ENABLE"; 0 when absent or empty.
int is_sms_dial();

// Queues an SMS to number (quote non-zero: the number is bare; 0: it
// carries its own double quotes) through the module. The number must be a
// phone number; control characters other than line feeds (Ctrl-Z and ESC
// among them) leave the text; a text longer than one SMS (GSM_SMS_MAX) is
// refused, never cut. 0, or -1 when nothing was queued.
int send_sms(const char *number, const char *text, int quote);

// Frees the held sender (p_num of gsm.h).
void sms_forget_sender();

// Handles the text line that followed a "+CMT" header (sender in p_num).
void handle_sms(char *text);
// The SMS dial of "SMS_MODE" "DIAL".
void handle_sms_dial(const char *text);

// 1 when text is a phone number: an optional "+" and 1 to 20 digits.
int sms_phone_valid(const char *text);
// The held sender without its double quotes ("" when none).
std::string sms_sender_number();

// RESET and REBOOT (text with its command word); the lock-out state.
void sms_admin_command(const char *text, int reset);
int sms_admin_locked();
// Forgets wrong tries and lock-out (tests).
void sms_admin_clear();
// 1 when "SMS_ADMIN_SENDERS" is empty or lists the held sender.
int sms_admin_sender_allowed();
