// Start-up settings from the store: the key table, ranges and fallbacks.
#include "runtime/config.h"
#include "runtime/globals.h"
#include "runtime_root.h"

#include <gtest/gtest.h>

#include <map>
#include <string>

namespace {

// Every test here begins with an empty store and default globals. The store is not cleared
// afterwards, so a test elsewhere that needs it empty must clear it itself.
class ConfigTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        test_store_clear();
        globals_reset();
    }
    void TearDown() override { globals_reset(); }
    // Reads the store with only these keys set.
    void load(const std::map<std::string, std::string> &keys)
    {
        // Clearing both store and globals lets load be called repeatedly within one test without
        // keys or results carrying over from the previous call.
        test_store_clear();
        globals_reset();
        // A failed ASSERT returns from load alone: the settings are then not read, and the calling
        // test carries on with the default globals.
        for (auto &[k, v] : keys)
            ASSERT_EQ(setsyscfg(k.c_str(), v.c_str()), 0);
        set_osip_default_value();
    }
};

// One key, its stored text and the global it should end up in. The pointer is read after the load,
// and want is in the global's own unit: milliseconds for the timers, unscaled for the keepalive
// interval.
struct key_case {
    const char *key;
    const char *value; // null: absent
    int32_t *global;
    int32_t want;
};

TEST_F(ConfigTest, KeyTable)
{
    // Each range is tested on both sides of its limits. Absent and out of range can give different
    // results: INVITE_TS_EXP is 32000 when absent but 180000 when rejected, and UNANSWER_EXP is
    // the reverse. The huge values guard against narrowing: 4294967301 is 2^32 + 5 and would pass
    // as 5 if cut to 32 bits. 2147483 is the largest count of seconds whose milliseconds,
    // 2147483000, still fit an int32_t.
    const key_case cases[] = {
        {"RETRANSMIT_T1", "199", &retransmit_t1, 500},
        {"RETRANSMIT_T1", "200", &retransmit_t1, 200},
        {"RETRANSMIT_T1", "2000", &retransmit_t1, 2000},
        {"RETRANSMIT_T1", "2001", &retransmit_t1, 500},
        {"RETRANSMIT_T1", nullptr, &retransmit_t1, 500},
        {"RETRANSMIT_T1", "", &retransmit_t1, 500},
        {"RETRANSMIT_T1", "0x12c", &retransmit_t1, 300}, // base 0
        {"RETRANSMIT_T1", "0400", &retransmit_t1, 256},  // octal
        {"RETRANSMIT_T1", "-300", &retransmit_t1, 500},
        {"RETRANSMIT_T1", "abc", &retransmit_t1, 500},
        {"RETRANSMIT_T2", "1999", &retransmit_t2, 4000},
        {"RETRANSMIT_T2", "8000", &retransmit_t2, 8000},
        {"RETRANSMIT_T2", "8001", &retransmit_t2, 4000},
        {"NON_INVITE_TS_EXP", "1", &non_invite_ts_exp, 32000},
        {"NON_INVITE_TS_EXP", "2", &non_invite_ts_exp, 2000},
        {"NON_INVITE_TS_EXP", "180", &non_invite_ts_exp, 180000},
        {"NON_INVITE_TS_EXP", "181", &non_invite_ts_exp, 32000},
        {"INVITE_TS_EXP", nullptr, &invite_ts_exp, 32000},
        {"INVITE_TS_EXP", "4", &invite_ts_exp, 180000},
        {"INVITE_TS_EXP", "5", &invite_ts_exp, 5000},
        {"INVITE_TS_EXP", "360", &invite_ts_exp, 360000},
        {"INVITE_TS_EXP", "361", &invite_ts_exp, 180000},
        // 4294973 s is 5704 ms modulo 2^32: must not pass the range test
        {"INVITE_TS_EXP", "4294973", &invite_ts_exp, 180000},
        {"INVITE_TS_EXP", "4294967301", &invite_ts_exp, 180000},
        {"INVITE_TS_EXP", "99999999999999999999999", &invite_ts_exp, 180000},
        {"UNANSWER_EXP", nullptr, &unanswer_exp, 180000},
        {"UNANSWER_EXP", "31", &unanswer_exp, 32000},
        {"UNANSWER_EXP", "32", &unanswer_exp, 32000},
        {"UNANSWER_EXP", "600", &unanswer_exp, 600000},
        {"UNANSWER_EXP", "601", &unanswer_exp, 32000},
        {"UNANSWER_FW_EXP", "4", &unanswer_fw_exp, 30000},
        {"UNANSWER_FW_EXP", "5", &unanswer_fw_exp, 5000},
        {"UNANSWER_FW_EXP", "600", &unanswer_fw_exp, 600000},
        {"CALLEE_UNANSWER_EXP", nullptr, &gi_caller_drop_call_exp, 0},
        {"CALLEE_UNANSWER_EXP", "15", &gi_caller_drop_call_exp, 0},
        {"CALLEE_UNANSWER_EXP", "16", &gi_caller_drop_call_exp, 16000},
        {"CALLEE_UNANSWER_EXP", "2147483", &gi_caller_drop_call_exp, 2147483000},
        {"CALLEE_UNANSWER_EXP", "2147484", &gi_caller_drop_call_exp, 0}, // ms would overflow
        {"CALLEE_UNANSWER_EXP", "4294968", &gi_caller_drop_call_exp, 0},
        {"SIP_KEEPALIVE_INTERVAL", nullptr, &keepalive_exp, 10},
        {"SIP_KEEPALIVE_INTERVAL", "0", &keepalive_exp, 10},
        {"SIP_KEEPALIVE_INTERVAL", "-1", &keepalive_exp, 10},
        {"SIP_KEEPALIVE_INTERVAL", "1", &keepalive_exp, 1},
        {"SIP_KEEPALIVE_INTERVAL", "600", &keepalive_exp, 600},
        {"SIP_KEEPALIVE_INTERVAL", "601", &keepalive_exp, 10},
        {"SIP_KEEPALIVE_INTERVAL", "9999999999999", &keepalive_exp, 10},
    };
    for (const auto &c : cases) {
        std::map<std::string, std::string> keys;
        // A null value leaves the map empty, so the key is absent from the store; an empty string
        // is stored as a key with no text.
        if (c.value)
            keys[c.key] = c.value;
        load(keys);
        EXPECT_EQ(*c.global, c.want) << c.key << "=" << (c.value ? c.value : "(absent)");
    }
}

