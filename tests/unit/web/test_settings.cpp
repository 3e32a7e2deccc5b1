// Every setting the page can write: values its rule takes and values it
// refuses. A setting added to the page without cases here fails the test.
#include "common/test_root.h"
#include "syscfg.h"
#include "web_settings.h"

#include <gtest/gtest.h>

#include <set>

namespace {

// Holds, for each setting key, values that its rule must take and values it must refuse, and runs
// them all through web_setting_check. The table and the page's own list are compared in both
// directions, so neither can have a key the other lacks. Further tests turn real keys into
// settings and indexes, and write changes to a test store, where one bad value must stop the whole
// set. Those writes also report which programs need a restart.
struct setting_case {
    const char *key;
    std::vector<std::string> good, bad;
};

// Gives a key of any length in digits: 32 digits are 16 bytes, so 31 and 33 test both sides of the
// limit.
std::string hex(size_t digits, char c = 'a') { return std::string(digits, c); }

// 256 bytes 0..255 in order: a permutation; with one byte doubled: not.
std::string identity_map()
{
    // Grows to 512 digits, two for each byte. The table makes a bad map from it by putting "0101"
    // in place of the first four digits "0001": the length stays right, but byte 1 is there twice
    // and byte 0 is missing.
    std::string s;
    // Two digits and the closing zero byte.
    char buf[3];
    for (int b = 0; b < 256; ++b) {
        // The leading zero matters: 5 must give "05", or all later bytes would shift by one digit.
        snprintf(buf, sizeof buf, "%02x", b);
        s += buf;
    }
    return s;
}

// Keys are written as the page's list has them, with "%d" for the line or account number. Many
// values sit on both sides of a limit: port 65535 is taken and 65536 refused, a forwarding number
// may have 32 digits but not 33. A new setting needs an entry here with at least its key, and good
// and bad values to be of use.
const std::vector<setting_case> &cases()
{
    // Built once, at the first call, because some entries are computed by hex() and
    // identity_map().
    static const std::vector<setting_case> c = {
        {"SIP_P2P_ENABLE", {"0", "1"}, {"2", "yes", " 1"}},
        {"SIP_REGISTRAR", {"sip.example.net", "10.0.0.1:5060"}, {"a b", "host:0", "host:99999", "x;y", ":5060"}},
        {"SIP_PROXY", {"proxy.example.net:5070"}, {"proxy:", "<proxy>"}},
        {"SIP_LOCAL_PORT", {"1", "5060", "65535"}, {"0", "65536", "50a", "-1", "5 060"}},
        {"SIP_STUN_SERVER", {"stun.example.net:3478"}, {"stun server"}},
        {"SIP_CONTACT%d_GROUP", {"0", "7"}, {"8", "-1", "x"}},
        {"SIP_CONTACT%d_DISABLE", {"0", "1"}, {"true"}},
        {"SIP_CONTACT%d_DIAL_DIGITS", {"100", "alice", "+4930123"}, {"a b", "a\"b", "<100>", std::string(64, '1')}},
        {"SIP_CONTACT%d_DISPLAY_NAME", {"Alice", "<script>", "Caf\xc3\xa9 Bob"}, {"a\"b", "a\\b", "a\nb", std::string(64, 'n')}},
        {"SIP_CONTACT%d_LOGIN", {"alice"}, {"al ice"}},
        {"SIP_CONTACT%d_PASSWD", {"s3cret pass", "\"!@#"}, {"a\nb", "a\x01", std::string(64, 'p')}},
        {"SIP_CONTACT%d_SERVER", {"127.0.0.1:5060"}, {"127.0.0.1:port"}},
        {"SIP_CONTACT%d_PROXY", {"proxy.example.net"}, {"-proxy"}},
        {"SIP_CONTACT%d_OUTBOUND_PROXY", {"out.example.net:5080"}, {"out example"}},
        {"SIP_CONTACT%d_EXPIRED", {"0", "300", "86400"}, {"86401", "-5", "5m"}},
        {"SIP_CONTACT%d_CALL_WAIT", {"0", "1"}, {"on"}},
        {"TELPORT", {"1", "8"}, {"0", "9", "four"}},
        {"L1_DISABLE_OUT", {"0", "1"}, {"01"}},
        {"L1_DISABLE_IN", {"1"}, {"y"}},
        {"ENDPOINT_TYPE", {"SIP", "H323"}, {"sip", "IAX"}},
        {"SIP_183", {"0", "1"}, {"183"}},
        {"L%d_FW_NUM_TO_PSTN", {"5550100", "+491701234567", "*31#5550100", std::string(32, '5')},
         {"555 0100", "555-0100", "++1", "+", std::string(33, '5'), "5550100;", "5550100,1"}},
        {"L%d_FW_NUM_TO_VOIP", {"phone@127.0.0.1:5070", "2002", "bob@example.net"}, {"phone@", "@host", "a b@host", "bob@host:0"}},
        {"PSTN_FW_FAIL", {"0", "1", "2"}, {"3"}},
        {"SIP_CONTACT%d_FORWARD_TYPE", {"0", "4"}, {"5"}},
        {"SIP_CONTACT%d_FORWARD_NUMBER", {"200", "200@10.0.0.2"}, {"2 00"}},
        {"L1_FW_TO_PSTN_PASSWD", {"1234", std::string(16, '9')}, {"12a4", "12 34", std::string(17, '1'), "*12"}},
        {"L1_FW_TO_VOIP_PASSWD", {"0000"}, {"pass"}},
        {"ADMIN_PASSWORD", {"admin pass"}, {"tab\x01"}},
        {"SIP_RELAY_PASSWD", {"relay"}, {std::string(64, 'r')}},
        {"SIP_RC4_KEY", {"key"}, {"k\x7f"}},
        {"L%d_V_DIGIT_MAP", {"8xx:+9|", "123|5xx", "2xxx:-2002+2002@127.0.0.1:5070", "[2-4]xx.T", "*xx:star_cmd"},
         {"8xx:+9||1", "[2-4xx", "8a:+9", "1x: +9", "[]x", std::string(256, '1')}},
        {"L%d_P_DIGIT_MAP", {"9.:-9", "1xx"}, {"9 .", "|"}},
        {"SMS_MODE", {"NONE", "RELAY", "DIAL"}, {"relay", "SEND"}},
        {"SMS_FW_NUM", {"alice@127.0.0.1"}, {"alice @host"}},
        {"SMS_PREFIX", {"00"}, {"+00"}},
        {"REBOOT_CMD", {"none", "/sbin/reboot", "/sbin/reboot-count"}, {"reboot", "/sbin/../bin/sh", "/sbin/reboot now", "/.."}},
        {"MG_RESTART", {"name", "pidfile", "none"}, {"kill"}},
        {"FACTORY_RESET", {"store", "none"}, {"wipe"}},
        {"SIP_MD5_SESS_RFC", {"0", "1"}, {"rfc"}},
        {"SIP_ACCEPT_ANY_PEER", {"0", "1"}, {"any"}},
        {"SIP_ALLOWED_PEERS", {"10.0.0.1, 10.0.0.2", "10.0.0.1 peer.example.net;10.0.0.3"}, {"10.0.0.1:5060", "a b!c"}},
        {"SIP_REFER_ANY_HOST", {"1"}, {"2"}},
        {"SIP_FAST_CRYPT_KEY", {hex(32), hex(32, 'F')}, {hex(31), hex(33), hex(32, 'g')}},
        {"SIP_AVS_CRYPT_TABLE", {hex(8192, '0')}, {hex(8190, '0'), hex(8192, 'x')}},
        {"SIP_N2C_CRYPT_MAP", {identity_map()}, {hex(512, '0'), "0101" + identity_map().substr(4), hex(510, '0')}},
        {"SMS_ADMIN_SENDERS", {"+491701234567", "5551234, 5551235"}, {"5551234 alice", "555-1234"}},
        {"SMS_ADMIN_LOCK_S", {"1", "3600", "604800"}, {"0", "604801", "1h"}},
        {"SMS_DIAL_ENABLE", {"0", "1", "2"}, {"3"}},
        {"SIP_GW_BEHIND_PROXY", {"0", "1"}, {"yes"}},
        {"GROUP_PEERS", {"10.0.0.0/8", "10.0.0.7, 192.168.1.0/24"}, {"10.0.0.0/33", "host.example.net", "10.0.0.0/"}},
        {"WEB_ADDR", {"127.0.0.1", "0.0.0.0", "::1", "::"}, {"localhost", "127.0.0.1:8080", "300.0.0.1"}},
        {"WEB_PORT", {"80", "8443"}, {"0", "65536", "http"}},
        {"WEB_TLS_CERT", {"/etc/zeq/web.pem"}, {"web.pem", "/etc/../x.pem", "/etc/zeq/web cert.pem"}},
        {"WEB_TLS_KEY", {"/etc/zeq/web.key"}, {"etc/zeq/web.key"}},
        {"WEB_IDLE_S", {"60", "900", "86400"}, {"59", "86401", "15m"}},
    };
    return c;
}

// Finds a setting by the exact text of its key, "%d" included, unlike web_setting_find, which
// takes a real key with its number. Returns null for an unknown key, so callers check first.
const web_setting *setting(const char *key)
{
    // The key is made a std::string so that the texts are compared and not the pointers.
    for (size_t i = 0; i < web_settings_count; ++i)
        if (std::string(web_settings[i].key) == key)
            return &web_settings[i];
    return nullptr;
}

TEST(WebSettings, EverySettingOfThePageHasCases)
{
    std::set<std::string> with_cases;
    for (auto &c : cases()) {
        // Catches cases left behind for a setting that was renamed or taken off the page.
        EXPECT_NE(setting(c.key), nullptr) << c.key << " is not a setting of the page";
        with_cases.insert(c.key);
    }
    for (size_t i = 0; i < web_settings_count; ++i) {
        const web_setting &s = web_settings[i];
        // The other direction: a setting on the page without an entry in cases().
        EXPECT_TRUE(with_cases.count(s.key)) << s.key << " has no validation cases";
        // Each setting also needs a text for its meaning and its default; the pointer is tested
        // before it is read.
        EXPECT_TRUE(s.meaning && *s.meaning) << s.key;
        EXPECT_TRUE(s.deflt && *s.deflt) << s.key;
    }
}

TEST(WebSettings, EachRuleTakesGoodValuesAndRefusesBadOnes)
{
    for (auto &c : cases()) {
        const web_setting *s = setting(c.key);
        // The test above already reports an unknown key; here it is skipped, as there is no rule
        // to run.
        if (!s)
            continue;
        // The check returns an empty text for a value it takes and a message for one it refuses.
        for (auto &v : c.good)
            EXPECT_EQ(web_setting_check(*s, v), "") << c.key << " = " << v;
        for (auto &v : c.bad)
            EXPECT_NE(web_setting_check(*s, v), "") << c.key << " = " << v;
        // Every rule must take the empty value, even one for numbers, because a write uses it to
        // remove the key.
        EXPECT_EQ(web_setting_check(*s, ""), "") << c.key << ": empty removes the key";
    }
}

TEST(WebSettings, PerLineAndPerAccountKeysAreFound)
{
    // Starts at a value that is no valid index, so the 3 below must come from the lookup.
    int index = -1;
    const web_setting *s = web_setting_find("L3_FW_NUM_TO_PSTN", &index);
    ASSERT_NE(s, nullptr);
    EXPECT_EQ(index, 3);
    // The way back: the setting and its number give the real key again.
    EXPECT_EQ(web_setting_key(*s, 3), "L3_FW_NUM_TO_PSTN");
    s = web_setting_find("SIP_CONTACT0_PASSWD", &index);
    ASSERT_NE(s, nullptr);
    // Accounts count from 0, while lines count from 1.
    EXPECT_EQ(index, 0);
    EXPECT_TRUE(web_setting_secret(*s));
    EXPECT_EQ(web_setting_find("L0_FW_NUM_TO_PSTN", &index), nullptr) << "lines count from 1";
    EXPECT_EQ(web_setting_find("L9_FW_NUM_TO_PSTN", &index), nullptr);
    EXPECT_EQ(web_setting_find("WEB_PASSWD_HASH", &index), nullptr) << "set with zeqctl passwd only";
    // A name that belongs to no setting of the page is not found.
    EXPECT_EQ(web_setting_find("@eth0_ip", &index), nullptr);
}

struct WriteTest : ::testing::Test {
    static void SetUpTestSuite() { zeq_test::test_root("zeq-web-settings"); }
    // Each test starts from an empty store. The file goes first and the cache after it, so values
    // of an earlier test are not seen again.
    void SetUp() override
    {
        unlink(syscfg_file_path().c_str());
        syscfg_invalidate();
    }
};

TEST_F(WriteTest, AllChangesOrNone)
{
    ASSERT_EQ(setsyscfg("L1_FW_NUM_TO_PSTN", "5550100"), 0);
    ASSERT_EQ(setsyscfg("SIP_CONTACT0_DISPLAY_NAME", "Old"), 0);
    std::map<std::string, std::string> errors;
    std::vector<std::string> restart;
    // "soon" is not a number, so the call fails. The good forwarding number beside it must stay
    // unwritten, and with nothing changed there is nothing to restart.
    EXPECT_EQ(web_settings_write({{"L1_FW_NUM_TO_PSTN", "5550199"}, {"SIP_CONTACT0_EXPIRED", "soon"}},
                                 &errors, &restart),
              -1);
    // Errors are listed by key, and the valid setting must not be among them.
    EXPECT_EQ(errors.size(), 1u);
    EXPECT_TRUE(errors.count("SIP_CONTACT0_EXPIRED"));
    EXPECT_TRUE(restart.empty());
    EXPECT_STREQ(getsyscfg("L1_FW_NUM_TO_PSTN"), "5550100");

    // Read at each call: nothing to restart. Read at start-up: the agent.
    EXPECT_EQ(web_settings_write({{"L1_FW_NUM_TO_PSTN", "5550199"}}, &errors, &restart), 0);
    EXPECT_TRUE(restart.empty());
    EXPECT_STREQ(getsyscfg("L1_FW_NUM_TO_PSTN"), "5550199");
    // Removes one key and sets two in the same call.
    EXPECT_EQ(web_settings_write({{"SIP_CONTACT0_DISPLAY_NAME", ""}, {"SIP_CONTACT0_EXPIRED", "600"}, {"TELPORT", "2"}},
                                 &errors, &restart),
              0);
    EXPECT_EQ(getsyscfg("SIP_CONTACT0_DISPLAY_NAME"), nullptr) << "an empty value removes the key";
    EXPECT_STREQ(getsyscfg("SIP_CONTACT0_EXPIRED"), "600");
    // Three changed keys give two names, so a program is listed once even if several of its
    // settings change. The comparison also fixes the order of the names.
    EXPECT_EQ(restart, (std::vector<std::string>{"sipagent", "ata"}));
}

} // namespace
