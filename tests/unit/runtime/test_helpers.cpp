// Small runtime helpers: address parsing, the spam pattern and the shared
// scratch buffer.
#include "runtime/addr.h"
#include "runtime/globals.h"
#include "runtime/spam.h"

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <cstring>
#include <string>

namespace {

TEST(ParseSockaddrIn, Table)
{
    // A missing port becomes 5060, while an explicit 0 is kept. A colon must be followed by a
    // complete number up to 65535, and the host must be a numeric address, so names and paths are
    // refused.
    struct {
        const char *text;
        int rc;
        const char *ip;
        int port;
    } cases[] = {
        {"192.168.1.2", 0, "192.168.1.2", 5060},
        {"10.0.0.1:5070", 0, "10.0.0.1", 5070},
        {"127.0.0.1:0", 0, "127.0.0.1", 0},
        {"127.0.0.1:65535", 0, "127.0.0.1", 65535},
        {"127.0.0.1:65536", -1, nullptr, 0},
        {"127.0.0.1:", -1, nullptr, 0},
        {"127.0.0.1:50x", -1, nullptr, 0},
        {"/tmp/mg0", -1, nullptr, 0},
        {"mg.example:5060", -1, nullptr, 0},
        {"", -1, nullptr, 0},
    };
    for (auto &c : cases) {
        sockaddr_in a{};
        // AF_UNIX acts as a marker: it differs from the AF_INET that success writes, so either
        // outcome can be seen.
        a.sin_family = AF_UNIX; // left untouched on failure
        // The parser gets a writable copy, so a change to the text would show in the comparison
        // below.
        std::string copy = c.text;
        EXPECT_EQ(parse_sockaddr_in(copy.c_str(), &a), c.rc) << c.text;
        EXPECT_EQ(copy, c.text) << "the text is not changed";
        // Failed rows have no expected address, so they must leave before the string comparison.
        if (c.rc != 0) {
            EXPECT_EQ(a.sin_family, AF_UNIX) << c.text;
            continue;
        }
        EXPECT_EQ(a.sin_family, AF_INET);
        EXPECT_EQ(ntohs(a.sin_port), c.port) << c.text;
        EXPECT_STREQ(inet_ntoa(a.sin_addr), c.ip);
    }
    // Null text is refused before the output pointer, also null here, is used.
    EXPECT_EQ(parse_sockaddr_in(nullptr, nullptr), -1);
}

TEST(SpamPattern, MatchesAcrossHeaderLines)
{
    // The pattern must be compiled before the first match.
    ASSERT_EQ(spam_compile(), 0);
    // Matching ignores case and skips headers in between. The 486 and CANCEL rows need both the
    // User-Agent and the Server line, while BYE matches on User-Agent alone. The last three rows
    // each change or drop one required part.
    struct {
        const char *text;
        int match;
    } cases[] = {
        {"SIP/2.0 486 Do Not Disturb\r\nVia: x\r\nUser-Agent: RTC/1.2\r\nServer: "
         "SJLabs-SJPhone/1.0\r\n",
         1},
        {"SIP/2.0 486 do not disturb\r\nuser-agent: RTC/1.2\r\nSERVER: SJLabs-SJPhone/1.0\r\n", 1},
        {"CANCEL sip:1@h SIP/2.0\r\nUser-Agent: RTC/1.2\r\nServer: SJLabs-SJPhone/1.0\r\n", 1},
        {"BYE sip:1@h SIP/2.0\r\nCSeq: 2 BYE\r\nUser-Agent: RTC/1.2\r\n", 1},
        {"BYE sip:1@h SIP/2.0\r\nUser-Agent: Box/1.0\r\n", 0},
        {"SIP/2.0 486 Busy Here\r\nUser-Agent: RTC/1.2\r\nServer: SJLabs-SJPhone/1.0\r\n", 0},
        {"CANCEL sip:1@h SIP/2.0\r\nUser-Agent: RTC/1.2\r\n", 0},
    };
    for (auto &c : cases)
        EXPECT_EQ(spam_match(c.text), c.match) << c.text;
}

TEST(GsBuffer, BoundedAndSafeWithArgumentsInsideIt)
{
    ASSERT_EQ(gs_buffer_alloc(), 0);
    EXPECT_EQ(gs_buffer[0], '\0');
    // The return value is the text length without the terminator: 4 + 1 + 4 = 9.
    EXPECT_EQ(gs_buffer_printf("%s:%d", "host", 5060), 9);
    EXPECT_STREQ(gs_buffer, "host:5060");
    // an argument pointing into the buffer itself
    EXPECT_EQ(gs_buffer_printf("<%s>", gs_buffer), 11);
    // Formatting straight into the buffer would overwrite the "h" with "<" before the argument was
    // read; the intact text shows that this does not happen.
    EXPECT_STREQ(gs_buffer, "<host:5060>");
    // This is a test of addresses, not a text search: a pointer to the middle of the buffer counts
    // as inside.
    EXPECT_TRUE(gs_buffer_contains(gs_buffer + 5));
    EXPECT_FALSE(gs_buffer_contains("elsewhere"));
    // longer than the buffer: truncated to its bound
    std::string big(GS_BUFFER_SIZE + 100, 'a');
    // The result is the length actually stored, unlike snprintf, which would report the full
    // GS_BUFFER_SIZE + 100.
    EXPECT_EQ(gs_buffer_printf("%s", big.c_str()), static_cast<int>(GS_BUFFER_SIZE - 1));
    EXPECT_EQ(std::strlen(gs_buffer), GS_BUFFER_SIZE - 1);
    ASSERT_EQ(gs_buffer_alloc(), 0); // zeroed again
    EXPECT_EQ(gs_buffer[0], '\0');
}

} // namespace
