// RFC 2833 telephone-event payloads of one DTMF digit.
#include "media/rfc2833.h"

enum { RFC2833_PAYLOADS = 5, RFC2833_END = 0x80 };

rfc2833_event *rfc2833_create_event(char digit)
{
    int event = -1;
    if (digit >= '0' && digit <= '9')
        event = digit - '0';
    else if (digit == '*')
        event = 10;
    else if (digit == '#')
        event = 11;
    if (event < 0)
        return nullptr;
    auto *ev = new rfc2833_event();
    ev->event = static_cast<uint8_t>(event);
    return ev;
}

int rfc2833_fill_buffer(rfc2833_event *ev, uint8_t *buffer, int *length, int size)
{
    if (!ev || !buffer || size < 4 || ev->sent >= RFC2833_PAYLOADS)
        return -1;
    // 160, 320, then 480 three times with the end bit.
    int n = ev->sent++;
    uint16_t duration = static_cast<uint16_t>(160 * (n < 2 ? n + 1 : 3));
    buffer[0] = ev->event;
    buffer[1] = static_cast<uint8_t>((n >= 2 ? RFC2833_END : 0) | (ev->volume & 0x3f));
    buffer[2] = static_cast<uint8_t>(duration >> 8);
    buffer[3] = static_cast<uint8_t>(duration & 0xff);
    if (length)
        *length = 4;
    return 0;
}

void rfc2833_destroy(rfc2833_event *ev) { delete ev; }
