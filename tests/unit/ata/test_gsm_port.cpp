// The GSM module's port from the store (GSM_TTY, GSM_BAUD, GSM_RTSCTS), and
// the raw mode the controller puts a serial port in, read back from a
// pseudo-terminal.
#include "ata_env.h"
#include "gsm/gsm_port.h"
#include "serial_port.h"

#include <fcntl.h>
#include <termios.h>
#include <unistd.h>

namespace {

class GsmPort : public AtaTest {};

struct port_case {
    const char *tty, *baud, *rtscts; // null: unset
    const char *path;
    long baud_taken;
    bool rtscts_taken;
};

TEST_F(GsmPort, SettingsAreTakenOrFallBackToTheDefaults)
{
    const port_case cases[] = {
        {nullptr, nullptr, nullptr, "/dev/ttyS0", 9600, false},
        {"/dev/ttyUSB2", "115200", "1", "/dev/ttyUSB2", 115200, true},
        {"/dev/ttyAMA0", "57600", "0", "/dev/ttyAMA0", 57600, false},
        {"ttyUSB2", "9601", nullptr, "/dev/ttyS0", 9600, false},
        {"/dev/../etc/passwd", "115200x", "yes", "/dev/ttyS0", 9600, false},
        {"/dev/ttyUSB0/..", "-9600", nullptr, "/dev/ttyS0", 9600, false},
        {"/dev/tty\nUSB0", "", nullptr, "/dev/ttyS0", 9600, false},
        {"/dev/..hidden", "1200", nullptr, "/dev/..hidden", 1200, false},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.tty ? c.tty : "(unset)");
        for (auto [key, value] : {std::pair{"GSM_TTY", c.tty}, {"GSM_BAUD", c.baud}, {"GSM_RTSCTS", c.rtscts}}) {
            if (value)
                setsyscfg(key, value);
            else
                syscfg_unset(key);
        }
        gsm_port p = gsm_port_settings();
        EXPECT_EQ(p.path, c.path);
        EXPECT_EQ(p.baud, c.baud_taken);
        EXPECT_EQ(p.speed, serial_speed(c.baud_taken));
        EXPECT_EQ(p.rtscts, c.rtscts_taken);
    }
}

TEST(SerialPort, SpeedsBothWays)
{
    for (long baud : {1200L, 2400L, 4800L, 9600L, 19200L, 38400L, 57600L, 115200L, 230400L, 460800L}) {
        ASSERT_NE(serial_speed(baud), B0) << baud;
        EXPECT_EQ(serial_baud(serial_speed(baud)), baud);
    }
    for (long baud : {0L, -9600L, 9601L, 110L, 4000000L})
        EXPECT_EQ(serial_speed(baud), B0) << baud;
}

TEST(SerialPort, RawModeOnAPseudoTerminal)
{
    int m = posix_openpt(O_RDWR | O_NOCTTY);
    ASSERT_GE(m, 0);
    ASSERT_EQ(grantpt(m), 0);
    ASSERT_EQ(unlockpt(m), 0);
    int s = open(ptsname(m), O_RDWR | O_NOCTTY);
    ASSERT_GE(s, 0);
    for (bool flow : {true, false}) {
        ASSERT_EQ(serial_set_raw(s, B115200, flow), 0);
        termios t{};
        ASSERT_EQ(tcgetattr(s, &t), 0);
        EXPECT_EQ(cfgetospeed(&t), B115200);
        EXPECT_EQ(cfgetispeed(&t), B115200);
        EXPECT_EQ((t.c_cflag & CRTSCTS) != 0, flow);
        EXPECT_EQ(t.c_cflag & CSIZE, tcflag_t(CS8));
        EXPECT_TRUE(t.c_cflag & CLOCAL);
        EXPECT_EQ(t.c_lflag & (ICANON | ECHO), tcflag_t(0));
        EXPECT_EQ(t.c_oflag & OPOST, tcflag_t(0));
    }
    close(s);
    close(m);
}

} // namespace
