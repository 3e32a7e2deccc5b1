// SMS commands on the manual clock: what reaches the GSM queue, the link of
// channel 0, the store and the reboot for each text a sender may send.
#include "channel/fxo.h"
#include "core/atalog.h"
#include "core/ipp_info.h"
#include "core/link.h"
#include "device/reboot.h"
#include "gsm/gsm.h"
#include "gsm/sms.h"

#include "../ata/ata_env.h"

#include <cstring>
#include <fstream>
#include <string>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>
#include <vector>

namespace {

const std::string CTRL_Z = "\x1a";

class Sms : public AtaTest {
protected:
    void SetUp() override
    {
        AtaTest::SetUp();
        setsyscfg("REBOOT_CMD", "none");
        module = gsm_module{};
        gsm = &module;
        sms_admin_clear();
        // Channel 0 with its link; the agent's end is a socket of the test.
        agent = socket(AF_UNIX, SOCK_DGRAM | SOCK_NONBLOCK, 0);
        sockaddr_un a{};
        a.sun_family = AF_UNIX;
        std::string path = root_path("/tmp/.ippui_cli0");
        unlink(path.c_str());
        std::snprintf(a.sun_path, sizeof a.sun_path, "%s", path.c_str());
        ASSERT_EQ(bind(agent, reinterpret_cast<sockaddr *>(&a), sizeof a), 0);
        ch = static_cast<fxo_channel *>(calloc(1, sizeof(fxo_channel)));
        ch->audio.ctl_fd = -1;
        ch->link = callback_create(ch, "/tmp/.ippui0");
        ASSERT_NE(ch->link, nullptr);
        ASSERT_EQ(ata_state_machine_init(&ch->sm), 0);
        _ata_load_state(ch, "FXO IDLE STATE", &fxo_idle_state, 0, 1, nullptr);
        register_channel(0, FXO_KIND, ch);
    }
    void TearDown() override
    {
        sms_admin_clear();
        sms_forget_sender();
        ata_reboot_reset();
        gsm_queue_clear(&module.queue);
        gsm = nullptr;
        callback_destroy(ch->link);
        destroy_timer(ch->sm.timer);
        free(ch);
        close(agent);
        AtaTest::TearDown();
    }
    // One SMS as the module's parser hands it over: the sender of the
    // header, then the text line with its CR.
    void sms(const char *sender, const std::string &text)
    {
        std::free(p_num);
        p_num = strdup((std::string("\"") + sender + "\"").c_str());
        std::string line = text;
        handle_sms(line.data());
    }
    std::vector<std::string> queued()
    {
        std::vector<std::string> out;
        for (const gsm_cmd &c : module.queue.cmds)
            out.push_back(c.text);
        return out;
    }
    std::vector<std::string> link()
    {
        std::vector<std::string> out;
        char buf[2048];
        ssize_t n;
        while ((n = recv(agent, buf, sizeof buf, 0)) > 0)
            out.emplace_back(buf, static_cast<size_t>(n));
        return out;
    }
    int reboots() { return ata_reboot_schedule()->reboots; }
    static std::string cfg(const char *key)
    {
        const char *v = getsyscfg(key);
        return v ? v : "(absent)";
    }
    gsm_module module{};
    fxo_channel *ch = nullptr;
    int agent = -1;
};

TEST_F(Sms, InfoInLowerCaseIsAnsweredToTheSenderWithTheReport)
{
    setsyscfg("@version", "2.1.7");
    setsyscfg("@eth0_ip", "192.168.1.20");
    setsyscfg("@eth1_ip", "10.0.0.1");
    setsyscfg("ENDPOINT_TYPE", "SIP");
    setsyscfg("SIP_PHONE_NUMBER", "8001");
    setsyscfg("STATUS_LINE0", "LOGIN");
    sms("+8613800138000", "info\r");
    std::vector<std::string> want = {
        "AT+CMGS=\"+8613800138000\"",
        "2.1.7\n LAN=192.168.1.20\n PC=10.0.0.1\n PROTOCAL=SIP\n NUM=8001\n STATUS=LOGIN\n " + CTRL_Z};
    EXPECT_EQ(queued(), want);
    EXPECT_EQ(p_num, nullptr);
    // The sender is forgotten: a text without header is nobody's.
    std::string again = "INFO\r";
    handle_sms(again.data());
    EXPECT_EQ(queued().size(), 2u);
}

// A report longer than one SMS goes out cut after the last whole field
// that fits, never dropped.
TEST_F(Sms, ALongInfoReportIsCutAtAFieldBoundary)
{
    setsyscfg("ENDPOINT_TYPE", "SIP");
    setsyscfg("@eth0_ip", "192.168.1.20");
    setsyscfg("@eth1_ip", "10.0.0.1");
    setsyscfg("STATUS_LINE0", "LOGIN");
    struct Case {
        std::string version, number, want;
    };
    const std::string v100(100, 'v'), n40(40, '8');
    const Case cases[] = {
        // 160 exactly: whole.
        {std::string(89, 'v'), "8001", std::string(89, 'v') + "\n LAN=192.168.1.20\n PC=10.0.0.1\n "
                                                               "PROTOCAL=SIP\n NUM=8001\n STATUS=LOGIN\n "},
        {v100, "8001", v100 + "\n LAN=192.168.1.20\n PC=10.0.0.1\n PROTOCAL=SIP\n NUM=8001\n "},
        {v100, n40, v100 + "\n LAN=192.168.1.20\n PC=10.0.0.1\n PROTOCAL=SIP\n "},
        {std::string(300, 'v'), "8001", std::string(160, 'v')},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.want.size());
        setsyscfg("@version", c.version.c_str());
        setsyscfg("SIP_PHONE_NUMBER", c.number.c_str());
        gsm_queue_clear(&module.queue);
        sms("+8613800138000", "INFO\r");
        std::vector<std::string> want = {"AT+CMGS=\"+8613800138000\"", c.want + CTRL_Z};
        EXPECT_EQ(queued(), want);
        EXPECT_LE(c.want.size(), GSM_SMS_MAX);
    }
}

