// mg's counters for the agent's status answer, taken from mg's "stats"
// answer by the channel's local RTP port.
#include "runtime/status_sip_rtp.h"

#include <gtest/gtest.h>

#include <string>

namespace {

// What mg answers (one connection with an attribute object, two channels).
const std::string MG_STATS =
    R"({"ev":"stats","cpu_us":1200,"conns":[{"ev":"x","id":1,"line":0,"tcp":false,"requests":5,)"
    R"("chans":1,"attrs":{"k":"v"}}],"chans":[{"ev":"chan","line":0,"conn":1,"chan":1,"serial":3,)"
    R"("local":"127.0.0.1:40002","remote":"127.0.0.1:6000","enable":1,"mode":3,"sending":true,)"
    R"("codec":"PCMU","pt":0,"ptime":20,"te_pt":101,"tx":250,"tx_te":0,"tx_err":0,"late":2,)"
    R"("rx":249,"rx_audio":249,"rx_te":0,"rx_bad":1,"rx_other":0,"rx_t38":0,"rx_rtcp":0},)"
    R"({"ev":"chan","line":1,"conn":2,"chan":1,"serial":4,"local":"127.0.0.1:40010","remote":null,)"
    R"("tx":0,"tx_te":0,"late":0,"rx":7,"rx_bad":0}],"faults":[],"source":"tone"})";

TEST(StatusSipRtp, CountersByLocalPort)
{
    status_sip_rtp_parse(MG_STATS, 1000);
    sip_rtp_counters c;
    ASSERT_TRUE(status_sip_rtp_of(40002, &c));
    EXPECT_EQ(c.tx, 250);
    EXPECT_EQ(c.rx, 249);
    EXPECT_EQ(c.rx_bad, 1);
    EXPECT_EQ(c.late, 2);
    EXPECT_EQ(c.updated, 1000);
    ASSERT_TRUE(status_sip_rtp_of(40010, &c));
    EXPECT_EQ(c.rx, 7);
    EXPECT_FALSE(status_sip_rtp_of(6000, &c)); // a remote port is no channel's
    // A later answer replaces them all; one that is no stats answer is ignored.
    status_sip_rtp_parse(R"({"chans":[]})", 1001);
    EXPECT_FALSE(status_sip_rtp_of(40002, &c));
    status_sip_rtp_parse(MG_STATS, 1002);
    status_sip_rtp_parse("error: unknown command", 1003);
    ASSERT_TRUE(status_sip_rtp_of(40002, &c));
    EXPECT_EQ(c.updated, 1002);
}

TEST(StatusSipRtp, DamagedAnswersNeverReadPastTheirEnd)
{
    const std::string cut[] = {
        R"({"chans":[{"local":"127.0.0.1:)", R"({"chans":[{"local":"1.2.3.4:40002","tx":)",
        R"({"chans":[{"local":"x:99999","tx":1}])", R"({"chans":[{"local":":","tx":-5}])",
        R"({"chans":[)",
    };
    for (const auto &t : cut) {
        status_sip_rtp_parse(t, 5);
        sip_rtp_counters c;
        EXPECT_FALSE(status_sip_rtp_of(99999, &c)) << t;
    }
}

} // namespace
