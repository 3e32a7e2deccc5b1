// Sending an SMS from the page: what reaches the controller's control pipe.
#include "common/test_root.h"
#include "web_sms.h"
#include "zeq_root.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <filesystem>
#include <sys/stat.h>
#include <unistd.h>

namespace {

// Checks web_sms_send against a real FIFO, with the test playing the controller. Each test gets a
// new pipe under its own test root and holds the read end open, since a send with no reader is
// expected to fail. A test sends, then calls drain to compare the exact bytes that arrived, where
// an empty result means nothing was written.
struct SmsTest : ::testing::Test {
    int rfd = -1;
    std::string pipe_path;
    void SetUp() override
    {
        zeq_test::test_root("zeq-web-sms");
        pipe_path = zeq_path("/etc/ipin");
        std::filesystem::create_directories(std::filesystem::path(pipe_path).parent_path());
        unlink(pipe_path.c_str());
        ASSERT_EQ(mkfifo(pipe_path.c_str(), 0600), 0);
        // Without O_NONBLOCK this open would wait for a writer, and none exists yet. The flag also
        // lets drain return at once when the pipe is empty.
        rfd = open(pipe_path.c_str(), O_RDONLY | O_NONBLOCK);
        ASSERT_GE(rfd, 0);
    }
    void TearDown() override
    {
        if (rfd >= 0)
            close(rfd);
        unlink(pipe_path.c_str());
    }
    std::string drain()
    {
        char buf[1024];
        ssize_t n = read(rfd, buf, sizeof buf);
        return n > 0 ? std::string(buf, size_t(n)) : "";
    }
};

TEST_F(SmsTest, OneCommandLineWithTheTextOnOneLine)
{
    std::string error;
    ASSERT_EQ(web_sms_send("+15551234", "two\nlines\r\tand\x1a ctrl-z", &error), 0) << error;
    // Newline, carriage return and tab each become one space, hence two spaces after "lines",
    // while \x1a disappears.
    EXPECT_EQ(drain(), "SMS +15551234 two lines  and ctrl-z\n");
    ASSERT_EQ(web_sms_send("5550100", std::string(WEB_SMS_TEXT_MAX, 'x'), &error), 0);
    EXPECT_EQ(drain(), "SMS 5550100 " + std::string(WEB_SMS_TEXT_MAX, 'x') + "\n");
}

TEST_F(SmsTest, RefusedBeforeAnythingIsWritten)
{
    struct {
        const char *number;
        std::string text;
    } cases[] = {
        {"", "hello"},
        {"555 0100", "hello"},
        {"5550100\nAT+CFUN=0", "hello"},
        {"5550100;", "hello"},
        {"5550100", ""},
        {"5550100", "\x01\x02"},
        {"5550100", std::string(WEB_SMS_TEXT_MAX + 1, 'x')},
    };
    for (auto &c : cases) {
        std::string error;
        EXPECT_EQ(web_sms_send(c.number, c.text, &error), -1) << c.number;
        EXPECT_FALSE(error.empty());
        EXPECT_EQ(drain(), "") << c.number;
    }
}

TEST_F(SmsTest, NoControllerNoSms)
{
    close(rfd);
    // TearDown must not close the same descriptor a second time.
    rfd = -1;
    std::string error;
    EXPECT_EQ(web_sms_send("5550100", "hello", &error), -1) << "nobody reads the pipe";
    unlink(pipe_path.c_str());
    // Puts a regular file where the FIFO was; its size staying 0 proves that the refused send
    // wrote nothing.
    ASSERT_EQ(close(open(pipe_path.c_str(), O_CREAT | O_WRONLY, 0600)), 0);
    EXPECT_EQ(web_sms_send("5550100", "hello", &error), -1) << "a plain file is not the pipe";
    struct stat st;
    ASSERT_EQ(stat(pipe_path.c_str(), &st), 0);
    EXPECT_EQ(st.st_size, 0);
}

} // namespace