TEST_F(Sms, InfoOnlyToListedSendersWhenThereIsAList)
{
    setsyscfg("SMS_ADMIN_SENDERS", "+111, +222");
    sms("+333", "INFO\r");
    EXPECT_TRUE(queued().empty());
    sms("+222", "INFO\r");
    ASSERT_EQ(queued().size(), 2u);
    EXPECT_EQ(queued()[0], "AT+CMGS=\"+222\"");
}

struct AdminCase {
    const char *password; // null: absent
    const char *text;
    int reboots;
};

const AdminCase ADMIN[] = {
    {"secret", "REBOOT secret\r", 1},
    {"secret", "reboot secret\r", 1},
    {"secret", "REBOOT secret\n", 1},
    {"secret", "REBOOT secret", 1},
    {"secret", "REBOOT secre\r", 0},
    {"secret", "REBOOT secretX\r", 0},
    {"secret", "REBOOT secret \r", 0},
    {"secret", "REBOOT Secret\r", 0},
    {"secret", "REBOOT\r", 0},
    {"secret", "REBOOT", 0},
    {"secret", "REBOOT \r", 0},
    {"", "REBOOT \r", 0},
    {"", "REBOOT", 0},
    {nullptr, "REBOOT x\r", 0},
};

TEST_F(Sms, RebootWantsTheWholePasswordAndNothingElse)
{
    for (const AdminCase &c : ADMIN) {
        sms_admin_clear();
        ata_reboot_reset();
        if (c.password)
            setsyscfg("ADMIN_PASSWORD", c.password);
        else
            syscfg_unset("ADMIN_PASSWORD");
        sms("+1", c.text);
        EXPECT_EQ(reboots(), c.reboots) << c.text;
        EXPECT_TRUE(queued().empty()) << c.text;
    }
}

TEST_F(Sms, ResetRestoresTheStoreThenReboots)
{
    {
        std::ofstream d(syscfg_defaults_path());
        d << "ADMIN_PASSWORD=factory\nREBOOT_CMD=none\n";
    }
    setsyscfg("ADMIN_PASSWORD", "pw");
    setsyscfg("SIP_PHONE_NUMBER", "8001");
    sms("+1", "RESET pw\r");
    EXPECT_EQ(cfg("SIP_PHONE_NUMBER"), "(absent)");
    EXPECT_EQ(cfg("ADMIN_PASSWORD"), "factory");
    EXPECT_EQ(reboots(), 0);
    appfw_clock_advance(SMS_RESET_REBOOT_MS - 1);
    EXPECT_EQ(reboots(), 0);
    appfw_clock_advance(1);
    EXPECT_EQ(reboots(), 1);
    unlink(syscfg_defaults_path().c_str());
}

