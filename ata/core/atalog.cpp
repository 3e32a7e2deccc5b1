// ata's log lines through the event framework's __debug_log, by level.
#include "core/atalog.h"

#include <cctype>
#include <cstring>
#include <strings.h>

namespace {

// SMS administration commands: the word stays, the password goes.
constexpr const char *SECRET_SMS[] = {"REBOOT", "RESET"};

// AT commands whose argument is a secret or a typed key.
constexpr const char *SECRET_AT[] = {"AT+CPIN2", "AT+CPIN", "AT+CLCK", "AT+CPWD", "AT+VTS"};

bool is_key_char(char c)
{
    return (c >= '0' && c <= '9') || c == '*' || c == '#' || (c >= 'A' && c <= 'D') ||
           (c >= 'a' && c <= 'd');
}

} // namespace

std::string ata_log_text(const char *text)
{
    if (!text)
        return "(null)";
    const char *t = text;
    while (std::isspace(static_cast<unsigned char>(*t)))
        ++t;
    size_t lead = static_cast<size_t>(t - text);
    // A DTMF key from the agent.
    if (std::strncmp(t, "DTMF", 4) == 0 && t[4] != '\0')
        return appfw_mask(text, lead + 4 + (t[4] == ' ' ? 1 : 0));
    // One key relayed as a message of its own.
    size_t len = std::strlen(t);
    while (len > 0 && std::isspace(static_cast<unsigned char>(t[len - 1])))
        --len;
    if (len == 1 && is_key_char(t[0]))
        return appfw_mask(text, lead);
    for (const char *cmd : SECRET_SMS) {
        size_t n = std::strlen(cmd);
        if (strncasecmp(t, cmd, n) == 0 && t[n] != '\0')
            return appfw_mask(text, lead + n);
    }
    for (const char *cmd : SECRET_AT) {
        size_t n = std::strlen(cmd);
        if (strncasecmp(t, cmd, n) == 0 && (t[n] == '=' || t[n] == ' '))
            return appfw_mask(text, lead + n + 1);
    }
    return text;
}
