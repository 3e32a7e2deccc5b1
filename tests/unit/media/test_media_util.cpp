// The media layer's number parser up to the largest value an unsigned long
// holds, on 32- and 64-bit targets alike.
#include "media/media_util.h"

#include <gtest/gtest.h>

#include <climits>
#include <string>

TEST(MediaUtil, ParseUintStopsAtItsLimitWithoutWrapping)
{
    const std::string top = std::to_string(ULONG_MAX);
    unsigned long v = 7;
    EXPECT_TRUE(media_parse_uint(top.c_str(), ULONG_MAX, &v));
    EXPECT_EQ(v, ULONG_MAX);
    // One digit more wraps an unchecked v * 10 + d back below the limit.
    for (const std::string &text : {top + "0", top + "9", std::string("99999999999999999999999")}) {
        v = 7;
        EXPECT_FALSE(media_parse_uint(text.c_str(), ULONG_MAX, &v)) << text;
        EXPECT_EQ(v, 7UL);
    }
    EXPECT_TRUE(media_parse_uint("4294967295", 0xffffffffUL, &v));
    EXPECT_EQ(v, 0xffffffffUL);
    EXPECT_FALSE(media_parse_uint("42949672950", 0xffffffffUL, &v));
    EXPECT_FALSE(media_parse_uint("65536", 65535, &v));
    EXPECT_TRUE(media_parse_uint("0", 0, &v));
    EXPECT_FALSE(media_parse_uint("1", 0, &v));
}
