// Logging of ata through the event framework's __debug_log. Levels: 1 system
// error ("SYS ERROR: %m"), 2 failure ("FAILED"), 3 check point, 4 information.
#pragma once

#include "appfw.h"

#include <string>

#define ATA_LOG DEBUG_LOG

// The text as it may appear in a log: keys typed as DTMF (they may be
// passwords), the password of an SMS "REBOOT ..." or "RESET ..." and the
// arguments of AT commands that carry a PIN, a password or a key tone are
// masked.
std::string ata_log_text(const char *text);
