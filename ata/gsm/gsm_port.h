// The GSM module's serial port as the store names it: GSM_TTY (box path,
// default "/dev/ttyS0", looked up under the runtime root), GSM_BAUD
// (default 9600) and GSM_RTSCTS ("1": hardware flow control). A USB modem
// is "/dev/ttyUSB2" at 115200, say.
#pragma once

#include <string>
#include <termios.h>

constexpr const char *GSM_TTY_DEFAULT = "/dev/ttyS0";
constexpr long GSM_BAUD_DEFAULT = 9600;

struct gsm_port {
    std::string path; // box path of the port
    long baud;
    speed_t speed;
    bool rtscts;
};

// The settings as they stand now. A GSM_TTY that is not an absolute path
// without "..", or a GSM_BAUD that is not a standard speed, is logged and
// its default taken.
gsm_port gsm_port_settings();
