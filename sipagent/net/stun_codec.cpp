// Encoder and decoder of classic STUN messages (RFC 3489). Numbers on the
// wire are big-endian; the record holds them in host order.
#include "net/stun.h"

#include "runtime/log.h"
#include "runtime/seed.h"

#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <string>

namespace {

// Why a datagram that looks like STUN is not a good message. Anyone can send
// them: with tracing every complaint goes to standard error, otherwise they
// are counted and at most one line every ten seconds says so.
bool s_trace = false;
// A complaint less than this many milliseconds after the last reported one is only counted.
constexpr int64_t kComplaintGapMs = 10000;

// Milliseconds from the monotonic clock, so setting the wall clock neither stretches nor cuts
// short the gap between complaints. 12 s and 345678901 ns give 12345; the seconds are widened to
// 64 bits before the multiplication.
int64_t monotonic_ms()
{
    timespec ts{};
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return static_cast<int64_t>(ts.tv_sec) * 1000 + ts.tv_nsec / 1000000;
}

// Detail lines appear only while s_trace is on, and their arguments are not evaluated otherwise.
// The do/while wrapper makes a call one statement, so it can stand unbraced under an if.
#define STUN_DETAIL(...)    \
    do {                    \
        if (s_trace)        \
            LOG(__VA_ARGS__); \
    } while (0)

// Expects host order: the top byte of addr is printed first. The longest result has 21 characters,
// so 32 bytes are enough.
std::string address_text(const stun_addr4 &a)
{
    char t[32];
    std::snprintf(t, sizeof t, "%u.%u.%u.%u:%u", a.addr >> 24 & 0xff, a.addr >> 16 & 0xff,
                  a.addr >> 8 & 0xff, a.addr & 0xff, a.port);
    return t;
}

// Reports why decoding stopped. Without tracing the first complaint is logged at once and later
// ones are limited by time. With the last report at 0 ms, complaints at 3000 and 9999 are counted,
// and one at 10000 is logged with "2 more".
__attribute__((format(printf, 1, 2))) void complain(const char *fmt, ...)
{
    // These three are shared by all callers, so different kinds of complaint use up the same
    // ten-second allowance.
    static int64_t last_ms = 0;
    static bool said = false;
    static unsigned long quiet = 0;
    int64_t now = monotonic_ms();
    // said lets the very first complaint through whatever the clock reads, since last_ms is still
    // 0 then.
    if (!s_trace && said && now - last_ms < kComplaintGapMs) {
        ++quiet;
        return;
    }
    char why[160];
    va_list ap;
    va_start(ap, fmt);
    std::vsnprintf(why, sizeof why, fmt, ap);
    va_end(ap);
    // The callers' texts end in a newline, which would otherwise land in the middle of the warning
    // below.
    if (size_t n = strlen(why); n && why[n - 1] == '\n')
        why[n - 1] = 0;
    // A traced complaint leaves the limiter's time and count as they were.
    if (s_trace) {
        LOG("%s", why);
        return;
    }
    LOG_WARN("malformed STUN datagram: %s (%lu more since the last report)", why, quiet);
    said = true;
    last_ms = now;
    quiet = 0;
}

uint16_t get16(const unsigned char *p) { return static_cast<uint16_t>(p[0] << 8 | p[1]); }

uint32_t get32(const unsigned char *p)
{
    // Each byte is widened to unsigned first: a plain byte is promoted to int, and 0x80 or more
    // shifted left by 24 would reach its sign bit.
    return static_cast<uint32_t>(p[0]) << 24 | static_cast<uint32_t>(p[1]) << 16 |
           static_cast<uint32_t>(p[2]) << 8 | p[3];
}

void put16(unsigned char *p, uint16_t v)
{
    p[0] = static_cast<unsigned char>(v >> 8);
    p[1] = static_cast<unsigned char>(v);
}

void put32(unsigned char *p, uint32_t v)
{
    // High half first, which together with put16 gives big-endian order: 0x01020304 is written as
    // 01 02 03 04.
    put16(p, static_cast<uint16_t>(v >> 16));
    put16(p + 2, static_cast<uint16_t>(v));
}

// ---- decoding -------------------------------------------------------------

bool parse_address(const unsigned char *body, unsigned int len, stun_atr_address4 *out)
{
    // One padding byte, one family byte, two of port and four of IPv4 address.
    if (len != 8) {
        STUN_DETAIL("hdrlen wrong for Address\n");
        return false;
    }
    // pad and family are stored before the family is checked, so out may be partly filled on
    // failure; parse_attribute passes a local for that reason.
    out->pad = body[0];
    out->family = body[1];
    if (out->family == 2) {
        STUN_DETAIL("ipv6 not supported\n");
        return false;
    }
    if (out->family != 1) {
        STUN_DETAIL("bad address family: %x\n", out->family);
        return false;
    }
    out->ipv4.port = get16(body + 2);
    out->ipv4.addr = get32(body + 4);
    return true;
}

bool parse_change_request(const unsigned char *body, unsigned int len, uint32_t *out)
{
    if (len != 4) {
        STUN_DETAIL("hdr length = %u expecting %d\n", len, 4);
        STUN_DETAIL("Incorrect size for ChangRequest\n");
        return false;
    }
    *out = get32(body);
    return true;
}

bool parse_string(const unsigned char *body, unsigned int len, stun_atr_string *out)
{
    // Keeps one byte free for the terminator. With the multiple-of-4 rule below, the longest
    // accepted value is 252 bytes.
    if (len >= STUN_MAX_STRING) {
        STUN_DETAIL("String is too large\n");
        return false;
    }
    if (len % 4 != 0) {
        STUN_DETAIL("Bad length string %u\n", len);
        return false;
    }
    memcpy(out->value, body, len);
    out->value[len] = 0;
    // size is the length on the wire, so zero padding sent by the peer is counted in it and
    // strlen(value) may be smaller.
    out->size = static_cast<uint16_t>(len);
    return true;
}

bool parse_integrity(const unsigned char *body, unsigned int len, uint8_t *out)
{
    if (len != STUN_INTEGRITY_LEN) {
        STUN_DETAIL("MessageIntegrity must be 20 bytes\n");
        return false;
    }
    memcpy(out, body, STUN_INTEGRITY_LEN);
    return true;
}

bool parse_error(const unsigned char *body, unsigned int len, stun_atr_error *out)
{
    // The 4-byte head (reserved, class, number) must be there.
    if (len > STUN_MAX_ERROR_LEN || len < 4) {
        STUN_DETAIL("head on Error too large\n");
        return false;
    }
    // Only the low three bits of this byte carry the class; the bits above them are masked off.
    out->error_class = body[2] & 0x7;
    out->number = body[3];
    // The reason is what follows the 4-byte head: at the limit of 263 that is 259 bytes, which
    // leaves the last byte of reason for the terminator. The check above keeps this subtraction
    // from wrapping.
    out->size_reason = static_cast<uint16_t>(len - 4);
    memcpy(out->reason, body + 4, out->size_reason);
    out->reason[out->size_reason] = 0;
    return true;
}

bool parse_unknown(const unsigned char *body, unsigned int len, stun_atr_unknown *out)
{
    // Leaves lengths 0, 4, 8, 12 and 16, hence at most 8 two-byte entries, exactly what attr_type
    // holds.
    if (len > 19 || len % 4 != 0)
        return false;
    out->num_attributes = static_cast<uint16_t>(len / 2);
    for (unsigned int i = 0; i < out->num_attributes; ++i)
        out->attr_type[i] = get16(body + 2 * i);
    return true;
}

void trace_address(bool trace, const char *what, const stun_atr_address4 &a)
{
    if (trace)
        LOG("%s%s", what, address_text(a.ipv4).c_str());
}

// One attribute into the record; false ends the decoding.
bool parse_attribute(uint16_t type, const unsigned char *body, unsigned int len, stun_message *m,
                     bool trace)
{
    // Ties an attribute type to its flag and value in the record through member pointers, so the
    // address attributes share one decoding path.
    struct address_slot {
        uint16_t type;
        bool stun_message::*has;
        stun_atr_address4 stun_message::*value;
        const char *failure;
        const char *trace;
    };
    // Both XOR types fill the same field; if a message carries the two, the later one stays.
    static constexpr address_slot kAddresses[] = {
        {STUN_MAPPED_ADDRESS, &stun_message::has_mapped_address, &stun_message::mapped_address,
         "problem parsing MappedAaddress\n", "MappedAddress = "},
        {STUN_RESPONSE_ADDRESS, &stun_message::has_response_address,
         &stun_message::response_address, "problem parsing ResponseAddress\n",
         "ResponseAddress = "},
        {STUN_SOURCE_ADDRESS, &stun_message::has_source_address, &stun_message::source_address,
         "problem parsing SourceAddress\n", "SourceAddress = "},
        {STUN_CHANGED_ADDRESS, &stun_message::has_changed_address, &stun_message::changed_address,
         "problem parsing ChangeAddress\n", "ChangedAddress = "},
        {STUN_REFLECTED_FROM, &stun_message::has_reflected_from, &stun_message::reflected_from,
         "problem parsing ReflectedFrom\n", "ReflectedFrom = "},
        {STUN_XOR_MAPPED_ADDRESS, &stun_message::has_xor_mapped_address,
         &stun_message::xor_mapped_address, "problem parsing XorMappedAddress\n",
         "XorMappedAddress = "},
        {STUN_XOR_MAPPED_ADDRESS_OLD, &stun_message::has_xor_mapped_address,
         &stun_message::xor_mapped_address, "problem parsing XorMappedAddress\n",
         "XorMappedAddress = "},
    };
    for (const auto &slot : kAddresses) {
        if (slot.type != type)
            continue;
        // Decoded aside and copied only on success, so a bad repeat of an address attribute leaves
        // the earlier good one and its flag in the record.
        stun_atr_address4 value;
        if (!parse_address(body, len, &value)) {
            complain("%s", slot.failure);
            return false;
        }
        m->*slot.value = value;
        m->*slot.has = true;
        trace_address(trace, slot.trace, value);
        return true;
    }
    bool ok;
    const char *failure;
    switch (type) {
    case STUN_CHANGE_REQUEST:
        // The flag takes the parser's result, here and in the cases below. A malformed repeat
        // therefore clears a flag that an earlier good attribute had set, unlike the address
        // attributes above.
        ok = m->has_change_request = parse_change_request(body, len, &m->change_request);
        failure = "problem parsing ChangeRequest\n";
        break;
    case STUN_USERNAME:
        ok = m->has_username = parse_string(body, len, &m->username);
        failure = "problem parsing Username\n";
        break;
    case STUN_PASSWORD:
        ok = m->has_password = parse_string(body, len, &m->password);
        failure = "problem parsing Password\n";
        break;
    case STUN_MESSAGE_INTEGRITY:
        ok = m->has_message_integrity = parse_integrity(body, len, m->message_integrity);
        failure = "problem parsing MessageIntegrity\n";
        break;
    case STUN_ERROR_CODE:
        ok = m->has_error_code = parse_error(body, len, &m->error_code);
        failure = "problem parsing ErrorCode\n";
        break;
    case STUN_UNKNOWN_ATTRIBUTES:
        ok = m->has_unknown_attributes = parse_unknown(body, len, &m->unknown_attributes);
        failure = "problem parsing UnknownAttribute\n";
        break;
    // Neither outcome is reported: 0x8022 is passed over and decoding goes on, while 0x0024 stops
    // it. What was decoded earlier remains, and transport_stun_filter relies on that for
    // MAPPED-ADDRESS.
    default:
        // Optional attributes (0x8000 and up) are skipped; an unknown
        // mandatory one ends the decoding.
        return type >= 0x8000;
    }
    if (!ok)
        complain("%s", failure);
    return ok;
}

// ---- encoding -------------------------------------------------------------

struct writer {
    // The caller's buffer, not owned. pos never exceeds size, so size - pos cannot wrap.
    unsigned char *buf;
    unsigned int size;
    unsigned int pos = 0;
    // Once false it stays false, so a smaller piece cannot slip in after one that was left out.
    // The encoder can thus write everything and test this once at the end.
    bool fits = true;

