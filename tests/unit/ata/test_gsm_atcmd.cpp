// What may reach the GSM module, the order of its command queue, and the
// assembly of its lines across reads.
#include "gsm/atcmd.h"
#include "gsm/gsm_tty.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

TEST(AtCheck, Numbers)
{
    struct Case {
        const char *number;
        int valid;
    };
    const Case cases[] = {
        {"5551234", 1},
        {"+4930123456", 1},
        {"*21*123#", 1},
        {"#31#0123", 1},
        {"12345678901234567890123456789012", 1}, // 32
        {"123456789012345678901234567890123", 0}, // 33
        {"", 0},
        {"+", 0},
        {"12+3", 0},
        {"123;", 0},
        {"123;+CCFC=0,3,\"999\"", 0},
        {"123\r\nATH", 0},
        {"12 3", 0},
        {"\"123\"", 0},
        {"123A", 0},
        {"12\x1a", 0},
    };
    for (const Case &c : cases)
        EXPECT_EQ(at_number_valid(c.number), c.valid) << c.number;
    EXPECT_EQ(at_number_valid(nullptr), 0);
}

TEST(AtCheck, KeysAndCommandLines)
{
    std::string keys;
    for (int c = 1; c < 256; ++c)
        if (at_dtmf_valid(static_cast<char>(c)))
            keys += static_cast<char>(c);
    EXPECT_EQ(keys, "#*0123456789ABCD");

    struct Case {
        std::string text;
        int valid;
    };
    const Case cases[] = {
        {"AT+CSQ", 1},
        {"AT+CCFC=0,3,\"+4930\"", 1},
        {"", 0},
        {"AT+CSQ\rATD1;", 0},
        {"AT\n", 0},
        {"AT\x1b", 0},
        {"AT\x1a", 0},
        {"AT\x7f", 0},
        {std::string(GSM_WRITE_MAX, 'A'), 1},
        {std::string(GSM_WRITE_MAX + 1, 'A'), 0},
    };
    for (const Case &c : cases)
        EXPECT_EQ(at_command_valid(c.text.c_str()), c.valid) << c.text;
}

TEST(AtCheck, SmsTexts)
{
    struct Case {
        std::string text;
        int valid;
    };
    const Case cases[] = {
        {"", 1},
        {"hello", 1},
        {"line one\n line two", 1},
        {std::string(GSM_SMS_MAX, 'x'), 1},
        {std::string(GSM_SMS_MAX + 1, 'x'), 0},
        {"stop\x1a" "AT+CCFC=0,3,\"1\"", 0}, // an early Ctrl-Z would end the text
        {"esc\x1b", 0},
        {"cr\r", 0},
        {"tab\t", 0},
    };
    for (const Case &c : cases)
        EXPECT_EQ(at_sms_text_valid(c.text.c_str()), c.valid) << c.text;
}

std::vector<std::string> texts(const gsm_queue &q)
{
    std::vector<std::string> out;
    for (const gsm_cmd &c : q.cmds)
        out.push_back(c.text + "/" + std::to_string(c.pause_ms));
    return out;
}

TEST(AtQueue, CallControlGoesAheadButNeverSplitsAnSms)
{
    gsm_queue q;
    gsm_queue_push(&q, "AT+CSQ", 10000);
    gsm_queue_push(&q, "AT+CMGF=1", 3000);
    gsm_queue_push(&q, "ATD123;", -1);
    gsm_queue_push(&q, "AT+VTS=5", -1);
    EXPECT_EQ(texts(q), (std::vector<std::string>{"ATD123;/1000", "AT+VTS=5/1000", "AT+CSQ/10000",
                                                  "AT+CMGF=1/3000"}));
    EXPECT_EQ(gsm_queue_size(&q), 4);
    EXPECT_TRUE(gsm_queue_has(&q, "AT+CSQ"));
    EXPECT_FALSE(gsm_queue_has(&q, "AT+CS"));

    // The command of an SMS went out; its text is next and stays next.
    gsm_queue_clear(&q);
    gsm_queue_push(&q, "hi\x1a", 3000, true);
    gsm_queue_push(&q, "AT+CREG?", -1);
    gsm_queue_push(&q, "ATH", -1);
    gsm_queue_push(&q, "at+cpas", -1);
    EXPECT_EQ(texts(q), (std::vector<std::string>{"hi\x1a/3000", "ATH/1000", "at+cpas/1000", "AT+CREG?/1000"}));
    gsm_cmd c;
    ASSERT_EQ(gsm_queue_pop(&q, &c), 0);
    EXPECT_EQ(c.text, "hi\x1a");
    EXPECT_TRUE(c.glued);
    // The text of an SMS that looks like a command is no call control.
    gsm_queue_clear(&q);
    gsm_queue_push(&q, "AT+CSQ", -1);
    gsm_queue_push(&q, "ATH\x1a", 3000, true);
    EXPECT_EQ(texts(q), (std::vector<std::string>{"AT+CSQ/1000", "ATH\x1a/3000"}));
    // Removal by prefix leaves SMS texts alone.
    gsm_queue_push(&q, "AT+CCFC=0,3,\"1\"", 6000);
    gsm_queue_push(&q, "AT+CCFC=0,3,\"2\"\x1a", 3000, true);
    gsm_queue_push(&q, "AT+CCFC=0,4", 5000);
    EXPECT_EQ(gsm_queue_remove(&q, "AT+CCFC"), 2);
    EXPECT_EQ(texts(q), (std::vector<std::string>{"AT+CSQ/1000", "ATH\x1a/3000", "AT+CCFC=0,3,\"2\"\x1a/3000"}));
    gsm_queue_clear(&q);
    EXPECT_EQ(gsm_queue_pop(&q, &c), -1);
}

