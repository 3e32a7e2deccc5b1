// Configuration from the command-line record: one group, lines found by
// their socket files (or the single no-ui line), one account.
#include "graph.h"

#include "runtime/cmdline.h"

#include <memory>

using namespace phonecfg_test;

namespace {

class CmdConfig : public PhoneFixture {
protected:
    cmd_config cfg;
    std::vector<std::unique_ptr<socket_file>> files;

    void SetUp() override
    {
        PhoneFixture::SetUp();
        for (int k = 0; k < CMD_ACCOUNTS; ++k)
            cfg.display[k] = cfg.login[k] = cfg.passwd[k] = "";
        syscfg_unset("@eth0_ip");
    }
    // Socket files of lines 0 .. n-1 (media gateway and controller).
    void lines(int n, const char *mg = "/tmp/mg%d", const char *ui = "/tmp/.ippui%d")
    {
        for (int k = 0; k < n; ++k) {
            char p[64];
            snprintf(p, sizeof p, mg, k);
            files.push_back(std::make_unique<socket_file>(p));
            snprintf(p, sizeof p, ui, k);
            files.push_back(std::make_unique<socket_file>(p));
        }
    }
};

TEST_F(CmdConfig, DiscoversLinesAndBuildsOneAccount)
{
    lines(2);
    cfg.server = "10.1.1.1:5062";
    cfg.dial[0] = "100";
    cfg.login[0] = "u100";
    cfg.passwd[0] = "secret";
    cfg.display[0] = "Hundred";
    cfg.dial[2] = "300";
    cfg.fw_num = "999";
    cfg.fw_type = "1";
    cfg.expire = "600";
    cfg.sub_expire = "0";
    cfg.obdproxy = "ob.example";
    cfg.mwi = "1";
    cfg.agent = "box/1";
    gi_t38 = 1;
    ASSERT_EQ(phone_set_config(&ph, &cfg), 0);
    EXPECT_EQ(picture(&ph),
              "phone reg=10.1.1.1:5062 proxy=10.1.1.1:5062 domain=10.1.1.1\n"
              " group\n"
              "  line 1 mg=/tmp/mg0 ui=/tmp/.ippui0 cli=/tmp/.ippui_cli0 t38\n"
              "  line 2 mg=/tmp/mg1 ui=/tmp/.ippui1 cli=/tmp/.ippui_cli1 t38\n"
              "  alias 0 server=10.1.1.1:5062 proxy=10.1.1.1:5062 domain=10.1.1.1 "
              "obp=ob.example fw=1:999 exp=600\n"
              "   contact 0 100 login=u100 pw=secret name=Hundred\n"
              "   contact 2 300\n");
    EXPECT_EQ(ph.startup_server, "ob.example");
    EXPECT_EQ(ph.mwi, 1);
    EXPECT_EQ(ph.user_agent, "BOX/1");
    EXPECT_EQ(ph.local_port, 5060);
}

TEST_F(CmdConfig, DiscoveryStopsAtTheFirstMissingSocketAndAtEight)
{
    lines(10);
    files.erase(files.begin() + 6); // line 3's media gateway socket
    cfg.proxy = "p";
    cfg.dial[0] = "1";
    ASSERT_EQ(phone_set_config(&ph, &cfg), 0);
    auto *g = static_cast<group *>(klist_first(&ph.groups));
    EXPECT_EQ(g->lines.count, 3);
    EXPECT_EQ(ph.registrar, "p");

    phone_destroy(&ph);
    ASSERT_EQ(phone_init(&ph, &app_hdr), 0);
    files.clear();
    lines(10);
    ASSERT_EQ(phone_set_config(&ph, &cfg), 0);
    g = static_cast<group *>(klist_first(&ph.groups));
    EXPECT_EQ(g->lines.count, 8);
}

TEST_F(CmdConfig, PatternWithoutNumberGivesOneLine)
{
    files.push_back(std::make_unique<socket_file>("/tmp/ctl"));
    lines(2);
    cfg.server = "s";
    cfg.dial[0] = "1";
    cfg.ui = "/tmp/ctl";
    ASSERT_EQ(phone_set_config(&ph, &cfg), 0);
    EXPECT_EQ(picture(&ph), "phone reg=s proxy=s domain=s\n"
                            " group\n"
                            "  line 1 mg=/tmp/mg0 ui=/tmp/ctl cli=/tmp/.ippui_cli0\n"
                            "  alias 0 server=s proxy=s domain=s\n"
                            "   contact 0 1\n");
}

TEST_F(CmdConfig, NoUiLine)
{
    gi_no_ui = 1;
    cfg.server = "s";
    cfg.dial[0] = "1";
    cfg.mg = "127.0.0.1:7001";
    ASSERT_EQ(phone_set_config(&ph, &cfg), 0);
    EXPECT_EQ(picture(&ph), "phone reg=s proxy=s domain=s\n"
                            " group\n"
                            "  line 1 mg=127.0.0.1:7001 ui=/tmp/.ippui0 cli=/tmp/.ippui_cli0\n"
                            "  alias 0 server=s proxy=s domain=s\n"
                            "   contact 0 1\n");
}

struct failing_case {
    const char *name;
    const char *server;
    const char *dial;
    int no_ui;
    const char *mg;
};

TEST_F(CmdConfig, Failures)
{
    const failing_case cases[] = {
        {"no server", nullptr, "1", 1, "m"},
        {"no dial digits", "s", nullptr, 1, "m"},
        {"no-ui without media gateway", "s", "1", 1, nullptr},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        phone_destroy(&ph);
        ASSERT_EQ(phone_init(&ph, &app_hdr), 0);
        gi_no_ui = c.no_ui;
        cfg.server = c.server;
        cfg.dial[0] = c.dial;
        cfg.mg = c.mg;
        EXPECT_EQ(phone_set_config(&ph, &cfg), -1);
        EXPECT_EQ(ph.groups.count, 0);
    }
}

TEST_F(CmdConfig, EqualDialDigitsKeepTheFirst)
{
    lines(1);
    cfg.server = "s";
    cfg.dial[0] = "5";
    cfg.dial[1] = "5";
    cfg.dial[3] = "6";
    ASSERT_EQ(phone_set_config(&ph, &cfg), 0);
    auto *g = static_cast<group *>(klist_first(&ph.groups));
    auto *a = static_cast<alias *>(klist_first(&g->aliases));
    ASSERT_EQ(a->contacts.count, 2);
    EXPECT_NE(alias_get_contact_by_id(a, 0), nullptr);
    EXPECT_EQ(alias_get_contact_by_id(a, 1), nullptr);
    EXPECT_NE(alias_get_contact_by_id(a, 3), nullptr);
}

TEST_F(CmdConfig, PeerToPeerWithoutServerOrNumber)
{
    lines(1);
    gi_p2p = 1;
    setsyscfg("@eth0_ip", "192.0.2.9");
    ASSERT_EQ(phone_set_config(&ph, &cfg), 0);
    syscfg_unset("@eth0_ip");
    EXPECT_EQ(gi_p2p, 2);
    EXPECT_EQ(gi_no_keepalive, 1);
    EXPECT_EQ(picture(&ph), "phone reg=192.0.2.9 proxy=192.0.2.9 domain=192.0.2.9\n"
                            " group\n"
                            "  line 1 mg=/tmp/mg0 ui=/tmp/.ippui0 cli=/tmp/.ippui_cli0\n"
                            "  alias 0 server=192.0.2.9 proxy=192.0.2.9 domain=192.0.2.9\n"
                            "   contact 0 192.0.2.9 name=P2P\n");
}

TEST_F(CmdConfig, PortForwardAndLocalPort)
{
    lines(1);
    cfg.server = "s";
    cfg.dial[0] = "1";
    cfg.portfwd = "203.0.113.5";
    cfg.lport = "5072";
    cfg.stun = "stun.example:3478";
    cfg.domain = "dom.example";
    ASSERT_EQ(phone_set_config(&ph, &cfg), 0);
    EXPECT_EQ(ph.sip_addr, "203.0.113.5");
    EXPECT_EQ(ph.port_forward, 1);
    EXPECT_EQ(ph.local_port, 5072);
    EXPECT_EQ(ph.stun_server, "stun.example:3478");
    EXPECT_EQ(gi_is_stun, 1);
    EXPECT_EQ(ph.home_domain, "dom.example");
}

using CmdConfigDeath = CmdConfig;

TEST_F(CmdConfigDeath, NoLineEndsTheProcess)
{
    // Under qemu-user the test program cannot run itself again: fork only.
    GTEST_FLAG_SET(death_test_style, std::getenv("ZEQ_EMULATED") ? "fast" : "threadsafe");
    files.push_back(std::make_unique<socket_file>("/tmp/mg0"));
    cfg.server = "s";
    cfg.dial[0] = "1";
    EXPECT_EXIT(phone_set_config(&ph, &cfg), ::testing::ExitedWithCode(255), "no line");
}

} // namespace
