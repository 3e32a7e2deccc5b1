// SMS dial: an SMS whose text is a number starts a VoIP call on channel 0,
// announced with the sender as calling number ("SMS_DIAL_ENABLE" 1) or
// with the sender kept as the GSM destination of line 1 (2).
#include "gsm/sms.h"

#include "channel/fxo.h"
#include "core/atalog.h"
#include "core/coordinator.h"
#include "core/link.h"
#include "syscfg.h"

#include <cstring>
#include <string>

namespace {

constexpr size_t DIAL_MAX = 127;

// A number to dial: "+", digits, "*" and "#" only, so that no text of an SMS
// can pass for another message of the link.
bool dial_text_valid(const std::string &t)
{
    return !t.empty() && t.find_first_not_of("+0123456789*#") == std::string::npos;
}

} // namespace

void handle_sms_dial(const char *text)
{
    int how = is_sms_dial();
    if (!text || how == 0)
        return;
    std::string number(text);
    while (!number.empty() && (number.back() == '\r' || number.back() == '\n'))
        number.pop_back();
    if (!dial_text_valid(number)) {
        ATA_LOG(2, "FAILED: SMS dial: not a number, ignored");
        return;
    }
    auto *ch = static_cast<fxo_channel *>(get_channel_by_id(0));
    if (!ch)
        return;
    if (!fxo_is_idle(ch)) {
        ATA_LOG(2, "FAILED: SMS dial: channel 0 in use, ignored");
        return;
    }
    std::string sender = sms_sender_number();
    if (!sms_phone_valid(sender.c_str())) {
        ATA_LOG(2, "FAILED: SMS dial: sender is not a phone number, ignored");
        return;
    }
    const char *prefix = getsyscfg("SMS_PREFIX");
    std::string dial = (prefix ? prefix : "") + number;
    if (dial.size() > DIAL_MAX) {
        ATA_LOG(2, "FAILED: SMS dial: number too long, ignored");
        return;
    }
    if (how == 1) {
        std::string pnum = "PNUM " + sender;
        unix_write_text(ch, pnum.c_str());
    } else if (how == 2) {
        setsyscfg("L1_FW_NUM_TO_PSTN", sender.c_str());
        syscfg_save();
    }
    unix_write_text(ch, "hd");
    unix_write_text(ch, dial.c_str());
    sms_forget_sender();
    // No GSM call rings behind this one: the answer is waited for longer
    // than the ring path's 6 s, and nothing is answered on the GSM side.
    _ata_load_state(ch, "FXO WAITING ANSWER STATE", &fxo_waiting_answer_state, SMS_DIAL_ANSWER_S, 1,
                    nullptr);
}