    // Reserves the next n bytes, or returns null when they do not fit. With size 30, the header
    // and an attribute head take 24; an address then needs 8 of the remaining 6, so fits turns
    // false.
    unsigned char *take(unsigned int n)
    {
        if (!fits || size - pos < n) {
            fits = false;
            return nullptr;
        }
        unsigned char *p = buf + pos;
        pos += n;
        return p;
    }
    void attr_head(uint16_t type, uint16_t len)
    {
        if (unsigned char *p = take(4)) {
            put16(p, type);
            put16(p + 2, len);
        }
    }
    void address(uint16_t type, const stun_atr_address4 &a)
    {
        attr_head(type, 8);
        if (unsigned char *p = take(8)) {
            p[0] = a.pad;
            p[1] = a.family;
            put16(p + 2, a.ipv4.port);
            put32(p + 4, a.ipv4.addr);
        }
    }
    // len is written as given, without rounding up; a value that needs padding must already
    // include it in its size.
    void bytes(uint16_t type, const void *data, uint16_t len)
    {
        attr_head(type, len);
        if (unsigned char *p = take(len))
            memcpy(p, data, len);
    }
};

} // namespace

void printStunAddress4(const stun_addr4 &a)
{
    std::fputs(address_text(a).c_str(), stderr);
}