TEST_F(Sms, ResetWithAWrongPasswordTouchesNothing)
{
    setsyscfg("ADMIN_PASSWORD", "pw");
    setsyscfg("SIP_PHONE_NUMBER", "8001");
    for (const char *t : {"RESET pX\r", "RESET\r", "RESET", "RESET p\r"})
        sms("+1", t);
    appfw_clock_advance(10000);
    EXPECT_EQ(cfg("SIP_PHONE_NUMBER"), "8001");
    EXPECT_EQ(reboots(), 0);
}

TEST_F(Sms, FiveWrongPasswordsLockBothCommandsOut)
{
    setsyscfg("ADMIN_PASSWORD", "pw");
    setsyscfg("SMS_ADMIN_LOCK_S", "600");
    for (int i = 0; i < SMS_ADMIN_TRIES - 1; ++i)
        sms("+1", "REBOOT guess\r");
    EXPECT_FALSE(sms_admin_locked());
    sms("+1", "RESET guess\r");
    EXPECT_TRUE(sms_admin_locked());
    sms("+1", "REBOOT pw\r");
    sms("+1", "RESET pw\r");
    appfw_clock_advance(599 * 1000);
    sms("+1", "REBOOT pw\r");
    EXPECT_EQ(reboots(), 0);
    appfw_clock_advance(1000);
    EXPECT_FALSE(sms_admin_locked());
    sms("+1", "REBOOT pw\r");
    EXPECT_EQ(reboots(), 1);
}

TEST_F(Sms, TheLockOutIsAnHourUnlessSetAndARightPasswordClearsTheCount)
{
    setsyscfg("ADMIN_PASSWORD", "pw");
    for (int i = 0; i < SMS_ADMIN_TRIES - 1; ++i)
        sms("+1", "REBOOT guess\r");
    sms("+1", "REBOOT pw\r");
    EXPECT_EQ(reboots(), 1);
    // The count started again: four more wrong ones do not lock.
    for (int i = 0; i < SMS_ADMIN_TRIES - 1; ++i)
        sms("+1", "REBOOT guess\r");
    EXPECT_FALSE(sms_admin_locked());
    sms("+1", "REBOOT guess\r");
    EXPECT_TRUE(sms_admin_locked());
    appfw_clock_advance(int64_t{SMS_ADMIN_LOCK_S} * 1000 - 1);
    EXPECT_TRUE(sms_admin_locked());
    appfw_clock_advance(1);
    EXPECT_FALSE(sms_admin_locked());
}

TEST_F(Sms, AdminCommandsOnlyFromListedSendersAndTheirTriesDoNotCount)
{
    setsyscfg("ADMIN_PASSWORD", "pw");
    setsyscfg("SMS_ADMIN_SENDERS", "+8613800138000");
    for (int i = 0; i < 2 * SMS_ADMIN_TRIES; ++i)
        sms("+8613800138001", "REBOOT guess\r");
    sms("+8613800138001", "REBOOT pw\r");
    EXPECT_EQ(reboots(), 0);
    EXPECT_FALSE(sms_admin_locked());
    sms("+8613800138000", "REBOOT pw\r");
    EXPECT_EQ(reboots(), 1);
}

TEST_F(Sms, PasswordsNeverReachTheLog)
{
    EXPECT_EQ(ata_log_text("REBOOT secret\r"), "REBOOT********");
    EXPECT_EQ(ata_log_text("reset pw"), "reset***");
    EXPECT_EQ(ata_log_text("ResetX"), "Reset*");
    EXPECT_EQ(ata_log_text("INFO"), "INFO");
    EXPECT_EQ(ata_log_text("REBOOT"), "REBOOT");
}

TEST_F(Sms, DialAnnouncesTheSenderAndWaitsAMinuteForTheAnswer)
{
    setsyscfg("SMS_MODE", "DIAL");
    setsyscfg("SMS_DIAL_ENABLE", "1");
    setsyscfg("SMS_PREFIX", "9");
    sms("+8613800138000", "5551234\r");
    std::vector<std::string> want = {"PNUM +8613800138000\n", "hd\n", "95551234\n"};
    EXPECT_EQ(link(), want);
    EXPECT_EQ(p_num, nullptr);
    EXPECT_EQ(ata_current_state(ch), &fxo_waiting_answer_state);
    appfw_clock_advance((SMS_DIAL_ANSWER_S - 1) * 1000);
    EXPECT_EQ(ata_current_state(ch), &fxo_waiting_answer_state);
    appfw_clock_advance(1000);
    EXPECT_NE(ata_current_state(ch), &fxo_waiting_answer_state);
    // Nothing for the GSM module: no call rings there.
    for (const std::string &c : queued())
        EXPECT_NE(c, "ATA");
}

