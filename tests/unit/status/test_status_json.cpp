// The status answers' JSON writer: every string comes out as valid JSON
// whatever bytes it holds, and members and elements are separated right.
#include "status_json.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <string>

namespace {

std::string json_text(std::string_view s)
{
    std::string out;
    status_json_quote(&out, s);
    return out;
}

struct quote_case {
    std::string in;
    std::string out;
};

TEST(StatusJson, QuotesEveryByteSafely)
{
    const quote_case cases[] = {
        {"", "\"\""},
        {"plain 123", "\"plain 123\""},
        {"say \"hi\"", "\"say \\\"hi\\\"\""},
        {"back\\slash", "\"back\\\\slash\""},
        {"a\nb\rc\td\be\ff", "\"a\\nb\\rc\\td\\be\\ff\""},
        {std::string("nul\0x", 5), "\"nul\\u0000x\""},
        {"\x1b[31mred\x7f", "\"\\u001b[31mred\\u007f\""},
        {"</script>", "\"</script>\""},
        {"caf\xc3\xa9 \xe2\x82\xac \xf0\x9f\x98\x80", "\"caf\xc3\xa9 \xe2\x82\xac \xf0\x9f\x98\x80\""},
        // Not UTF-8: a lone continuation byte, a cut sequence, an overlong
        // form, a surrogate, past U+10FFFF, bytes that never start one.
        {"a\x80z", "\"a\\ufffdz\""},
        {"\xe2\x82", "\"\\ufffd\\ufffd\""},
        {"\xc0\xaf", "\"\\ufffd\\ufffd\""},
        {"\xe0\x80\xaf", "\"\\ufffd\\ufffd\\ufffd\""},
        {"\xed\xa0\x80", "\"\\ufffd\\ufffd\\ufffd\""},
        {"\xf4\x90\x80\x80", "\"\\ufffd\\ufffd\\ufffd\\ufffd\""},
        {"\xff\xfe", "\"\\ufffd\\ufffd\""},
    };
    for (const auto &c : cases)
        EXPECT_EQ(json_text(c.in), c.out) << "input: " << c.in;
}

TEST(StatusJson, AnyBytesParseBackAsJson)
{
    // Every single byte and every pair of high bytes: the output parses and
    // valid UTF-8 comes back unchanged.
    for (int a = 0; a < 256; ++a) {
        for (int b = 0x80; b < 256; b += 7) {
            std::string in{static_cast<char>(a), static_cast<char>(b), 'x'};
            auto v = nlohmann::json::parse(json_text(in), nullptr, false);
            ASSERT_FALSE(v.is_discarded()) << a << " " << b;
            ASSERT_TRUE(v.is_string());
        }
    }
    std::string text = "Gr\xc3\xbc\xc3\x9f \"x\"\n\\";
    EXPECT_EQ(nlohmann::json::parse(json_text(text)).get<std::string>(), text);
}

TEST(StatusJson, BuildsNestedObjectsAndArrays)
{
    status_json j;
    j.begin_obj().str("s", "v").num("n", -5).boolean("t", true).null("z").num_or_null("u", -1);
    j.num_or_null("k", 7).str("c", static_cast<const char *>(nullptr));
    j.begin_arr("a").num(nullptr, 1).begin_obj().end_obj().begin_arr().end_arr().str(nullptr, "q").end_arr();
    j.begin_obj("o").begin_arr("e").end_arr().end_obj();
    j.end_obj();
    EXPECT_EQ(j.out, "{\"s\":\"v\",\"n\":-5,\"t\":true,\"z\":null,\"u\":null,\"k\":7,\"c\":\"\","
                     "\"a\":[1,{},[],\"q\"],\"o\":{\"e\":[]}}");
    EXPECT_FALSE(nlohmann::json::parse(j.out, nullptr, false).is_discarded());
}

TEST(StatusJson, KeysAreEscapedToo)
{
    status_json j;
    j.begin_obj().num("a\"b", 1).end_obj();
    EXPECT_EQ(j.out, "{\"a\\\"b\":1}");
}

} // namespace
