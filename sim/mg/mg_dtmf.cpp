// Telephone events: digits to and from event codes, payloads and the packets
// of one digit.
#include "mg_dtmf.h"

int mg_dtmf_event(char digit)
{
    if (digit >= '0' && digit <= '9')
        return digit - '0';
    if (digit == '*')
        return 10;
    if (digit == '#')
        return 11;
    if (digit >= 'A' && digit <= 'D')
        return 12 + digit - 'A';
    if (digit >= 'a' && digit <= 'd')
        return 12 + digit - 'a';
    return -1;
}

char mg_dtmf_digit(int event)
{
    static const char digits[] = "0123456789*#ABCD";
    return event >= 0 && event < 16 ? digits[event] : '?';
}

bool mg_te_parse(const uint8_t *p, size_t n, mg_te *te)
{
    if (n < 4)
        return false;
    te->event = p[0];
    te->end = (p[1] & 0x80) != 0;
    te->volume = p[1] & 0x3f;
    te->duration = static_cast<uint16_t>((p[2] << 8) | p[3]);
    return true;
}

void mg_te_encode(const mg_te &te, uint8_t out[4])
{
    out[0] = te.event;
    out[1] = static_cast<uint8_t>((te.end ? 0x80 : 0) | (te.volume & 0x3f));
    out[2] = te.duration >> 8;
    out[3] = te.duration & 255;
}

void mg_dtmf_tx_start(mg_dtmf_tx *tx, uint8_t event, uint8_t pt, uint32_t ts, int steps, uint16_t dur_step)
{
    tx->active = true;
    tx->event = event;
    tx->pt = pt;
    tx->ts = ts;
    tx->sent = 0;
    tx->steps = steps < 1 ? 1 : steps;
    tx->dur_step = dur_step ? dur_step : 160;
}

bool mg_dtmf_tx_next(mg_dtmf_tx *tx, mg_te *te, bool *marker)
{
    if (!tx->active)
        return false;
    if (tx->sent >= tx->steps + MG_DTMF_END_PACKETS) {
        tx->active = false;
        return false;
    }
    int k = tx->sent < tx->steps ? tx->sent + 1 : tx->steps;
    uint32_t dur = static_cast<uint32_t>(k) * tx->dur_step;
    te->event = tx->event;
    te->end = tx->sent >= tx->steps;
    te->volume = MG_DTMF_VOLUME;
    te->duration = static_cast<uint16_t>(dur > 65535 ? 65535 : dur);
    *marker = tx->sent == 0;
    ++tx->sent;
    return true;
}