TEST_F(Sms, DialTwoKeepsTheSenderAsTheGsmDestinationOfLineOne)
{
    setsyscfg("SMS_MODE", "DIAL");
    setsyscfg("SMS_DIAL_ENABLE", "2");
    sms("+8613800138000", "*100#\r");
    EXPECT_EQ(cfg("L1_FW_NUM_TO_PSTN"), "+8613800138000");
    std::vector<std::string> want = {"hd\n", "*100#\n"};
    EXPECT_EQ(link(), want);
}

struct DialRefused {
    const char *sender;
    const char *text;
};

const DialRefused DIAL_REFUSED[] = {
    {"+1", ":logout\r"},
    {"+1", "MSG sip:x 1 2\r"},
    {"+1", "RING\r"},
    {"+1", "123 4\r"},
    {"+1", "12a\r"},
    {"+1", "\r"},
    {"+1", ""},
    {"+1;2", "123\r"},
    {"+1\" hd", "123\r"},
    {"Bank", "123\r"},
};

TEST_F(Sms, DialTakesNumbersOnlyFromPhoneNumbers)
{
    setsyscfg("SMS_MODE", "DIAL");
    setsyscfg("SMS_DIAL_ENABLE", "2");
    for (const DialRefused &c : DIAL_REFUSED) {
        sms(c.sender, c.text);
        EXPECT_TRUE(link().empty()) << c.sender << " " << c.text;
        EXPECT_EQ(cfg("L1_FW_NUM_TO_PSTN"), "(absent)") << c.sender;
        EXPECT_EQ(ata_current_state(ch), &fxo_idle_state) << c.text;
    }
}

TEST_F(Sms, DialNeedsItEnabledAndAFreeChannel)
{
    setsyscfg("SMS_MODE", "DIAL");
    sms("+1", "123\r");
    EXPECT_TRUE(link().empty());
    setsyscfg("SMS_DIAL_ENABLE", "1");
    ch->hook_state = 1;
    sms("+1", "123\r");
    EXPECT_TRUE(link().empty());
}

TEST_F(Sms, RelayGoesToTheAgentOfChannelZero)
{
    setsyscfg("SMS_MODE", "RELAY");
    sms("+8613800138000", "hello there\r");
    EXPECT_TRUE(link().empty());
    setsyscfg("SMS_FW_NUM", "sip:8001@10.0.0.9");
    sms("+8613800138000", "hello there\r");
    std::vector<std::string> want = {"MSG sip:8001@10.0.0.9\n+8613800138000\nhello there\r\n"};
    EXPECT_EQ(link(), want);
    EXPECT_EQ(p_num, nullptr);
}

TEST_F(Sms, SipMessageBecomesAnSmsWithoutControlCharacters)
{
    setsyscfg("SMS_MODE", "RELAY");
    std::string m = "MSG alice 7 +8613800138000\nhi\x1a\x1b there\r\nsecond line";
    process_ipp_info(ch, m.data());
    std::vector<std::string> want = {"AT+CMGS=\"+8613800138000\"", "hi there\nsecond line" + CTRL_Z};
    EXPECT_EQ(queued(), want);
}

TEST_F(Sms, SipMessageToABadNumberOrTooLongIsRefused)
{
    setsyscfg("SMS_MODE", "RELAY");
    for (std::string m : {std::string("MSG a 1 123;ATD5\nhi"), std::string("MSG a 1 \"123\"\nhi"),
                          std::string("MSG a 1 \nhi"), "MSG a 1 123\n" + std::string(GSM_SMS_MAX + 1, 'x')}) {
        process_ipp_info(ch, m.data());
        EXPECT_TRUE(queued().empty()) << m;
    }
    std::string fits = "MSG a 1 123\n" + std::string(GSM_SMS_MAX, 'x');
    process_ipp_info(ch, fits.data());
    EXPECT_EQ(queued().size(), 2u);
    // Only in relay mode.
    gsm_queue_clear(&module.queue);
    setsyscfg("SMS_MODE", "DIAL");
    std::string ok = "MSG a 1 123\nhi";
    process_ipp_info(ch, ok.data());
    EXPECT_TRUE(queued().empty());
}

} // namespace
