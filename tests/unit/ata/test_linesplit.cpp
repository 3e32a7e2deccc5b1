// Line assembly across reads: split lines, over-long lines dropped whole.
#include "core/linesplit.h"

#include "appfw.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

using Lines = std::vector<std::string>;

void collect(void *ctx, char *line) { static_cast<Lines *>(ctx)->push_back(line); }

Lines datagram(const std::string &text)
{
    Lines out;
    linesplit_datagram(text.data(), text.size(), collect, &out);
    return out;
}

TEST(Linesplit, DatagramsCutIntoLines)
{
    appfw_set_log_level(0);
    const std::string l255(255, 'a'), l256(256, 'b');
    struct Case {
        std::string in;
        Lines out;
    };
    const std::vector<Case> cases = {
        {"ss\nwt\n", {"ss", "wt"}},                 // two commands in one write
        {"ss\nwt", {"ss", "wt"}},                   // last line without newline
        {"idle", {"idle"}},
        {"\n\nss\n\n", {"ss"}},                     // empty lines carry nothing
        {l255 + "\nss", {l255, "ss"}},              // the longest line that fits
        {l256 + "\nss", {"ss"}},                    // one more: the whole line goes
        {"x" + l256 + "SVRD\nss\n", {"ss"}},        // no tail of it runs
        {l256 + std::string(600, 'c'), {}},
        {std::string("ss\0wt\n", 6), {"ss"}},       // the text ends at a NUL
        {"", {}},
    };
    for (const Case &c : cases)
        EXPECT_EQ(datagram(c.in), c.out) << c.in.substr(0, 40);
}

TEST(Linesplit, ACutDatagramLosesItsUnfinishedLine)
{
    appfw_set_log_level(0);
    std::string text = "ss\nwt\nSVRD";
    Lines out;
    linesplit_datagram(text.data(), text.size(), collect, &out, true);
    EXPECT_EQ(out, (Lines{"ss", "wt"}));
    out.clear();
    linesplit_datagram("SVRD", 4, collect, &out, true);
    EXPECT_TRUE(out.empty());
}

TEST(Linesplit, StreamsCarryAnOverlongLineOverToTheNextRead)
{
    appfw_set_log_level(0);
    linesplit ls;
    linesplit_init(&ls);
    Lines out;
    std::string first = "PLUG\n" + std::string(1000, 'x');
    linesplit_feed(&ls, first.data(), first.size(), collect, &out);
    std::string second = "UNPLUG\nSTATE\n";
    linesplit_feed(&ls, second.data(), second.size(), collect, &out);
    EXPECT_EQ(out, (Lines{"PLUG", "STATE"}));
}

TEST(Linesplit, StreamsHandOnALastLineWithoutNewline)
{
    linesplit ls;
    linesplit_init(&ls);
    Lines out;
    linesplit_feed(&ls, "ST", 2, collect, &out);
    linesplit_feed(&ls, "ATE\n", 4, collect, &out);
    EXPECT_EQ(out, (Lines{"ST", "ATE"}));
}

} // namespace
