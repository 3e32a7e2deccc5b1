// Dial plans of the controller: the rules and digit map as tables of numbers
// and results.
#include "ata_env.h"
#include "channel/dialplan.h"
#include "channel/fxo.h"
#include "core/ipp_info.h"

#include <cstdlib>
#include <cstring>
#include <fstream>
#include <string>
#include <vector>

namespace {

class DialPlan : public AtaTest {
protected:
    void SetUp() override
    {
        AtaTest::SetUp();
        clear_digit_map();
        unlink(root_path("/tmp/digit_map").c_str());
        ch = static_cast<fxo_channel *>(calloc(1, sizeof(fxo_channel)));
    }
    void TearDown() override
    {
        free(ch->pdial_number);
        free(ch);
        clear_digit_map();
        AtaTest::TearDown();
    }
    // The results of the completeness check after each key of keys.
    std::vector<int> check(const char *keys, int voip)
    {
        std::vector<int> out;
        std::string typed;
        for (const char *k = keys; *k; ++k) {
            typed += *k;
            out.push_back(match_dial_rule(ch, typed.c_str(), voip));
        }
        return out;
    }
    static std::string plan_of(void (*get)(int, char *))
    {
        std::string buf(DIAL_PLAN_MAX, '\0');
        get(0, buf.data());
        return buf.c_str();
    }
    static void write_map(const std::string &text)
    {
        std::ofstream(root_path("/tmp/digit_map")) << text;
    }
    fxo_channel *ch = nullptr;
};

TEST_F(DialPlan, PatternTests)
{
    struct Case {
        const char *pattern, *digits;
        int prefix, full;
    };
    const Case cases[] = {
        {"013xxxxxxxx", "013", 1, 0},
        {"013xxxxxxxx", "01", 0, 0},
        {"013xxxxxxxx", "0131", 0, 0},
        {"013xxxxxxxx", "013123", 0, 0},
        {"013xxxxxxxx", "01312345678", 0, 1},
        {"[2-5]x", "3", 1, 0},
        {"[5-2]x", "3", 1, 0},  // a range in either order
        {"[25]x", "2", 0, 0},   // a set without "-" never is a literal head
        {"1[2-4]x", "135", 0, 1},
        {"1[4-2]x", "135", 0, 1},
        {"1[24]x", "135", 0, 0},
        {"1x.", "12", 0, 2},
        {"1x.", "1234", 0, 2},
        {"1xT", "12", 0, 2},
        {"1x.T", "123", 0, 2},
        {"12", "123", 1, 0},
        {"9.", "9", 0, 2},
        {"0T", "0", 0, 2},
        {"0T", "01", 0, 0},
    };
    for (const Case &c : cases) {
        EXPECT_EQ(dial_prefix_test(c.digits, c.pattern), c.prefix) << c.pattern << " / " << c.digits;
        EXPECT_EQ(dial_full_match(c.digits, c.pattern), c.full) << c.pattern << " / " << c.digits;
    }
}

TEST_F(DialPlan, CompletenessKeyByKey)
{
    struct Case {
        const char *pstn_plan; // "L1_P_DIGIT_MAP"
        const char *keys;
        std::vector<int> results;
    };
    const Case cases[] = {
        // The last rule with the same head decides the length.
        {"1xxx|1xx", "1234", {0, 0, 1, 1}},
        {"1xx|1xxx", "1234", {0, 0, 0, 1}},
        // Open-ended rules complete at once.
        {"9.", "95", {2, 2}},
        {"0T", "0", {2}},
        {"5xx|9.|", "9", {2}},
        // A rule without literal head completes as soon as it matches.
        {"x.|", "12", {2, 2}},
        // A literal rule equal to the digits: exact match, not complete.
        {"123|5xx", "123", {0, 0, 0}},
        {"", "123", {0, 0, 0}},
    };
    for (const Case &c : cases) {
        memset(ch, 0, sizeof *ch);
        setsyscfg("L1_P_DIGIT_MAP", c.pstn_plan);
        EXPECT_EQ(check(c.keys, 0), c.results) << c.pstn_plan;
    }
    memset(ch, 0, sizeof *ch);
    setsyscfg("L1_P_DIGIT_MAP", "123|5xx");
    check("123", 0);
    EXPECT_EQ(ch->exact_match, 1u);
}

TEST_F(DialPlan, VoipPlanStarCommandsAndPlainNumbers)
{
    EXPECT_EQ(plan_of(get_voip_dial_plan), "*xx:star_cmd|");
    EXPECT_EQ(check("*01", 1), (std::vector<int>{0, 0, 1}));
    // The rule found complete is the one the rewrite applies.
    EXPECT_STREQ(ch->replacement, "*xx:star_cmd");
    char digits[128] = "*01";
    EXPECT_EQ(dial_plan_matching(digits, plan_of(get_voip_dial_plan).c_str(), ch->replacement), 2);

    memset(ch, 0, sizeof *ch);
    EXPECT_EQ(check("123", 1), (std::vector<int>{0, 0, 0}));
    std::strcpy(digits, "123");
    EXPECT_EQ(dial_plan_matching(digits, plan_of(get_voip_dial_plan).c_str(), ch->replacement), 0);
    EXPECT_STREQ(digits, "123");

    setsyscfg("L1_V_DIGIT_MAP", "8xx:+9|");
    EXPECT_EQ(plan_of(get_voip_dial_plan), "*xx:star_cmd|8xx:+9|");
    memset(ch, 0, sizeof *ch);
    EXPECT_EQ(check("812", 1), (std::vector<int>{0, 0, 1}));
    std::strcpy(digits, "812");
    EXPECT_EQ(dial_plan_matching(digits, "", ch->replacement), 0);
    EXPECT_STREQ(digits, "9812");
}

TEST_F(DialPlan, Rewrites)
{
    struct Case {
        const char *plan, *replacement, *digits;
        int result;
        const char *after;
    };
    const Case cases[] = {
        {"5xx:-5", "", "512", 0, "12"},
        {":+00", "", "123", 0, "00123"},
        {"86x.:-86+0", "", "8612", 0, "012"},
        {"12:-1", "", "123", 0, "23"},              // literal pattern: a prefix of the digits
        {"[2-9]:+1", "", "234", 0, "1234"},         // a set pattern may end before the digits
        {"9.:", "", "95", 0, "95"},                 // "." is no literal character
        {"0T:-0", "", "0", 0, ""},
        {"7x:-8|7x:+9", "", "71", 0, "971"},        // a strip that does not fit: next rule
        {"1-1+5", "", "123", -1, "123"},            // after K and "-" the rest is S
        {"1-1", "", "123", 0, "123"},               // K kept: nothing stripped
        {"xx:star_cmd", "", "12", 2, "12"},
        {"xx:STAR_CMD|", "", "12", 2, "12"},
        {"0x.:x", "", "0123", 0, ""},               // erased
        {"5xx:-5|", "", "99", 0, "99"},             // the empty last rule accepts
        {"5xx:-5", "", "99", -1, "99"},
        {"", "", "99", -1, "99"},
        {"x.:+1", "5x:+2", "55", 0, "255"},         // the rule found complete wins
        {"800:-800|", "", "800555", 0, "555"},
    };
    for (const Case &c : cases) {
        char digits[128];
        std::snprintf(digits, sizeof digits, "%s", c.digits);
        EXPECT_EQ(dial_plan_matching(digits, c.plan, c.replacement), c.result) << c.plan << " / " << c.digits;
        EXPECT_STREQ(digits, c.after) << c.plan << " / " << c.digits;
    }
}

TEST_F(DialPlan, PstnPlanWithDefaultRules)
{
    setsyscfg("ENDPOINT_TYPE", "H323");
    setsyscfg("H323_CONFIG_MODE", "SINGLE_MODE");
    setsyscfg("H323_PHONE_NUM", "800");
    EXPECT_EQ(plan_of(get_pstn_dial_plan), "800:-800|");
    // An empty plan of the line does not put an empty rule in front of the
    // defaults (it would accept every number unchanged).
    setsyscfg("L1_P_DIGIT_MAP", "");
    EXPECT_EQ(plan_of(get_pstn_dial_plan), "800:-800|");
    std::string pdial = "PDIAL 800555";
    process_ipp_info(ch, pdial.data());
    ASSERT_NE(ch->pdial_number, nullptr);
    EXPECT_STREQ(ch->pdial_number, "555");

    setsyscfg("L1_P_DIGIT_MAP", "9.:-9");
    setsyscfg("H323_GW_PREFIX", "77");
    EXPECT_EQ(plan_of(get_pstn_dial_plan), "9.:-9|800:-800|77:-77|");

    setsyscfg("H323_CONFIG_MODE", "LINE_MODE");
    setsyscfg("H323_LINE1_NUMBER", "21");
    EXPECT_EQ(plan_of(get_pstn_dial_plan), "9.:-9|21:-21|");
    setsyscfg("H323_CONFIG_MODE", "GROUP_MODE");
    setsyscfg("H323_L1_IN_G3", "1");
    setsyscfg("H323_GROUP3_NUMBER", "33");
    setsyscfg("H323_GROUP3_GW_PREFIX", "4");
    setsyscfg("H323_GROUP2_NUMBER", "22"); // line 1 is not in group 2
    EXPECT_EQ(plan_of(get_pstn_dial_plan), "9.:-9|33:-33|4:-4|");
    setsyscfg("ENDPOINT_TYPE", "SIP");
    EXPECT_EQ(plan_of(get_pstn_dial_plan), "9.:-9");
}

TEST_F(DialPlan, DigitMapConversion)
{
    struct Case {
        const char *text, *converted;
    };
    const Case cases[] = {
        {"13,9", "013xxxxxxxxx:|"},
        {"010,8\n", "010xxxxxxxx:|"},
        {"  13 99,2\n", "013xx:|"},
        {"13,0x3", "013xxx:|"},
        {"5x.:|\n13,1", "5x.:|013x:|"},
        {"", ""},
    };
    for (const Case &c : cases)
        EXPECT_EQ(parse_dial_plan(c.text, std::strlen(c.text)), c.converted) << c.text;
}

TEST_F(DialPlan, LoadedMapJoinsThePlanWithASeparator)
{
    write_map("013,9\n");
    load_digit_map();
    EXPECT_STREQ(loaded_digit_map(), "013xxxxxxxxx:|");
    EXPECT_EQ(use_load_digit_map(), 0); // loaded, but not switched on
    setsyscfg("USE_LOADED_DIGIT_MAP", "1");
    ASSERT_EQ(use_load_digit_map(), 1);
    // The line's plan ends without "|": the map still is rules of its own.
    setsyscfg("L1_V_DIGIT_MAP", "9x");
    EXPECT_EQ(dial_plan_with_map("*xx:star_cmd|9x"), "*xx:star_cmd|9x|013xxxxxxxxx:|");
    EXPECT_EQ(check("95", 1), (std::vector<int>{0, 1}));
    memset(ch, 0, sizeof *ch);
    EXPECT_EQ(check("013123456789", 1).back(), 1);
}

TEST_F(DialPlan, DigitMapFileMustBeOurs)
{
    write_map("");
    load_digit_map();
    EXPECT_STREQ(loaded_digit_map(), "");
    setsyscfg("USE_LOADED_DIGIT_MAP", "1");
    EXPECT_EQ(use_load_digit_map(), 0); // nothing read: not loaded

    // A link is not followed (anyone may place one in /tmp).
    std::ofstream(root_path("/tmp/elsewhere")) << "13,9\n";
    unlink(root_path("/tmp/digit_map").c_str());
    ASSERT_EQ(symlink(root_path("/tmp/elsewhere").c_str(), root_path("/tmp/digit_map").c_str()), 0);
    load_digit_map();
    EXPECT_EQ(use_load_digit_map(), 0);
    unlink(root_path("/tmp/digit_map").c_str());

    if (geteuid() == 0) {
        write_map("13,9\n");
        ASSERT_EQ(chown(root_path("/tmp/digit_map").c_str(), 65534, 65534), 0);
        load_digit_map();
        EXPECT_EQ(use_load_digit_map(), 0) << "a file of another user was loaded";
    }
    write_map("13,9\n");
    if (geteuid() == 0) {
        ASSERT_EQ(chown(root_path("/tmp/digit_map").c_str(), 0, 0), 0);
    }
    load_digit_map();
    EXPECT_EQ(use_load_digit_map(), 1);
    unlink(root_path("/tmp/elsewhere").c_str());
}

} // namespace