// Callers may use the record even after false: transport_stun_filter ignores the result and looks
// at the type and the flags. The record is therefore cleared before the data is checked, and the
// header is stored before the length is compared.
bool stunParseMessage(const char *data, unsigned int size, stun_message *msg, bool trace)
{
    if (!msg)
        return false;
    *msg = stun_message{};
    // Stays in force until the next call and steers both STUN_DETAIL and complain.
    s_trace = trace;
    if (!data || size < STUN_HEADER_LEN) {
        STUN_DETAIL("Bad message\n");
        return false;
    }
    auto *p = reinterpret_cast<const unsigned char *>(data);
    msg->hdr.msg_type = get16(p);
    msg->hdr.msg_length = get16(p + 2);
    memcpy(msg->hdr.id, p + 4, STUN_ID_LEN);
    // The length field leaves out the 20-byte header, so a 28-byte datagram must say 8. SIP
    // datagrams are offered here too and normally fail this test, which is why it gives a detail
    // line and not a counted complaint.
    if (static_cast<unsigned int>(msg->hdr.msg_length) + STUN_HEADER_LEN != size) {
        STUN_DETAIL("Message header length doesn't match message size: %d - %u\n",
                    msg->hdr.msg_length, size);
        return false;
    }
    const unsigned char *body = p + STUN_HEADER_LEN;
    unsigned int left = msg->hdr.msg_length;
    while (left > 0) {
        // Too little left for a type and a length, so there is no type to report and 0 stands in.
        if (left < 4) {
            complain("claims attribute is larger than size of message (attribute type=%x)\n", 0);
            return false;
        }
        uint16_t type = get16(body);
        unsigned int len = get16(body + 2);
        // left is at least 4 here, so the subtraction cannot wrap. This bound is what lets the
        // attribute parsers read len bytes without knowing where the datagram ends.
        if (len > left - 4) {
            complain("claims attribute is larger than size of message (attribute type=%x)\n",
                     type);
            return false;
        }
        if (!parse_attribute(type, body + 4, len, msg, trace))
            return false;
        // The next attribute starts right after the value, with no rounding up to 4. With left at
        // 12 and len at 8, left becomes 0 and the loop ends.
        body += 4 + len;
        left -= 4 + len;
    }
    return true;
}