TEST(AtQueue, BoundedButCallsAreAlwaysTaken)
{
    gsm_queue q;
    for (int i = 0; i < GSM_QUEUE_MAX; ++i) {
        ASSERT_TRUE(gsm_queue_room(&q, "AT+VTS=1"));
        gsm_queue_push(&q, "AT+VTS=1", -1);
    }
    EXPECT_FALSE(gsm_queue_room(&q, "AT+VTS=1"));
    EXPECT_FALSE(gsm_queue_room(&q, "AT+CSQ"));
    EXPECT_FALSE(gsm_queue_room(&q, "AT+CPAS"));
    EXPECT_TRUE(gsm_queue_room(&q, "ATH"));
    EXPECT_TRUE(gsm_queue_room(&q, "ATD123;"));
    EXPECT_TRUE(gsm_queue_room(&q, "ata"));
}

struct Lines {
    gsm_lines ls;
    std::vector<std::string> got;
    Lines() { gsm_lines_init(&ls); }
    static void on_line(void *ctx, char *line) { static_cast<Lines *>(ctx)->got.emplace_back(line); }
    void feed(const std::string &data) { gsm_lines_feed(&ls, data.data(), data.size(), on_line, this); }
};

TEST(AtLines, AssembledAcrossReads)
{
    Lines l;
    l.feed("\r\n+CRE");
    EXPECT_EQ(l.got, (std::vector<std::string>{"\r"}));
    l.feed("G: 0,");
    l.feed("1\r\n\r\nOK\r");
    EXPECT_EQ(l.got, (std::vector<std::string>{"\r", "+CREG: 0,1\r", "\r"}));
    l.feed("\n");
    EXPECT_EQ(l.got.back(), "OK\r");
    // A NUL inside the data ends nothing.
    l.got.clear();
    l.feed(std::string("RI\0NG\r\n", 7));
    EXPECT_EQ(l.got, (std::vector<std::string>{"RING\r"}));
}

TEST(AtLines, LongLinesAreCutNotWrapped)
{
    Lines l;
    // The tail of an over-long line never shows as a line of its own.
    l.feed(std::string(GSM_LINE_MAX, 'x') + "RING\r\nNO CARRIER\r\n");
    ASSERT_EQ(l.got.size(), 2u);
    EXPECT_EQ(l.got[0], std::string(GSM_LINE_MAX, 'x'));
    EXPECT_EQ(l.got[1], "NO CARRIER\r");
    // Exactly the longest line is whole; across reads too.
    l.got.clear();
    l.feed(std::string(GSM_LINE_MAX - 10, 'y'));
    l.feed(std::string(10, 'y') + "\n");
    EXPECT_EQ(l.got, (std::vector<std::string>{std::string(GSM_LINE_MAX, 'y')}));
    l.got.clear();
    l.feed(std::string(GSM_LINE_MAX + 1, 'z'));
    l.feed(std::string(1000, 'z'));
    l.feed("BUSY\r\n+CSQ: 1,99\r\n");
    EXPECT_EQ(l.got, (std::vector<std::string>{std::string(GSM_LINE_MAX, 'z'), "+CSQ: 1,99\r"}));
}

} // namespace
