// The GSM module's serial port settings.
#include "gsm/gsm_port.h"

#include "core/atalog.h"
#include "serial_port.h"
#include "syscfg.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <string_view>

namespace {

// An absolute path without a ".." element or a control character.
bool usable_path(const char *p)
{
    std::string_view s(p ? p : "");
    if (s.empty() || s[0] != '/')
        return false;
    for (unsigned char c : s)
        if (c < 0x20)
            return false;
    for (size_t i = 1; i <= s.size();) {
        size_t j = std::min(s.find('/', i), s.size());
        if (s.substr(i, j - i) == "..")
            return false;
        i = j + 1;
    }
    return true;
}

} // namespace

gsm_port gsm_port_settings()
{
    gsm_port p{GSM_TTY_DEFAULT, GSM_BAUD_DEFAULT, B9600, false};
    const char *tty = getsyscfg("GSM_TTY");
    if (tty && *tty) {
        if (usable_path(tty))
            p.path = tty;
        else
            ATA_LOG(2, "FAILED: GSM_TTY must be an absolute path; %s used", GSM_TTY_DEFAULT);
    }
    const char *baud = getsyscfg("GSM_BAUD");
    if (baud && *baud) {
        char *end = nullptr;
        long n = std::strtol(baud, &end, 10);
        speed_t s = end && *end == '\0' ? serial_speed(n) : B0;
        if (s != B0) {
            p.baud = n;
            p.speed = s;
        } else {
            ATA_LOG(2, "FAILED: GSM_BAUD %s is no serial speed; %ld used", ata_log_text(baud).c_str(),
                    GSM_BAUD_DEFAULT);
        }
    }
    const char *flow = getsyscfg("GSM_RTSCTS");
    p.rtscts = flow && std::strcmp(flow, "1") == 0;
    return p;
}
