// RESET and REBOOT by SMS: the password of "ADMIN_PASSWORD", compared in
// constant time; SMS_ADMIN_TRIES wrong tries lock both commands out for
// "SMS_ADMIN_LOCK_S" seconds; "SMS_ADMIN_SENDERS" may name the only senders
// heard. The reset and the reboot themselves are the box actions of the
// store ("FACTORY_RESET", "REBOOT_CMD").
#include "gsm/sms.h"

#include "appfw.h"
#include "boxact.h"
#include "core/atacfg.h"
#include "core/atalog.h"
#include "device/reboot.h"
#include "syscfg.h"

#include <cstring>

namespace {

int wrong_tries = 0;
int64_t locked_until_ms = 0;
appfw_timer *reset_reboot_timer = nullptr;

// Equal texts, in a time that depends on the lengths only.
bool same_secret(const std::string &given, const char *secret)
{
    size_t a = given.size(), b = std::strlen(secret);
    size_t n = a > b ? a : b;
    unsigned char diff = a != b;
    for (size_t i = 0; i < n; ++i) {
        unsigned char x = i < a ? static_cast<unsigned char>(given[i]) : 0;
        unsigned char y = i < b ? static_cast<unsigned char>(secret[i]) : 0;
        diff |= x ^ y;
    }
    return diff == 0;
}

void reboot_after_reset(void *)
{
    destroy_timer(reset_reboot_timer);
    reset_reboot_timer = nullptr;
    dev_reboot();
}

void wrong_password()
{
    if (++wrong_tries < SMS_ADMIN_TRIES) {
        ATA_LOG(2, "FAILED: wrong admin password (%d of %d)", wrong_tries, SMS_ADMIN_TRIES);
        return;
    }
    long lock_s = get_syscfg_long(SMS_ADMIN_LOCK_S, "SMS_ADMIN_LOCK_S");
    if (lock_s < 0)
        lock_s = SMS_ADMIN_LOCK_S;
    locked_until_ms = appfw_now_ms() + static_cast<int64_t>(lock_s) * 1000;
    wrong_tries = 0;
    ATA_LOG(2, "FAILED: %d wrong admin passwords: RESET and REBOOT locked for %ld s", SMS_ADMIN_TRIES,
            lock_s);
}

} // namespace

int sms_admin_locked() { return locked_until_ms != 0 && appfw_now_ms() < locked_until_ms; }

void sms_admin_clear()
{
    wrong_tries = 0;
    locked_until_ms = 0;
    if (reset_reboot_timer)
        destroy_timer(reset_reboot_timer);
    reset_reboot_timer = nullptr;
}

int sms_admin_sender_allowed()
{
    const char *list = getsyscfg("SMS_ADMIN_SENDERS");
    if (!list || !*list)
        return 1;
    std::string sender = sms_sender_number();
    if (sender.empty())
        return 0;
    std::string s(list);
    size_t i = 0;
    while (i <= s.size()) {
        size_t j = s.find_first_of(", \t", i);
        if (j == std::string::npos)
            j = s.size();
        if (j > i && s.compare(i, j - i, sender) == 0)
            return 1;
        i = j + 1;
    }
    return 0;
}

void sms_admin_command(const char *text, int reset)
{
    const char *word = reset ? "RESET" : "REBOOT";
    const char *secret = getsyscfg("ADMIN_PASSWORD");
    if (!secret || !*secret) {
        ATA_LOG(4, "%s by SMS: no ADMIN_PASSWORD, disabled", word);
        return;
    }
    if (!sms_admin_sender_allowed()) {
        ATA_LOG(2, "FAILED: %s from a sender not in SMS_ADMIN_SENDERS ignored", word);
        return;
    }
    if (sms_admin_locked()) {
        ATA_LOG(2, "FAILED: %s refused: locked out after wrong passwords", word);
        return;
    }
    // "<WORD> <password>", the line's CR or LF at the end.
    std::string t(text);
    while (!t.empty() && (t.back() == '\r' || t.back() == '\n'))
        t.pop_back();
    size_t wlen = std::strlen(word);
    bool formed = t.size() > wlen + 1; // one separator, then the password
    if (!formed || !same_secret(t.substr(wlen + 1), secret)) {
        wrong_password();
        return;
    }
    wrong_tries = 0;
    if (reset) {
        ATA_LOG(4, "reseting...");
        boxact_factory_reset();
        if (!reset_reboot_timer)
            reset_reboot_timer = create_timer(SMS_RESET_REBOOT_MS, nullptr, reboot_after_reset);
        if (reset_reboot_timer)
            start_timer(reset_reboot_timer, 1);
        else
            dev_reboot();
    } else {
        ATA_LOG(4, "rebooting...");
        dev_reboot();
    }
}
