// AT command text: what may reach the module, and the command queue.
//
// Everything written to the module ends with "\r\n", and the module runs a
// command at its carriage return; after "AT+CMGS" it takes text up to Ctrl-Z
// (send) or ESC (cancel). So a number, a key or a line from outside that
// carried ';', a control character or a stray Ctrl-Z could chain commands of
// its own. These checks keep every outside text to what its command needs.
#pragma once

#include "cfgcheck.h"

#include <cstddef>
#include <cstdint>
#include <deque>
#include <string>

// Longest number the module is asked to dial, send to or forward to.
constexpr size_t GSM_NUMBER_MAX = CFG_DIAL_NUMBER_MAX;
// Longest SMS text (one message of the 7-bit alphabet), without its Ctrl-Z.
constexpr size_t GSM_SMS_MAX = CFG_SMS_TEXT_MAX;
// Longest command written (the longest SMS text with its Ctrl-Z).
constexpr size_t GSM_WRITE_MAX = GSM_SMS_MAX + 1;
constexpr int GSM_DEFAULT_PAUSE_MS = 1000;
// Most commands waiting at once; beyond it only ATD, ATA and ATH are taken
// (so keys or lines sent faster than the module takes them stay bounded).
constexpr int GSM_QUEUE_MAX = 128;
constexpr char GSM_CTRL_Z = 26;

// 1 when number is 1 to GSM_NUMBER_MAX characters of digits, '*' and '#',
// with an optional leading '+'; else 0.
int at_number_valid(const char *number);
// 1 for a key AT+VTS takes: 0-9, '*', '#', A-D.
int at_dtmf_valid(char key);
// 1 when text is a command line the queue takes: 1 to GSM_WRITE_MAX
// characters without control characters (below 32, and 127).
int at_command_valid(const char *text);
// 1 when text is an SMS text the queue takes: at most GSM_SMS_MAX characters
// without control characters other than line feed.
int at_sms_text_valid(const char *text);

// One queued command: its text and the pause that follows it.
struct gsm_cmd {
    std::string text;
    int pause_ms;
    bool call;  // call control: goes ahead of the rest
    bool glued; // written right after the command before it (an SMS text)
};

// The command queue, in writing order. Call control goes behind the call
// control already queued and ahead of everything else, but never between a
// command and the text glued to it.
struct gsm_queue {
    std::deque<gsm_cmd> cmds;
};

// 1 for the commands that control a call (ATD, ATA, ATH, AT+VTS, AT+CPAS).
int at_is_call_control(const char *text);
// 1 when the queue has room for text (see GSM_QUEUE_MAX).
int gsm_queue_room(const gsm_queue *q, const char *text);
// Queues text (no checks here); a negative pause means the default pause.
void gsm_queue_push(gsm_queue *q, const char *text, int pause_ms, bool glued = false);
// 1 when a command with exactly this text is queued.
int gsm_queue_has(const gsm_queue *q, const char *text);
int gsm_queue_size(const gsm_queue *q);
// Removes the commands whose text begins with prefix, SMS texts excepted;
// the number removed.
int gsm_queue_remove(gsm_queue *q, const char *prefix);
// Takes the first command out into *out; 0, or -1 when the queue is empty.
int gsm_queue_pop(gsm_queue *q, gsm_cmd *out);
void gsm_queue_clear(gsm_queue *q);
