// Serial line speeds and raw mode.
#include "serial_port.h"

namespace {

struct speed_entry {
    long baud;
    speed_t speed;
};

constexpr speed_entry k_speeds[] = {
    {1200, B1200},     {2400, B2400},     {4800, B4800},     {9600, B9600},
    {19200, B19200},   {38400, B38400},   {57600, B57600},   {115200, B115200},
    {230400, B230400}, {460800, B460800},
};

} // namespace

speed_t serial_speed(long baud)
{
    for (const auto &e : k_speeds)
        if (e.baud == baud)
            return e.speed;
    return B0;
}

long serial_baud(speed_t speed)
{
    for (const auto &e : k_speeds)
        if (e.speed == speed)
            return e.baud;
    return 0;
}

int serial_set_raw(int fd, speed_t speed, bool rtscts)
{
    struct termios tio{};
    if (tcgetattr(fd, &tio) < 0)
        return -1;
    tio.c_iflag = 0;
    tio.c_oflag = 0;
    tio.c_lflag = 0;
    tio.c_cflag = CS8 | CREAD | CLOCAL | (rtscts ? CRTSCTS : 0);
    cfsetispeed(&tio, speed);
    cfsetospeed(&tio, speed);
    tio.c_cc[VMIN] = 1;
    tio.c_cc[VTIME] = 0;
    return tcsetattr(fd, TCSANOW, &tio);
}
