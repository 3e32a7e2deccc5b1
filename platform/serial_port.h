// Serial ports of the box: the standard line speeds by their baud numbers,
// and raw 8-bit mode with or without hardware flow control.
#pragma once

#include <termios.h>

// The termios speed of a baud number (1200 .. 460800 of the standard
// speeds); B0 for any other number.
speed_t serial_speed(long baud);
// The baud number of a termios speed; 0 for one not in the table.
long serial_baud(speed_t speed);
// Raw mode at speed: no input, output or local processing, 8 data bits,
// receiver on, modem status lines ignored; RTS/CTS flow control when
// rtscts. 0, or -1 (errno set) when the port refuses it.
int serial_set_raw(int fd, speed_t speed, bool rtscts);
