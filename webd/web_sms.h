// Sending an SMS through the box: the line controller's control pipe
// ("/etc/ipin") takes "SMS <number> <text>" and queues it to the GSM
// module, as it queues any SMS the box sends.
#pragma once

#include "cfgcheck.h"

#include <cstddef>
#include <string>

constexpr size_t WEB_SMS_TEXT_MAX = CFG_SMS_TEXT_MAX;

// Checks number and text and hands them to ata. Line breaks in the text
// become blanks (the pipe takes one command a line). 0, or -1 with *error
// telling the owner why.
int web_sms_send(const std::string &number, const std::string &text, std::string *error);
