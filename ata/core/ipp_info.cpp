// What a channel does with a message of its agent or its control pipe: the
// command table, then the texts that carry values.
#include "core/ipp_info.h"

#include "channel/audio.h"
#include "channel/dialplan.h"
#include "channel/fxo.h"
#include "channel/fxo_ready.h"
#include "core/atacfg.h"
#include "core/atalog.h"
#include "device/reboot.h"
#include "device/led.h"
#include "gsm/gsm.h"
#include "gsm/sms.h"

#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

const ipp_command ipp_command_table[] = {
    {"dl", 2, "IPPINFO_DL_TONE"},
    {"wt", 2, "IPPINFO_WT_TONE"},
    {"bz", 2, "IPPINFO_BZ_TONE"},
    {"rg", 2, "IPPINFO_RG"},
    {"ss", 2, "IPPINFO_SS"},
    {"hd", 2, "IPPINFO_HD"},
    {"hu", 2, "IPPINFO_HU"},
    {"ci", 2, "IPPINFO_CI"},
    {"fw", 2, "GateWayFW"},
    {"SCRI", 4, "IPPINFO_SCRI"},
    {"callstate", 9, "IPPINFO_CSTATE"},
    {"idle", 4, "IPPINFO_IDLE"},
    {"FAIL", 4, "IPPINFO_RSIP"},
    {"music", 5, "IPPINFO_MUSIC"},
    {"CONNECTED", 9, "IPPINFO_CNT"},
    {"dial", 4, "IPPINFO_DIAL"},
};
const size_t ipp_command_count = sizeof ipp_command_table / sizeof ipp_command_table[0];

namespace {

bool starts_with(const char *text, const char *prefix, size_t n) { return std::strncmp(text, prefix, n) == 0; }

bool is_dtmf_key(char c)
{
    return (c >= '0' && c <= '9') || c == '*' || c == '#' || (c >= 'A' && c <= 'D');
}

// "DTMF <key>": a key the far end pressed (SIP INFO).
void handle_dtmf(fxo_channel *ch, const char *text)
{
    if (std::strlen(text) < 6 || !is_dtmf_key(text[5])) {
        ATA_LOG(2, "FAILED: channel %d: no valid DTMF key", ch->number);
        return;
    }
    char key = text[5];
    if (!ch->voip_passwd_active && ch->dial_tone_count == 0) {
        char cmd[16];
        std::snprintf(cmd, sizeof cmd, "AT+VTS=%c", key);
        gsm_push_cmd(cmd, -1);
        return;
    }
    // The caller is typing a password or a number for the GSM side: from now
    // on take keys from the SIP side only.
    if (ch->voip_passwd_active)
        ch->sip_keys_seen = 1;
    dtmf_decode_detect(ch->audio.ctl_fd, 0);
    char arg[2] = {key, '\0'};
    if (key == '*')
        ata_emit_event(ch, "StarKeyPress", arg);
    else if (key == '#')
        ata_emit_event(ch, "PoundKeyPress", arg);
    else if (key <= '9')
        ata_emit_event(ch, "DTMFKeyPress", arg);
}

// "MSG <sender> <id> <number>\n<text>": relay a SIP MESSAGE as an SMS.
void handle_msg(const char *text)
{
    if (sms_mode() != 2)
        return;
    if (text[3] != ' ')
        return;
    std::string rest = text + 4;
    size_t sp1 = rest.find(' ');
    if (sp1 == std::string::npos)
        return;
    size_t sp2 = rest.find(' ', sp1 + 1);
    if (sp2 == std::string::npos)
        return;
    size_t nl = rest.find('\n', sp2 + 1);
    if (nl == std::string::npos)
        return;
    std::string number = rest.substr(sp2 + 1, nl - sp2 - 1);
    if (!number.empty() && number.back() == '\r')
        number.pop_back();
    std::string body = rest.substr(nl + 1);
    send_sms(number.c_str(), body.c_str(), 1);
}

} // namespace

char *ata_trim(char *text)
{
    if (!text)
        return text;
    while (std::isspace(static_cast<unsigned char>(*text)))
        ++text;
    size_t n = std::strlen(text);
    while (n > 0 && std::isspace(static_cast<unsigned char>(text[n - 1])))
        text[--n] = '\0';
    return text;
}

void ata_set_line_status(fxo_channel *ch, int login, const char *status)
{
    ch->login = login;
    set_watchdog_state(login ? "1000" : "100");
    set_syscfg(status, "STATUS_LINE%d", ch->number);
}

void handle_SVRD_info(fxo_channel *ch)
{
    if (!ch)
        return;
    ata_set_line_status(ch, 1, "LOGIN");
    led_line_login(ch->lamp);
}

void handle_RSIP_info(fxo_channel *ch)
{
    if (!ch)
        return;
    ata_set_line_status(ch, 0, "LOGOUT");
    led_line_logout(ch->lamp);
}

void get_pdial_num(fxo_channel *ch, const char *text)
{
    if (!ch || !text)
        return;
    while (std::isspace(static_cast<unsigned char>(*text)))
        ++text;
    char digits[128];
    std::snprintf(digits, sizeof digits, "%s", text);
    std::string plan(DIAL_PLAN_MAX, '\0');
    get_pstn_dial_plan(ch->number, plan.data());
    dial_plan_matching(digits, plan.c_str(), "");
    if (!digits[0])
        return;
    char *copy = strdup(digits);
    if (!copy) {
        ATA_LOG(1, "SYS ERROR: %m");
        return;
    }
    std::free(ch->pdial_number);
    ch->pdial_number = copy;
}

void process_ipp_info(fxo_channel *ch, char *raw)
{
    if (!ch || !raw)
        return;
    char *text = ata_trim(raw);
    ATA_LOG(4, "channel %d: %s", ch->number, ata_log_text(text).c_str());
    for (const ipp_command &c : ipp_command_table) {
        if (starts_with(text, c.prefix, c.length)) {
            ata_emit_event(ch, c.event, text + c.length);
            return;
        }
    }
    if (starts_with(text, "SVRD", 4))
        handle_SVRD_info(ch);
    else if (starts_with(text, "RSIP", 4)) {
        handle_RSIP_info(ch);
        fxo_report_gsm_forget(ch); // a new agent knows nothing yet
    }
    else if (starts_with(text, "DTMF", 4))
        handle_dtmf(ch, text);
    else if (starts_with(text, "PDIAL", 5))
        get_pdial_num(ch, text + 5);
    else if (starts_with(text, "MSG", 3))
        handle_msg(text);
    else if (starts_with(text, "display", 7)) {
        if (std::strlen(text) > 8 && starts_with(text + 8, "VACANT NUMBER", 13))
            ch->vacant_number = 1;
    }
}
