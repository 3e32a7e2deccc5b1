// SMS: sending through the GSM module and the SMS administration commands.
#pragma once

// 2 for "RELAY", 1 for "DIAL", 0 otherwise (key "SMS_MODE").
int sms_mode();
// Queues the SMS text to number (quote: put the number in double quotes).
// 0, or -1 when nothing was queued.
int send_sms(const char *number, const char *text, int quote);
// The text line that followed an SMS header (sender in p_num, gsm.h), with
// its carriage return.
void handle_sms(char *text);
