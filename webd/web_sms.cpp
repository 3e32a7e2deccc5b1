// SMS through the controller's control pipe.
#include "web_sms.h"

#include "cfgcheck.h"
#include "web_log.h"
#include "zeq_root.h"

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

int web_sms_send(const std::string &number, const std::string &text, std::string *error)
{
    if (!cfg_phone_number_valid(number.c_str())) {
        *error = "Not a phone number: an optional + and 1 to 20 digits.";
        return -1;
    }
    std::string body;
    for (char c : text) {
        unsigned char u = static_cast<unsigned char>(c);
        if (c == '\n' || c == '\r' || c == '\t')
            body += ' ';
        else if (u >= 0x20 && u != 0x7f)
            body += c;
    }
    if (body.empty()) {
        *error = "The text is empty.";
        return -1;
    }
    if (body.size() > WEB_SMS_TEXT_MAX) {
        *error = "The text is longer than one SMS (" + std::to_string(WEB_SMS_TEXT_MAX) +
                 " characters).";
        return -1;
    }
    std::string path = zeq_path("/etc/ipin");
    int fd = open(path.c_str(), O_WRONLY | O_NONBLOCK | O_CLOEXEC | O_NOFOLLOW);
    struct stat st;
    if (fd >= 0 && (fstat(fd, &st) != 0 || !S_ISFIFO(st.st_mode))) {
        close(fd);
        fd = -1;
    }
    if (fd < 0) {
        WEB_LOG("SMS not sent: the controller's pipe cannot be opened (%s)", strerror(errno));
        *error = "The line controller does not take commands now; the SMS was not sent.";
        return -1;
    }
    std::string line = "SMS " + number + " " + body + "\n";
    ssize_t n = write(fd, line.data(), line.size());
    close(fd);
    if (n != ssize_t(line.size())) {
        *error = "The line controller did not take the SMS.";
        return -1;
    }
    WEB_LOG("SMS of %zu characters handed to the controller", body.size());
    return 0;
}
