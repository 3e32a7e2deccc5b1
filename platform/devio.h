// Device layer of the line controller: every access to the board's DSP and
// GPIO nodes goes through these calls.
//
// Nodes (box paths, mapped under the runtime root by this layer):
//   "/dev/vpdspctl%d"  DSP control of channel %d: tone words, DTMF detection
//                      mode, DSP GPIO set-up; reads deliver key records.
//   "/dev/vpdsp%d"     DSP voice of channel %d: writes take playback frames,
//                      reads deliver capture frames; device mode by ioctl.
//   "/dev/gpio"        GPIO lines: level reads and writes and interrupt
//                      set-up by ioctl; reads deliver interrupt records.
//   "/dev/lamp"        lamp outputs (only on the board simulator; on a box
//                      without it devio_lamp does nothing).
// A path passed to devio_open is a box path ("/dev/gpio"); a path that
// already lies under the runtime root is taken as it is.
//
// Real node or simulator. devio_open looks at what the mapped path is: an
// AF_UNIX socket means the board simulator (sim/boardsim), anything else is
// opened with open(2) and every later call goes straight to the system
// (read, write, ioctl, close). A descriptor this layer did not open is passed
// to the system as well.
//
// Wire form towards the simulator. Every node is a SOCK_SEQPACKET socket, so
// one packet is one record and record boundaries hold in both directions.
// Each devio_open makes a data connection (its descriptor is what devio_open
// returns, and it can be polled like the device); the first ioctl on it makes
// a second, ioctl connection. The first packet on a connection names it:
//   "ZEQDEV1 data r" | "ZEQDEV1 data w" | "ZEQDEV1 data rw"   (open mode)
//   "ZEQDEV1 ioctl"
// Data connection: each packet is one device record. A read returns one
// record (cut to the caller's length, as a device read would); a write sends
// one record. The simulator sends records only to connections opened for
// reading.
// Ioctl connection: request and reply, little-endian, in lock step:
//   request  devio_wire_req   { u32 request, u32 length } + length bytes
//   reply    devio_wire_reply { i32 result, i32 error, u32 length } + bytes
// The argument block (its 32-bit words little-endian on the wire) travels
// with the request; the reply carries it back
// after the call (only DEVIO_ARG_INOUT requests copy it into the caller's
// block). result -1 with error an errno value is a failed request. A reply
// that does not come within DEVIO_IOCTL_TIMEOUT_MS fails with ETIMEDOUT.
//
// Requests and their argument lengths (devio_ioctl takes a pointer to the
// block; a request not in this table fails with EINVAL on the simulator and
// goes unchanged to a real driver):
//   VPDSP_IOC_TONE        0x40045601  4  in      tone word (int32)
//   VPDSP_IOC_MODE        0x40045609  4  in      device mode (int32)
//   VPDSP_IOC_DETECT      0x4004560f  4  in      DTMF detection mode (int32)
//   VPDSP_IOC_GPIO_CONFIG 0x40045648  8  in      DSP GPIO set-up block
//   GPIO_IOC_READ         0           5  in/out  devio_gpio_read: line, then
//                                                 the level byte (preset 255)
//   GPIO_IOC_WRITE        1           8  in      devio_gpio_write
//   GPIO_IOC_IRQ          128         8  in      devio_gpio_irq: mask, enable
//   GPIO_IOC_IRQ_EDGE     129         4  in      edge (int32)
//   GPIO_IOC_IRQ_DEBOUNCE 131         4  in      debounce (int32)
//
// Records (little-endian):
//   key record (vpdspctl reads), DEVIO_KEY_RECORD_LEN bytes:
//     [0] event type (DEVIO_KEY_EVENT 234 = key), [1] flags (bit 4 set: not
//     a key press), [4..5] 16-bit stamp, [6] key code (0-9, 10 "*", 11 "#").
//   capture frame (vpdsp reads), up to DEVIO_FRAME_LEN bytes:
//     [0..1] 1, [2] n sample pairs, [3] sequence, [4..5] stamp, [6..] n pairs
//     of A-law samples, second byte of each pair first in time.
//   playback frame (vpdsp writes), DEVIO_FRAME_LEN bytes: the same layout;
//     the pairs of bytes hold the prompt's two bytes in reversed order.
//   interrupt record (gpio reads), 4 bytes: u32 mask, bit n for line n.
//   lamp record (lamp writes), 8 bytes: i32 output, i32 level (0 or 1).
#pragma once