void stunBuildReqSimple(stun_message *msg, const char *username, bool change_port, bool change_ip,
                        unsigned int id)
{
    if (!msg)
        return;
    *msg = stun_message{};
    msg->hdr.msg_type = STUN_BINDING_REQUEST;
    process_random_bytes(msg->hdr.id, STUN_ID_LEN);
    if (id != 0)
        msg->hdr.id[0] = static_cast<uint8_t>(id);
    msg->has_change_request = true;
    msg->change_request = (change_ip ? STUN_CHANGE_IP_FLAG : 0) |
                          (change_port ? STUN_CHANGE_PORT_FLAG : 0);
    if (username && *username) {
        size_t n = strnlen(username, STUN_MAX_STRING - 4);
        memcpy(msg->username.value, username, n);
        msg->username.size = static_cast<uint16_t>((n + 3) / 4 * 4);
        msg->has_username = true;
    }
}

// On failure buf may already hold the beginning of the message, so only a non-zero result makes
// its content usable. An XOR-MAPPED-ADDRESS in the record is not written.
unsigned int stunEncodeMessage(const stun_message &m, char *buf, unsigned int size,
                               const char *, bool trace)
{
    if (!buf)
        return 0;
    writer w{reinterpret_cast<unsigned char *>(buf), size};
    if (trace)
        LOG("Encoding stun message:");
    if (unsigned char *h = w.take(STUN_HEADER_LEN)) {
        put16(h, m.hdr.msg_type);
        // Holds the place of the length, which is known only after the last attribute.
        put16(h + 2, 0);
        memcpy(h + 4, m.hdr.id, STUN_ID_LEN);
    }
    if (m.has_mapped_address)
        w.address(STUN_MAPPED_ADDRESS, m.mapped_address);
    if (m.has_response_address)
        w.address(STUN_RESPONSE_ADDRESS, m.response_address);
    if (m.has_change_request) {
        if (trace)
            LOG("Encoding ChangeRequest: %x", m.change_request);
        w.attr_head(STUN_CHANGE_REQUEST, 4);
        if (unsigned char *p = w.take(4))
            put32(p, m.change_request);
    }
    if (m.has_source_address)
        w.address(STUN_SOURCE_ADDRESS, m.source_address);
    if (m.has_changed_address)
        w.address(STUN_CHANGED_ADDRESS, m.changed_address);
    // The size goes out unchanged; stunBuildReqSimple has already rounded it.
    if (m.has_username)
        w.bytes(STUN_USERNAME, m.username.value, m.username.size);
    if (m.has_password)
        w.bytes(STUN_PASSWORD, m.password.value, m.password.size);
    if (m.has_error_code) {
        w.attr_head(STUN_ERROR_CODE, static_cast<uint16_t>(4 + m.error_code.size_reason));
        if (unsigned char *p = w.take(4)) {
            put16(p, 0);
            p[2] = m.error_code.error_class;
            p[3] = m.error_code.number;
        }
        if (unsigned char *p = w.take(m.error_code.size_reason))
            memcpy(p, m.error_code.reason, m.error_code.size_reason);
    }
    if (m.has_unknown_attributes) {
        uint16_t n = m.unknown_attributes.num_attributes;
        // Keeps the loop below inside attr_type if the record claims more entries than it can
        // hold.
        if (n > STUN_MAX_UNKNOWN)
            n = STUN_MAX_UNKNOWN;
        // Padded to a multiple of 4 by repeating the last entry (RFC 3489).
        uint16_t slots = static_cast<uint16_t>((n + 1) / 2 * 2);
        // Three entries take four slots and a length of 8, the third entry being written twice.
        // With none, the length is 0 and the loop does not run, so n - 1 is never used as an
        // index.
        w.attr_head(STUN_UNKNOWN_ATTRIBUTES, static_cast<uint16_t>(slots * 2));
        for (uint16_t i = 0; i < slots; ++i)
            if (unsigned char *p = w.take(2))
                put16(p, m.unknown_attributes.attr_type[i < n ? i : n - 1]);
    }
    if (m.has_reflected_from)
        w.address(STUN_REFLECTED_FROM, m.reflected_from);
    if (!w.fits)
        return 0;
    // Everything fitted, so the header is in the buffer and pos is at least 20; the length written
    // leaves the header out, as stunParseMessage expects.
    put16(w.buf + 2, static_cast<uint16_t>(w.pos - STUN_HEADER_LEN));
    return w.pos;
}