TEST_F(ConfigTest, LogShowsAbsentTransactionKeysAsMinusOne)
{
    // The capture must start before the load, since the line is written while the settings are
    // read.
    testing::internal::CaptureStderr();
    // Sets one valid key and one out of range. The rejected T2 is logged as its fallback 4000,
    // while the absent T1 shows -1 although its global becomes 500. The absent unanswer_exp is
    // logged with its effective value.
    load({{"INVITE_TS_EXP", "5"}, {"RETRANSMIT_T2", "1"}});
    std::string err = testing::internal::GetCapturedStderr();
    EXPECT_NE(err.find("t1=-1 t2=4000 iv_ts=5000 non_iv_ts=-1 unanswer_exp=180000"),
              std::string::npos)
        << err;
}

TEST_F(ConfigTest, ValuesComeFromTheStoreWhateverTheSource)
{
    // load is not used here, because its globals_reset would run after this assignment.
    gi_syscfg_type = 1; // environment: the timer keys still come from the store
    setenv("RETRANSMIT_T1", "300", 1);
    // 300, 700 and the default 500 are all within the accepted range, so the result identifies
    // where the value came from.
    ASSERT_EQ(setsyscfg("RETRANSMIT_T1", "700"), 0);
    set_osip_default_value();
    unsetenv("RETRANSMIT_T1");
    EXPECT_EQ(retransmit_t1, 700);
}

TEST(TimerKeyRead, UnitsAndFallbacks)
{
    // The numbers are the multiplier, lower limit, upper limit and fallback. The limits apply to
    // the text's own unit, before scaling, and the fallback is returned unscaled.
    const timer_key secs{"K", 1000, 2, 10, 42};
    // An upper limit of 0 means there is none, so 1000000 is accepted and gives 1000000000.
    const timer_key open_ended{"K", 1000, 16, 0, 0};
    // Null and empty text both give -1 instead of the fallback 42, so a caller can tell a key that
    // was not set from one that was rejected.
    EXPECT_EQ(timer_key_read(secs, nullptr), -1);
    EXPECT_EQ(timer_key_read(secs, ""), -1);
    EXPECT_EQ(timer_key_read(secs, "2"), 2000);
    EXPECT_EQ(timer_key_read(secs, "11"), 42);
    EXPECT_EQ(timer_key_read(open_ended, "1000000"), 1000000000);
}

} // namespace