#include <cstddef>
#include <cstdint>
#include <sys/types.h>

#define DEVIO_VPDSPCTL_NODE "/dev/vpdspctl%d"
#define DEVIO_VPDSP_NODE "/dev/vpdsp%d"
#define DEVIO_GPIO_NODE "/dev/gpio"
#define DEVIO_LAMP_NODE "/dev/lamp"

#define DEVIO_HELLO_DATA "ZEQDEV1 data "
#define DEVIO_HELLO_IOCTL "ZEQDEV1 ioctl"
#define DEVIO_IOCTL_TIMEOUT_MS 2000
#define DEVIO_MAX_ARG 64

enum : unsigned long {
    VPDSP_IOC_TONE = 0x40045601UL,
    VPDSP_IOC_MODE = 0x40045609UL,
    VPDSP_IOC_DETECT = 0x4004560fUL,
    VPDSP_IOC_GPIO_CONFIG = 0x40045648UL,
    GPIO_IOC_READ = 0,
    GPIO_IOC_WRITE = 1,
    GPIO_IOC_IRQ = 128,
    GPIO_IOC_IRQ_EDGE = 129,
    GPIO_IOC_IRQ_DEBOUNCE = 131,
};

enum { DEVIO_ARG_IN = 1, DEVIO_ARG_INOUT = 2 };

enum {
    DEVIO_KEY_EVENT = 234,
    DEVIO_KEY_FLAG_NOKEY = 0x10,
    DEVIO_KEY_RECORD_LEN = 8,
    DEVIO_FRAME_LEN = 128,
    DEVIO_FRAME_PAIRS = 40,
    DEVIO_IRQ_RECORD_LEN = 4,
    DEVIO_LAMP_RECORD_LEN = 8,
};

struct devio_gpio_read {
    int32_t line;
    uint8_t level; // preset to 255; the driver stores the level here
};
struct devio_gpio_write {
    int32_t line;
    int32_t level; // low byte
};
struct devio_gpio_irq {
    uint32_t mask;
    int32_t enable;
};

struct devio_wire_req {
    uint32_t request;
    uint32_t length;
};
struct devio_wire_reply {
    int32_t result;
    int32_t error;
    uint32_t length;
};

// Little-endian words of the wire form.
inline void devio_put_le32(unsigned char *p, uint32_t v)
{
    for (int i = 0; i < 4; ++i)
        p[i] = static_cast<unsigned char>(v >> (8 * i));
}
inline uint32_t devio_get_le32(const unsigned char *p)
{
    return uint32_t(p[0]) | uint32_t(p[1]) << 8 | uint32_t(p[2]) << 16 | uint32_t(p[3]) << 24;
}

// Length and direction of a known request: returns the length (and the
// direction in *dir when non-null), or -1 for an unknown request.
int devio_ioctl_length(unsigned long request, int *dir = nullptr);

// Opens a node (flags as for open(2): O_RDONLY/O_WRONLY/O_RDWR, O_NONBLOCK).
// Returns a pollable descriptor, or -1 with errno set.
int devio_open(const char *path, int flags);
// One record / one device read; as read(2).
ssize_t devio_read(int fd, void *buf, size_t len);
// One record / one device write; as write(2).
ssize_t devio_write(int fd, const void *buf, size_t len);
// The request with its argument block; returns the driver's result (-1 with
// errno on failure).
int devio_ioctl(int fd, unsigned long request, void *arg);
// Closes the descriptor (and its ioctl connection); as close(2).
int devio_close(int fd);
// 1 when fd is a simulator connection opened by devio_open, else 0.
int devio_is_sim(int fd);

// Drives lamp output to level (0 or 1): one lamp record on "/dev/lamp" when
// that node is the simulator, otherwise nothing. The connection is made on
// first use and made again after a failure. Returns 0, or -1 when the
// simulator could not be reached.
int devio_lamp(int output, int level);
