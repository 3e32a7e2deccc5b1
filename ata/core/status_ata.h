// ata's status socket: channels, the GSM module, the group, the last GSM
// call records and SMS, answered from memory inside the event framework.
#pragma once

#include <string>

// Opens the status socket on the framework; 0, or -1 (logged) when it cannot
// be opened (ata runs on without it).
int status_ata_open();
// Closes it (tests, shutdown).
void status_ata_close();
// The answer to one request line ("status", "status texts").
void status_ata_answer(const std::string &request, std::string *out);

// What the GSM module is told and tells: every text written to it, and
// every line read from it (sms_text: the line is the text of an SMS).
void status_ata_gsm_sent(const char *text);
void status_ata_gsm_heard(const char *line, bool sms_text);
// Forgets everything remembered (tests).
void status_ata_reset();
