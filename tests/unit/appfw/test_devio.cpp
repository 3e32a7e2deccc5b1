// The device layer against the board simulator and against plain files.
#include "devio.h"

#include "test_root.h"
#include "zeq_root.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <string>

#include <fcntl.h>
#include <poll.h>
#include <unistd.h>

namespace {

class Devio : public ::testing::Test {
protected:
    static pid_t sim;
    static void SetUpTestSuite()
    {
        sim = boardsim_start(2);
        ASSERT_GT(sim, 0) << root_read("/boardsim.log");
    }
    static void TearDownTestSuite() { boardsim_stop(sim); }
    void SetUp() override { ASSERT_EQ(boardsim_ctl("clear"), "OK"); }

    // Waits until the simulator lists the node as open.
    static bool opened(const std::string &node)
    {
        for (int i = 0; i < 300; ++i) {
            if (boardsim_ctl("nodes").find(node) != std::string::npos)
                return true;
            usleep(10000);
        }
        return false;
    }
    static bool readable(int fd, int ms = 3000)
    {
        struct pollfd p = {fd, POLLIN, 0};
        return poll(&p, 1, ms) == 1 && (p.revents & POLLIN);
    }
};
pid_t Devio::sim = -1;

TEST(DevioTable, RequestLengths)
{
    const struct {
        unsigned long request;
        int length, dir;
    } cases[] = {
        {VPDSP_IOC_TONE, 4, DEVIO_ARG_IN},        {VPDSP_IOC_MODE, 4, DEVIO_ARG_IN},
        {VPDSP_IOC_DETECT, 4, DEVIO_ARG_IN},      {VPDSP_IOC_GPIO_CONFIG, 8, DEVIO_ARG_IN},
        {GPIO_IOC_READ, 5, DEVIO_ARG_INOUT},      {GPIO_IOC_WRITE, 8, DEVIO_ARG_IN},
        {GPIO_IOC_IRQ, 8, DEVIO_ARG_IN},          {GPIO_IOC_IRQ_EDGE, 4, DEVIO_ARG_IN},
        {GPIO_IOC_IRQ_DEBOUNCE, 4, DEVIO_ARG_IN}, {130, -1, 0},
        {0x40045602, -1, 0},
    };
    for (const auto &c : cases) {
        int dir = 0;
        EXPECT_EQ(devio_ioctl_length(c.request, &dir), c.length) << std::hex << c.request;
        if (c.length >= 0) {
            EXPECT_EQ(dir, c.dir);
        }
    }
}

TEST_F(Devio, KeyRecordsKeepTheirBoundaries)
{
    int fd = devio_open("/dev/vpdspctl1", O_RDWR | O_NONBLOCK);
    ASSERT_GE(fd, 0) << strerror(errno);
    EXPECT_EQ(devio_is_sim(fd), 1);
    ASSERT_TRUE(opened("vpdspctl1:rw"));
    unsigned char buf[128];
    errno = 0;
    EXPECT_EQ(devio_read(fd, buf, sizeof buf), -1);
    EXPECT_EQ(errno, EAGAIN);
    ASSERT_EQ(boardsim_ctl("key 1 5 1000").rfind("OK", 0), 0u);
    ASSERT_EQ(boardsim_ctl("key 1 # 1044").rfind("OK", 0), 0u);
    ASSERT_EQ(boardsim_ctl("key 1 7 1088").rfind("OK", 0), 0u);
    ASSERT_TRUE(readable(fd));
    ASSERT_EQ(devio_read(fd, buf, sizeof buf), 8);
    EXPECT_EQ(buf[0], DEVIO_KEY_EVENT);
    EXPECT_EQ(buf[1] & DEVIO_KEY_FLAG_NOKEY, 0);
    EXPECT_EQ(buf[4] | buf[5] << 8, 1000);
    EXPECT_EQ(buf[6], 5);
    // A short read takes one record, cut; the next read has the next one.
    ASSERT_TRUE(readable(fd));
    EXPECT_EQ(devio_read(fd, buf, 4), 4);
    ASSERT_TRUE(readable(fd));
    ASSERT_EQ(devio_read(fd, buf, sizeof buf), 8);
    EXPECT_EQ(buf[6], 7);
    EXPECT_EQ(devio_close(fd), 0);
    EXPECT_EQ(devio_is_sim(fd), 0);
}

TEST_F(Devio, ToneAndDetectionWordsReachTheBoard)
{
    int fd = devio_open("/dev/vpdspctl0", O_RDWR | O_NONBLOCK);
    ASSERT_GE(fd, 0);
    int words[] = {1, 0, int(0x80808004u), int(0x80000000u)};
    for (int &w : words)
        EXPECT_EQ(devio_ioctl(fd, VPDSP_IOC_TONE, &w), 0);
    int mode = 2;
    EXPECT_EQ(devio_ioctl(fd, VPDSP_IOC_DETECT, &mode), 0);
    unsigned char block[8] = {0, 0, 192, 3, 0, 0, 0, 0};
    EXPECT_EQ(devio_ioctl(fd, VPDSP_IOC_GPIO_CONFIG, block), 0);
    EXPECT_EQ(boardsim_ctl("tones 0"), "OK 0x1 0x0 0x80808004 0x80000000");
    EXPECT_EQ(boardsim_ctl("detect 0"), "OK 2");
    EXPECT_EQ(boardsim_ctl("dspgpio 0"), "OK 0000c00300000000");
    // Requests the node does not know, and requests no table knows.
    errno = 0;
    EXPECT_EQ(devio_ioctl(fd, VPDSP_IOC_MODE, &mode), -1);
    EXPECT_EQ(errno, EINVAL);
    errno = 0;
    EXPECT_EQ(devio_ioctl(fd, 0x40045602, &mode), -1);
    EXPECT_EQ(errno, EINVAL);
    errno = 0;
    EXPECT_EQ(devio_ioctl(fd, VPDSP_IOC_TONE, nullptr), -1);
    EXPECT_EQ(errno, EFAULT);
    devio_close(fd);
}

TEST_F(Devio, GpioReadWriteAndInterrupts)
{
    int fd = devio_open("/dev/gpio", O_RDWR);
    ASSERT_GE(fd, 0);
    ASSERT_EQ(boardsim_ctl("gpio 9 1"), "OK");
    devio_gpio_read r = {9, 255};
    EXPECT_EQ(devio_ioctl(fd, GPIO_IOC_READ, &r), 0);
    EXPECT_EQ(r.level, 1);
    devio_gpio_write w = {5, 0x101};
    EXPECT_EQ(devio_ioctl(fd, GPIO_IOC_WRITE, &w), 0);
    r = {5, 255};
    EXPECT_EQ(devio_ioctl(fd, GPIO_IOC_READ, &r), 0);
    EXPECT_EQ(r.level, 1);
    EXPECT_EQ(boardsim_ctl("gpiolog"), "OK 5=1");
    r = {-1, 255};
    EXPECT_EQ(devio_ioctl(fd, GPIO_IOC_READ, &r), -1);
    EXPECT_EQ(errno, EINVAL);
    EXPECT_EQ(r.level, 255);

    devio_gpio_irq irq = {1u << 4, 1};
    EXPECT_EQ(devio_ioctl(fd, GPIO_IOC_IRQ, &irq), 0);
    int edge = 1, debounce = 10;
    EXPECT_EQ(devio_ioctl(fd, GPIO_IOC_IRQ_EDGE, &edge), 0);
    EXPECT_EQ(devio_ioctl(fd, GPIO_IOC_IRQ_DEBOUNCE, &debounce), 0);
    ASSERT_EQ(boardsim_ctl("irq 4 2"), "OK sent=2");
    unsigned char rec[16];
    for (int i = 0; i < 2; ++i) {
        ASSERT_TRUE(readable(fd));
        ASSERT_EQ(devio_read(fd, rec, sizeof rec), 4);
        EXPECT_EQ(rec[0], 0x10);
    }
    devio_close(fd);
}

TEST_F(Devio, PlaybackFramesAndLamps)
{
    int fd = devio_open("/dev/vpdsp1", O_RDWR);
    ASSERT_GE(fd, 0);
    int mode = 0x10050;
    EXPECT_EQ(devio_ioctl(fd, VPDSP_IOC_MODE, &mode), 0);
    unsigned char frame[DEVIO_FRAME_LEN];
    std::memset(frame, 0xd5, sizeof frame);
    frame[0] = 1;
    frame[1] = 0;
    frame[2] = 40;
    frame[3] = 0;
    frame[4] = 40;
    frame[5] = 0;
    ASSERT_EQ(boardsim_ctl("audio 1 clear"), "OK");
    EXPECT_EQ(devio_write(fd, frame, sizeof frame), ssize_t(sizeof frame));
    frame[3] = 1;
    frame[4] = 80;
    EXPECT_EQ(devio_write(fd, frame, sizeof frame), ssize_t(sizeof frame));
    std::string a;
    for (int i = 0; i < 300 && a.find("frames=2") == std::string::npos; ++i, usleep(10000))
        a = boardsim_ctl("audio 1");
    EXPECT_NE(a.find("frames=2 bytes=160 bad=0 stamp_gaps=0 seq_gaps=0"), std::string::npos) << a;
    devio_close(fd);

    EXPECT_EQ(devio_lamp(3, 1), 0);
    EXPECT_EQ(devio_lamp(3, 0), 0);
    EXPECT_EQ(devio_lamp(3, 7), 0);  // any non-zero level is on
    for (int i = 0; i < 300 && boardsim_ctl("lamp 3").find("writes=3") == std::string::npos; ++i)
        usleep(10000);
    EXPECT_EQ(boardsim_ctl("lamp 3").rfind("OK level=1 changes=3 writes=3", 0), 0u) << boardsim_ctl("lamp 3");
}

TEST_F(Devio, PathsAndPlainFiles)
{
    // A path already under the root is taken as it is.
    int fd = devio_open(zeq_path("/dev/vpdspctl1").c_str(), O_RDWR);
    ASSERT_GE(fd, 0);
    EXPECT_EQ(devio_is_sim(fd), 1);
    devio_close(fd);

    errno = 0;
    EXPECT_EQ(devio_open("/dev/vpdspctl7", O_RDWR), -1);  // two channels only
    EXPECT_EQ(errno, ENOENT);
    EXPECT_EQ(devio_open(nullptr, O_RDWR), -1);

    // Not a socket: the system's own calls.
    root_write("/dev/plain", "abc");
    fd = devio_open("/dev/plain", O_RDONLY);
    ASSERT_GE(fd, 0);
    EXPECT_EQ(devio_is_sim(fd), 0);
    char buf[8];
    EXPECT_EQ(devio_read(fd, buf, sizeof buf), 3);
    int w = 1;
    errno = 0;
    EXPECT_EQ(devio_ioctl(fd, VPDSP_IOC_TONE, &w), -1);
    // qemu-user answers a request it does not know with ENOSYS before the
    // kernel sees it.
    if (std::getenv("ZEQ_EMULATED"))
        EXPECT_TRUE(errno == ENOTTY || errno == ENOSYS) << errno;
    else
        EXPECT_EQ(errno, ENOTTY);
    EXPECT_EQ(devio_close(fd), 0);
}

} // namespace
