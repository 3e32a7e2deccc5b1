// zeqctl's tables: columns aligned by characters, control characters of any
// cell shown as \xNN (a name or an SMS text cannot drive the terminal), and
// the status of both programs or of the one that answered.
#include "zeqctl.h"

#include <gtest/gtest.h>

namespace {

using nlohmann::json;

TEST(Zeqctl, TableAlignsAndDisarmsCells)
{
    zeqctl_table t{{"A", "B"}, {}};
    t.add({"\xc3\xa9t\xc3\xa9", "x"});
    t.add({"\x1b[2Jevil\x07", "y"});
    EXPECT_EQ(t.render(), "A                B\n"
                          "\xc3\xa9t\xc3\xa9              x\n"
                          "\\x1b[2Jevil\\x07  y\n");
}

TEST(Zeqctl, CellFormats)
{
    EXPECT_EQ(zeqctl_cell(json()), "-");
    EXPECT_EQ(zeqctl_cell(json("s")), "s");
    EXPECT_EQ(zeqctl_cell(json(true)), "true");
    EXPECT_EQ(zeqctl_duration(json(65)), "1:05");
    EXPECT_EQ(zeqctl_duration(json(3725)), "1:02:05");
    EXPECT_EQ(zeqctl_duration(json()), "-");
    EXPECT_EQ(zeqctl_clock(json()), "-");
}

TEST(Zeqctl, StatusOfWhatAnswered)
{
    zeqctl_state st;
    st.sip = json::parse(R"({"lines":[{"line":0,"state":"CONNECTED","account":"100","server":"s:5060",
        "registration":"registered","expires_in":100}],
        "calls":[{"line":0,"direction":"in","from":"sipp","to":"100","name":"N","state":"connected",
        "start":0,"duration":61,"codec":"PCMU","rtp":{"tx":5,"rx":6}}]})");
    st.err_ata = "connection refused";
    std::string out = zeqctl_render_status(st);
    EXPECT_NE(out.find("ata: connection refused"), std::string::npos);
    EXPECT_NE(out.find("CONNECTED"), std::string::npos);
    EXPECT_NE(out.find("1:01"), std::string::npos);
    EXPECT_NE(out.find("5/6"), std::string::npos);
    EXPECT_EQ(out.find("GSM module"), std::string::npos);
    // Fields of the wrong type or missing are shown as "-", never thrown on.
    st.sip = json::parse(R"({"lines":[{"line":"x"}],"calls":[7]})");
    st.ata = json::parse(R"({"gsm":{"signal":17,"signal_dbm":-79},"sms":[{"direction":"in"}]})");
    out = zeqctl_render_status(st);
    EXPECT_NE(out.find("17 (-79 dBm)"), std::string::npos);
    EXPECT_NE(zeqctl_render_sms(st, true).find("in"), std::string::npos);
}

} // namespace
