// The command line: options into the configuration record and secrets wiped
// from argv.
#include "runtime/cmdline.h"
#include "runtime/globals.h"
#include "runtime_root.h"

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

namespace {

// An argv whose strings the parser may change (it wipes secrets).
struct args {
    std::vector<std::string> text;
    std::vector<char *> argv;
    // The order of steps matters: the program name goes in before any pointer is taken, because
    // inserting into the vector can move the strings, and a short string keeps its characters
    // inside the object itself. Once argv holds the data() pointers, text must not grow, and a
    // copied args would still point into the original's strings.
    explicit args(std::vector<std::string> a) : text(std::move(a))
    {
        // Option rows leave out the program name, so it is added here as argv[0], the slot that by
        // convention comes before the options.
        text.insert(text.begin(), "sipagent");
        for (auto &s : text)
            argv.push_back(s.data());
        // The closing null follows the C convention for argv. argc() counts text rather than argv,
        // so the null is not counted.
        argv.push_back(nullptr);
    }
    int argc() const { return static_cast<int>(text.size()); }
};

// A parse leaves its results in two places, cfg and the gi_/gs_ globals. The globals outlive a
// test, so they are reset on both sides of it. cfg is new with each test's fixture object, but a
// second parse within one test relies on parse_cmd to clear it.
class CmdlineTest : public ::testing::Test {
protected:
    cmd_config cfg;
    void SetUp() override { globals_reset(); }
    void TearDown() override { globals_reset(); }
    int parse(args &a) { return parse_cmd(a.argc(), a.argv.data(), &cfg); }
};

// One row of the option table. argv holds the options without the program name. check runs after a
// successful parse and receives the record, while settings kept in globals are read directly,
// which is why many rows ignore the parameter.
struct option_case {
    std::vector<std::string> argv;
    std::function<void(const cmd_config &)> check;
};

TEST_F(CmdlineTest, OptionTable)
{
    // Rows probe limits, order and number bases. A --dtmf value of 95 falls back to 101 while 96
    // is kept, and --rereg-inval needs at least 1 or becomes 10. -u and --u1 share dial[0], so the
    // later one wins. The -r and --tos values follow C prefixes: 010 is octal 8, 0x10 is 16, and
    // 0xb8 is 11 * 16 + 8 = 184.
    const option_case cases[] = {
        {{"--dtmf", "95"}, [](auto &) { EXPECT_EQ(gi_dtmf_pt, 101); }},
        {{"--dtmf", "96"}, [](auto &) { EXPECT_EQ(gi_dtmf_pt, 96); }},
        {{"--dtmf", "-1"}, [](auto &) { EXPECT_EQ(gi_dtmf_pt, 101); }},
        {{"--rereg-inval", "0"}, [](auto &) { EXPECT_EQ(gi_register_retry_interval, 10); }},
        {{"--rereg-inval", "-3"}, [](auto &) { EXPECT_EQ(gi_register_retry_interval, 10); }},
        {{"--rereg-inval", "1"}, [](auto &) { EXPECT_EQ(gi_register_retry_interval, 1); }},
        {{"--mode", "6"}, [](auto &) { EXPECT_EQ(gi_omode, 6); }},
        {{"--mode", "3"}, [](auto &) { EXPECT_EQ(gi_omode, 3); }},
        {{"-u", "100", "--u1", "101"}, [](auto &c) { EXPECT_STREQ(c.dial[0], "101"); }},
        {{"--u1", "101", "-u", "100"}, [](auto &c) { EXPECT_STREQ(c.dial[0], "100"); }},
        {{"--u3", "300"},
         [](auto &c) {
             // The digit in the option name is one-based, so --u3 lands in dial[2]. The
             // neighbouring slots must stay null, which is how a line without a number is told
             // apart.
             EXPECT_STREQ(c.dial[2], "300");
             EXPECT_EQ(c.dial[0], nullptr);
             EXPECT_EQ(c.dial[1], nullptr);
             EXPECT_EQ(c.dial[3], nullptr);
         }},
        {{},
         [](auto &c) {
             // Defaults with no options given. The per-account texts are empty strings and can be
             // compared without a null test, while server and agent are null until their option
             // appears.
             for (int i = 0; i < CMD_ACCOUNTS; i++) {
                 EXPECT_STREQ(c.display[i], "");
                 EXPECT_STREQ(c.login[i], "");
                 EXPECT_STREQ(c.passwd[i], "");
             }
             EXPECT_EQ(c.server, nullptr);
             EXPECT_EQ(c.agent, nullptr);
             EXPECT_EQ(c.relay_port, 0);
             EXPECT_EQ(gi_dtmf_pt, 101);
             EXPECT_EQ(gi_is_waiting, 1);
             EXPECT_EQ(gi_auth_mode, 1);
             EXPECT_EQ(gi_et263_crypt_l, 40);
             EXPECT_STREQ(gs_rc4_key, "");
         }},
        {{"--agent", ""},
         [](auto &c) {
             // An empty agent is stored as a non-null empty string and leaves the flag at 0, so it
             // differs both from an absent option (null) and from a real name (flag 1).
             EXPECT_STREQ(c.agent, "");
             EXPECT_EQ(gi_user_agent, 0);
         }},
        {{"--agent", "Box"},
         [](auto &c) {
             EXPECT_STREQ(c.agent, "Box");
             EXPECT_EQ(gi_user_agent, 1);
         }},
        {{"--pmode", "1"},
         [](auto &) {
             // Mode 1 also switches on gi_reg_send_star; the next row shows that mode 2 leaves it
             // at 0.
             EXPECT_EQ(gi_pmode, 1);
             EXPECT_EQ(gi_reg_send_star, 1);
         }},
        {{"--pmode", "2"}, [](auto &) { EXPECT_EQ(gi_reg_send_star, 0); }},
        {{"--gateway"},
         [](auto &) {
             // One switch sets two globals: --gateway also turns on gi_p2p.
             EXPECT_EQ(gi_gateway, 1);
             EXPECT_EQ(gi_p2p, 1);
         }},
        {{"--oldui", "--newui"}, [](auto &) { EXPECT_EQ(gi_old_ui, 2); }},
        {{"--envcfg", "--syscfg"}, [](auto &) { EXPECT_EQ(gi_syscfg_type, 2); }},
        {{"-r", "0x10"}, [](auto &) { EXPECT_EQ(gi_disable_route_field, 16); }},
        {{"-r", "010"}, [](auto &) { EXPECT_EQ(gi_disable_route_field, 8); }},
        {{"--tos", "0xb8"}, [](auto &) { EXPECT_EQ(gi_tos, 184); }},
        {{"--nowait", "--spam", "--pkey", "--noalive", "--t38", "--no-ui"},
         [](auto &) {
             // None of these switches takes an argument, so each must leave the next word to be
             // read as an option. --nowait works downwards, clearing a flag whose default is 1.
             EXPECT_EQ(gi_is_waiting, 0);
             EXPECT_EQ(gi_spam_filter, 1);
             EXPECT_EQ(gi_pound_key_as_digit, 1);
             EXPECT_EQ(gi_no_keepalive, 1);
             EXPECT_EQ(gi_t38, 1);
             EXPECT_EQ(gi_no_ui, 1);
         }},
        {{"--relay-server", "a,b:7000", "--relay-port", "1080", "--relay-user", "u",
          "--relay-encrypt"},
         [](auto &c) {
             // The server list stays one string, comma and port included; splitting it is not the
             // parser's job. The relay port is converted to a number here.
             EXPECT_STREQ(c.relay_server, "a,b:7000");
             EXPECT_EQ(c.relay_port, 1080);
             EXPECT_STREQ(c.relay_user, "u");
             EXPECT_EQ(c.relay_encrypt, 1);
         }},
        {{"-s", "10.0.0.1:5070", "-x", "stun", "-n", "Ann", "-l", "ann", "-f", "555", "-t", "3",
          "-e", "120", "--domain", "d", "--proxy", "p", "--ui", "/tmp/u%d", "--mg", "/tmp/m%d",
          "--lport", "5070", "--portfwd", "1.2.3.4", "--obdproxy", "o", "--mwi", "1",
          "--subscribe-expiry", "60"},
         [](auto &c) {
             // These options are stored as text even when they look numeric, such as the expiry
             // "120" or the local port "5070". The %d in the two paths must come through
             // unexpanded.
             EXPECT_STREQ(c.server, "10.0.0.1:5070");
             EXPECT_STREQ(c.stun, "stun");
             EXPECT_STREQ(c.display[0], "Ann");
             EXPECT_STREQ(c.login[0], "ann");
             EXPECT_STREQ(c.fw_num, "555");
             EXPECT_STREQ(c.fw_type, "3");
             EXPECT_STREQ(c.expire, "120");
             EXPECT_STREQ(c.domain, "d");
             EXPECT_STREQ(c.proxy, "p");
             EXPECT_STREQ(c.ui, "/tmp/u%d");
             EXPECT_STREQ(c.mg, "/tmp/m%d");
             EXPECT_STREQ(c.lport, "5070");
             EXPECT_STREQ(c.portfwd, "1.2.3.4");
             EXPECT_STREQ(c.obdproxy, "o");
             EXPECT_STREQ(c.mwi, "1");
             EXPECT_STREQ(c.sub_expire, "60");
         }},
        {{"--l4", "d", "--n2", "B", "--p3", "c"},
         [](auto &c) {
             // The same one-based digits apply to the other account options: 4, 2 and 3 become
             // indexes 3, 1 and 2.
             EXPECT_STREQ(c.login[3], "d");
             EXPECT_STREQ(c.display[1], "B");
             EXPECT_STREQ(c.passwd[2], "c");
         }},
        {{"--et263-crypt-type", "2", "--et263-crypt-dep", "64", "--auto-idle", "3000",
          "--music-on-hold", "0", "--dial-on-hold", "0", "--df-line", "2"},
         [](auto &) {
             // The 64 replaces the default of 40 that the empty row checks.
             EXPECT_EQ(gi_et263_crypt_t, 2);
             EXPECT_EQ(gi_et263_crypt_l, 64);
             EXPECT_EQ(gi_auto_idle, 3000);
             EXPECT_EQ(gi_lc_music_on_hold, 0);
             EXPECT_EQ(gi_dial_on_hold, 0);
             EXPECT_EQ(gi_default_line, 2);
         }},
        // unknown options, a missing argument and no-effect options are ignored
        {{"--frobnicate", "--retrieve-disable", "--dnssrv-enable", "-z", "--dtmf"},
         [](auto &) { EXPECT_EQ(gi_dtmf_pt, 101); }},
    };
    for (const auto &c : cases) {
        // Options from the previous row would otherwise linger in the globals and hide a missing
        // assignment.
        globals_reset();
        // The args object lives until the end of the iteration, so the check may read record
        // fields even if they point into argv.
        args a(c.argv);
        ASSERT_EQ(parse(a), 0);
        // The label is built from the row's own strings, because the parser may have overwritten
        // those in the args object.
        std::string all;
        for (auto &s : c.argv)
            all += s + " ";
        // The expectations sit inside lambdas, so without this trace a failure would not say which
        // options were being parsed.
        SCOPED_TRACE(all);
        c.check(cfg);
    }
}

TEST_F(CmdlineTest, SecretsAreCopiedAndWipedFromArgv)
{
    // Covers a short option with a separate argument, a long one joined by an equals sign, and
    // long ones with separate arguments. The login is the control that must stay visible.
    args a({"-p", "secret0", "--p2=secret1", "--relay-passwd", "relaypw", "--rc4-key", "k3y",
            "-l", "user"});
    ASSERT_EQ(parse(a), 0);
    // These comparisons run after argv has been wiped, so they hold only if the values were copied
    // out first.
    EXPECT_STREQ(cfg.passwd[0], "secret0");
    EXPECT_STREQ(cfg.passwd[1], "secret1");
    EXPECT_STREQ(cfg.relay_passwd, "relaypw");
    EXPECT_STREQ(gs_rc4_key, "k3y");
    EXPECT_STREQ(cfg.login[0], "user");
    std::string joined;
    // The whole command line is searched instead of fixed positions, so the test does not depend
    // on the parser keeping the order of argv.
    for (int i = 0; i < a.argc(); i++)
        joined += std::string(a.argv[i]) + " ";
    for (const char *secret : {"secret0", "secret1", "relaypw", "k3y"})
        EXPECT_EQ(joined.find(secret), std::string::npos) << joined;
    // The wipe keeps the option name, the equals sign and the length: the seven characters of
    // secret1 become seven x's.
    EXPECT_NE(joined.find("--p2=xxxxxxx"), std::string::npos) << joined;
    EXPECT_NE(joined.find("user"), std::string::npos);
}

TEST_F(CmdlineTest, ParseTwiceStartsFromAClearRecord)
{
    args a({"-s", "srv", "-p", "pw"});
    ASSERT_EQ(parse(a), 0);
    // The second command line shares no option with the first, so anything left from it shows up
    // below. Finding dial[0] set also proves that the second scan started at the beginning of its
    // own argv.
    args b({"--u1", "1"});
    ASSERT_EQ(parse(b), 0);
    EXPECT_EQ(cfg.server, nullptr);
    EXPECT_STREQ(cfg.passwd[0], "");
    EXPECT_STREQ(cfg.dial[0], "1");
}

TEST_F(CmdlineTest, HelpListsEveryLongOption)
{
    // The count is pinned, so adding or removing an option means updating it here and in the
    // end-of-table check below.
    ASSERT_EQ(cmd_long_option_count(), 83);
    testing::internal::CaptureStdout();
    args a({"--help"});
    // Help returns CMD_EXIT to the caller instead of ending the process, which lets the test
    // collect the captured output.
    EXPECT_EQ(parse(a), CMD_EXIT);
    std::string out = testing::internal::GetCapturedStdout();
    for (int i = 0; i < cmd_long_option_count(); i++) {
        std::string name = std::string("--") + cmd_long_option_name(i);
        // whole word: followed by a blank or the end of the line
        EXPECT_TRUE(out.find(name + " ") != std::string::npos ||
                    out.find(name + "\n") != std::string::npos)
            << name;
    }
    EXPECT_EQ(cmd_long_option_name(83), nullptr);
    testing::internal::CaptureStdout();
    args v({"--version"});
    EXPECT_EQ(parse(v), CMD_EXIT);
    // rfind with position 0 can match only at the start, so this is a prefix test.
    EXPECT_EQ(testing::internal::GetCapturedStdout().rfind("sipagent ", 0), 0u);
}

TEST_F(CmdlineTest, GetcfgFollowsTheSource)
{
    // Clearing first ensures that ABSENT_KEY is really missing from the store.
    test_store_clear();
    ASSERT_EQ(setsyscfg("SIP_GROUP_NUM", "store"), 0);
    // The key now has a different value in each source, so the result shows which one was read:
    // source 0 reads neither, 1 the environment, 2 the store.
    setenv("SIP_GROUP_NUM", "env", 1);
    gi_syscfg_type = 0;
    EXPECT_EQ(getcfg("SIP_GROUP_NUM"), nullptr);
    gi_syscfg_type = 1;
    EXPECT_STREQ(getcfg("SIP_GROUP_NUM"), "env");
    gi_syscfg_type = 2;
    EXPECT_STREQ(getcfg("SIP_GROUP_NUM"), "store");
    EXPECT_EQ(getcfg("ABSENT_KEY"), nullptr);
    // The environment belongs to the whole process, so the variable would otherwise leak into
    // later tests.
    unsetenv("SIP_GROUP_NUM");
}

} // namespace
