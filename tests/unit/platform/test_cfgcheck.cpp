// Rules of setting values shared by the programs and the owner's page.
#include "cfgcheck.h"

#include <gtest/gtest.h>

namespace {

TEST(CfgCheck, PhoneNumbers)
{
    for (const char *ok : {"1", "5550100", "+491701234567", "12345678901234567890"})
        EXPECT_TRUE(cfg_phone_number_valid(ok)) << ok;
    for (const char *bad : {"", "+", "++1", "555 0100", "555-0100", "123456789012345678901", "5;ATH", "\"5\""})
        EXPECT_FALSE(cfg_phone_number_valid(bad)) << bad;
    EXPECT_FALSE(cfg_phone_number_valid(nullptr));
}

TEST(CfgCheck, NumbersToDial)
{
    for (const char *ok : {"1", "*31#5550100", "+491701234567", "#", "12345678901234567890123456789012"})
        EXPECT_TRUE(cfg_dial_number_valid(ok)) << ok;
    for (const char *bad : {"", "+", "1+2", "555;ATH", "555\r", "123456789012345678901234567890123", "55 5"})
        EXPECT_FALSE(cfg_dial_number_valid(bad)) << bad;
    EXPECT_FALSE(cfg_dial_number_valid(nullptr));
}

TEST(CfgCheck, Integers)
{
    EXPECT_TRUE(cfg_int_valid("0", 0, 1));
    EXPECT_TRUE(cfg_int_valid("-5", -5, 5));
    EXPECT_TRUE(cfg_int_valid("65535", 1, 65535));
    for (const char *bad : {"", "-", "65536", "1x", " 1", "1 ", "+1", "0x10", "99999999999999999999"})
        EXPECT_FALSE(cfg_int_valid(bad, 0, 65535)) << bad;
}

TEST(CfgCheck, HexAndPermutations)
{
    uint8_t b[2];
    EXPECT_EQ(cfg_hex_decode("0aFf", b, 2), 0);
    EXPECT_EQ(b[0], 0x0a);
    EXPECT_EQ(b[1], 0xff);
    EXPECT_EQ(cfg_hex_decode("0aF", b, 2), -1);
    EXPECT_EQ(cfg_hex_decode("0aFf0", b, 2), -1);
    EXPECT_EQ(cfg_hex_decode("0g00", b, 2), -2);
    EXPECT_EQ(cfg_hex_decode(nullptr, b, 2), -1);
    const uint8_t perm[] = {2, 0, 1}, twice[] = {0, 0, 1}, high[] = {0, 1, 3};
    EXPECT_TRUE(cfg_bytes_permutation(perm, 3));
    EXPECT_FALSE(cfg_bytes_permutation(twice, 3));
    EXPECT_FALSE(cfg_bytes_permutation(high, 3));
}

TEST(CfgCheck, Subnets)
{
    std::vector<cfg_subnet> r;
    ASSERT_EQ(cfg_parse_subnets("10.1.2.3/8, 192.168.1.7 0.0.0.0/0", r), 0);
    ASSERT_EQ(r.size(), 3u);
    EXPECT_EQ(r[0].net, 0x0a000000u);
    EXPECT_EQ(r[0].mask, 0xff000000u);
    EXPECT_EQ(r[1].mask, 0xffffffffu);
    EXPECT_EQ(r[2].mask, 0u);
    EXPECT_EQ(cfg_parse_subnets("", r), 0);
    EXPECT_TRUE(r.empty());
    for (const char *bad : {"10.0.0.0/33", "10.0.0.0/", "10.0.0.0/x", "host", "10.0.0.256"})
        EXPECT_EQ(cfg_parse_subnets(bad, r), -1) << bad;
}

TEST(CfgCheck, ListsHostsAndDialPlans)
{
    EXPECT_EQ(cfg_split_list(" a, b;c\td\n"), (std::vector<std::string>{"a", "b", "c", "d"}));
    EXPECT_TRUE(cfg_split_list(nullptr).empty());
    for (const char *ok : {"host", "a.b-c.example", "10.0.0.1:5060", "h:1"})
        EXPECT_TRUE(cfg_host_port_valid(ok)) << ok;
    for (const char *bad : {"", ":5060", "host:", "host:0", "host:65536", "-host", "ho st", "h@st", "h:-1"})
        EXPECT_FALSE(cfg_host_port_valid(bad)) << bad;
    for (const char *ok : {"8xx:+9|", "123|5xx", "[2-4]xx.T", "*xx:star_cmd", "9.:-9", "x...:x..."})
        EXPECT_TRUE(cfg_dial_plan_valid(ok)) << ok;
    for (const char *bad : {"", "|", "1||2", "[12", "[]1", "1a", "1 2", "9:a b", "[1a]"})
        EXPECT_FALSE(cfg_dial_plan_valid(bad)) << bad;
}

} // namespace
