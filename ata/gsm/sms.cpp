// SMS commands: what the box does with an SMS it receives, and the sending of
// SMS through the module.
#include "gsm/sms.h"

#include "cfgcheck.h"

#include "channel/fxo.h"
#include "core/atacfg.h"
#include "core/atalog.h"
#include "core/coordinator.h"
#include "core/link.h"
#include "gsm/gsm.h"
#include "syscfg.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <strings.h>

namespace {

constexpr size_t RELAY_MAX = 255;

// Returns a copy, with "" for an absent key, so several lookups can be joined in one expression
// without a null check.
std::string cfg(const char *key)
{
    const char *v = getsyscfg(key);
    return v ? v : "";
}

// The text as it may go to the module: line feeds stay, every other
// control character (Ctrl-Z and ESC among them) goes.
std::string sms_clean_text(const char *text)
{
    std::string out;
    for (const char *p = text; *p; ++p) {
        // Unsigned, because a signed char would make bytes from 0x80 up negative and drop them as
        // control characters.
        unsigned char c = static_cast<unsigned char>(*p);
        if (c == '\n' || (c >= 0x20 && c != 0x7f))
            out += static_cast<char>(c);
    }
    return out;
}

// The status report: version, addresses, protocol and number, line state,
// each field ended by "\n ". It goes out as one SMS: the fields that would
// take it beyond GSM_SMS_MAX characters are left off (and a first field
// longer than that is cut).
std::string info_report()
{
    bool sip = cfg("ENDPOINT_TYPE") == "SIP";
    const std::string fields[] = {
        cfg("@version") + "\n ",
        "LAN=" + cfg("@eth0_ip") + "\n ",
        "PC=" + cfg("@eth1_ip") + "\n ",
        sip ? "PROTOCAL=SIP\n " : "PROTOCAL=H323\n ",
        "NUM=" + cfg(sip ? "SIP_PHONE_NUMBER" : "H323_PHONE_NUM") + "\n ",
        "STATUS=" + cfg("STATUS_LINE0") + "\n ",
    };
    std::string r;
    for (const std::string &f : fields) {
        std::string field = sms_clean_text(f.c_str());
        if (r.size() + field.size() > GSM_SMS_MAX) {
            ATA_LOG(4, "INFO report cut to %zu characters", r.size());
            break;
        }
        r += field;
    }
    if (r.empty())
        r = sms_clean_text(fields[0].c_str()).substr(0, GSM_SMS_MAX);
    return r;
}

// p_num still carries its double quotes, hence the 0 for quote. The sender is freed only after
// send_sms has used it, and also when the request is refused.
void sms_info()
{
    if (sms_admin_sender_allowed())
        send_sms(p_num, info_report().c_str(), 0);
    else
        ATA_LOG(2, "FAILED: INFO from a sender not in SMS_ADMIN_SENDERS ignored");
    sms_forget_sender();
}

// The SMS goes to SIP as "MSG <target>\n<sender>\n<text>" on channel 0.
void sms_relay(const char *text)
{
    std::string target = cfg("SMS_FW_NUM");
    auto *ch = static_cast<fxo_channel *>(get_channel_by_id(0));
    if (target.empty() || !ch) {
        ATA_LOG(4, "SMS not relayed: no SMS_FW_NUM or no channel 0");
        return;
    }
    std::string msg = "MSG " + target + "\n" + sms_sender_number() + "\n" + text;
    // The limit counts the header too: target "100" and sender "+123" take 13 characters, which
    // leaves 242 for the text.
    if (msg.size() > RELAY_MAX)
        msg.resize(RELAY_MAX);
    unix_write(ch, msg.data(), msg.size());
    sms_forget_sender();
}

} // namespace

// The match is exact and case-sensitive: "relay" gives 0, and handle_sms then drops any text that
// is not a command.
int sms_mode()
{
    const char *m = getsyscfg("SMS_MODE");
    if (!m)
        return 0;
    if (std::strcmp(m, "RELAY") == 0)
        return 2;
    if (std::strcmp(m, "DIAL") == 0)
        return 1;
    return 0;
}

int is_sms_dial()
{
    const char *v = getsyscfg("SMS_DIAL_ENABLE");
    return v && *v ? std::atoi(v) : 0;
}

int sms_phone_valid(const char *t) { return cfg_phone_number_valid(t) ? 1 : 0; }

int send_sms(const char *number, const char *text, int quote)
{
    if (!number || !text)
        return -1;
    std::string bare = number;
    if (!quote) {
        // The size test comes first: front() needs a non-empty string, and a lone quote would pass
        // as both ends and make size() - 2 wrap.
        if (bare.size() < 2 || bare.front() != '"' || bare.back() != '"') {
            ATA_LOG(2, "FAILED: SMS number without its quotes refused");
            return -1;
        }
        bare = bare.substr(1, bare.size() - 2);
    }
    if (!sms_phone_valid(bare.c_str())) {
        ATA_LOG(2, "FAILED: SMS to an invalid number refused");
        return -1;
    }
    std::string body = sms_clean_text(text);
    // Measured after cleaning, so removed characters do not count towards the limit.
    if (body.size() > GSM_SMS_MAX) {
        ATA_LOG(2, "FAILED: SMS text of %zu characters refused (at most %zu)", body.size(), GSM_SMS_MAX);
        return -1;
    }
    // The quotes were stripped for the check; the 1 has them put back.
    return gsm_push_sms(bare.c_str(), body.c_str(), 1);
}

void sms_forget_sender()
{
    std::free(p_num);
    p_num = nullptr;
}

// The result is a copy and stays valid after sms_forget_sender.
std::string sms_sender_number()
{
    std::string n = p_num ? p_num : "";
    if (!n.empty() && n.front() == '"')
        n.erase(0, 1);
    if (!n.empty() && n.back() == '"')
        n.pop_back();
    return n;
}

void handle_sms(char *text)
{
    if (!text || !p_num)
        return;
    // The text is the owner's (the status answer shows it to the owner's
    // page): the log tells only its sender and length.
    ATA_LOG(4, "SMS from %s, %zu characters", sms_sender_number().c_str(), std::strlen(text));
    if (strncasecmp(text, "INFO", 4) == 0)
        sms_info();
    else if (strncasecmp(text, "RESET", 5) == 0)
        sms_admin_command(text, 1);
    else if (strncasecmp(text, "REBOOT", 6) == 0)
        sms_admin_command(text, 0);
    else if (sms_mode() == 1)
        handle_sms_dial(text);
    else if (sms_mode() == 2)
        sms_relay(text);
}
