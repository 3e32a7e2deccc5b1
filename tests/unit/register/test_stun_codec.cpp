// The classic STUN encoder and decoder.
#include "net/stun.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

namespace {

using bytes = std::vector<unsigned char>;

// Appends v high byte first, the network order STUN uses: 40000 is 0x9C40 and becomes 9C 40. Bits
// above the low 16 are dropped by the casts, so a caller must keep v within 0 to 65535.
void put16(bytes &b, unsigned v)
{
    b.push_back(static_cast<unsigned char>(v >> 8));
    b.push_back(static_cast<unsigned char>(v));
}

// A message of the given type and attributes (type, value bytes); the
// length field is right unless length_delta says otherwise.
bytes message(unsigned type, const std::vector<std::pair<unsigned, bytes>> &attrs,
              int length_delta = 0)
{
    // The attributes are collected first because the header's length field, written ahead of them,
    // counts their bytes but not the 20 bytes of the header itself.
    bytes body;
    for (const auto &[t, v] : attrs) {
        put16(body, t);
        // The value goes in at its own size with no padding, so a test can send lengths that are
        // not a multiple of four, such as a 5-byte user name.
        put16(body, static_cast<unsigned>(v.size()));
        body.insert(body.end(), v.begin(), v.end());
    }
    bytes m;
    put16(m, type);
    // The sum is done in int so that length_delta may be negative. One 8-byte address makes a
    // 12-byte body, and a delta of 4 then makes the field claim 16.
    put16(m, static_cast<unsigned>(static_cast<int>(body.size()) + length_delta));
    // A fixed transaction id, A0 to AF, fills bytes 4 to 19 and completes the 20-byte header.
    for (int i = 0; i < 16; ++i)
        m.push_back(static_cast<unsigned char>(0xA0 + i));
    m.insert(m.end(), body.begin(), body.end());
    return m;
}

// Builds the 8-byte value of an address attribute: a zero byte, the family, the port high byte
// first, then the four address bytes. The family is not checked, which lets the malformed cases
// pass 2 or 7 where the good messages pass 1.
bytes address(unsigned family, unsigned port, unsigned a, unsigned b, unsigned c, unsigned d)
{
    return bytes{0, static_cast<unsigned char>(family), static_cast<unsigned char>(port >> 8),
                 static_cast<unsigned char>(port), static_cast<unsigned char>(a),
                 static_cast<unsigned char>(b), static_cast<unsigned char>(c),
                 static_cast<unsigned char>(d)};
}

// Holds all that one decoder call produced, so a test can check the verdict, the decoded fields
// and the printed text together.
struct parsed {
    bool ok;
    stun_message m;
    std::string out; // what the decoder printed on standard output
    std::string err; // and on standard error
};

// Runs the decoder once with both output streams captured. Googletest allows one capture per
// stream at a time, so a test must not have its own capture open when it calls this.
parsed parse(const bytes &b, bool trace = false)
{
    parsed p{};
    testing::internal::CaptureStdout();
    testing::internal::CaptureStderr();
    p.ok = stunParseMessage(reinterpret_cast<const char *>(b.data()),
                            static_cast<unsigned>(b.size()), &p.m, trace);
    p.err = testing::internal::GetCapturedStderr();
    p.out = testing::internal::GetCapturedStdout();
    return p;
}

// The 28 bytes are the 20-byte header, a 4-byte attribute head and a 4-byte value. The length
// field therefore reads 8, since it leaves the header out.
TEST(StunCodec, BindingRequestIs28BytesWithChangeRequestOnly)
{
    stun_message req;
    stunBuildReqSimple(&req, "", false, false, 0);
    char buf[STUN_MAX_MESSAGE];
    testing::internal::CaptureStdout();
    testing::internal::CaptureStderr();
    unsigned n = stunEncodeMessage(req, buf, sizeof buf, nullptr, true);
    std::string trace = testing::internal::GetCapturedStderr();
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "");
    // This must be an ASSERT: the checks below read buf up to byte 27, which holds nothing
    // meaningful if the encoder wrote less.
    ASSERT_EQ(n, 28u);
    const auto *u = reinterpret_cast<const unsigned char *>(buf);
    EXPECT_EQ(u[0], 0x00);
    EXPECT_EQ(u[1], 0x01);
    EXPECT_EQ(u[2], 0x00);
    EXPECT_EQ(u[3], 0x08);
    EXPECT_EQ(0, memcmp(u + 4, req.hdr.id, 16));
    // Attribute type 3, value length 4 and a zero value, as neither change flag was asked for. It
    // starts at offset 20, straight after the header.
    const unsigned char tail[] = {0x00, 0x03, 0x00, 0x04, 0, 0, 0, 0};
    EXPECT_EQ(0, memcmp(u + 20, tail, sizeof tail));
    EXPECT_NE(trace.find("Encoding stun message:"), std::string::npos) << trace;
    EXPECT_NE(trace.find("Encoding ChangeRequest: 0"), std::string::npos) << trace;
}

TEST(StunCodec, RequestsCarryDifferentIdsAndTheGivenFirstByte)
{
    stun_message a, b;
    stunBuildReqSimple(&a, "", false, false, 0);
    stunBuildReqSimple(&b, "", true, true, 0x5a);
    EXPECT_NE(0, memcmp(a.hdr.id, b.hdr.id, 16));
    EXPECT_EQ(b.hdr.id[0], 0x5a);
    // With both booleans set, both flags must be in the value. The user name test below sets the
    // second boolean alone and gets the IP flag, so the first one stands for the port.
    EXPECT_EQ(b.change_request, unsigned(STUN_CHANGE_IP_FLAG | STUN_CHANGE_PORT_FLAG));
    EXPECT_FALSE(a.has_username);
}

TEST(StunCodec, UserNameIsPaddedAndRoundTrips)
{
    stun_message req;
    stunBuildReqSimple(&req, "abcde", false, true, 0);
    char buf[STUN_MAX_MESSAGE];
    unsigned n = stunEncodeMessage(req, buf, sizeof buf, nullptr, false);
    // The five letters are padded to the next multiple of four, so the user name adds a 4-byte
    // head and 8 value bytes to the plain 28, which makes 40.
    ASSERT_EQ(n, 28u + 4 + 8);
    stun_message back;
    testing::internal::CaptureStdout();
    EXPECT_TRUE(stunParseMessage(buf, n, &back, false));
    testing::internal::GetCapturedStdout();
    EXPECT_TRUE(back.has_username);
    // Comparing as a C string also checks that the three padding bytes do not come back as part of
    // the name.
    EXPECT_STREQ(back.username.value, "abcde");
    EXPECT_EQ(back.change_request, unsigned(STUN_CHANGE_IP_FLAG));
}

TEST(StunCodec, EncoderRefusesASmallBuffer)
{
    stun_message req;
    stunBuildReqSimple(&req, "", false, false, 0);
    // One byte less than the smallest request needs. The encoder must report 0 rather than the
    // length of a cut-off message.
    char buf[27];
    EXPECT_EQ(stunEncodeMessage(req, buf, sizeof buf, nullptr, false), 0u);
}

TEST(StunCodec, BindingResponseGivesTheMappedAddress)
{
    parsed p = parse(message(0x0101, {{0x0001, address(1, 40000, 203, 0, 113, 5)}}));
    EXPECT_TRUE(p.ok);
    EXPECT_EQ(p.m.hdr.msg_type, 0x0101);
    ASSERT_TRUE(p.m.has_mapped_address);
    EXPECT_EQ(p.m.mapped_address.ipv4.port, 40000);
    // The decoder gives address and port as host-order numbers: 203, 0, 113 and 5 are CB, 00, 71
    // and 05 in hex, read from the top byte down.
    EXPECT_EQ(p.m.mapped_address.ipv4.addr, 0xCB007105u);
    EXPECT_EQ(p.out, "");
}

// The answer of Debian's stund: MAPPED, SOURCE and CHANGED addresses, then
// XOR-MAPPED-ADDRESS in its optional (0x8020) or standard (0x0020) form.
TEST(StunCodec, LaterAttributesAfterMappedAddressKeepIt)
{
    // Both type numbers must set the same has_xor_mapped_address flag, so the whole message is
    // decoded once with each.
    for (unsigned xor_type : {0x8020u, 0x0020u}) {
        parsed p = parse(message(0x0101, {{0x0001, address(1, 5060, 10, 1, 2, 3)},
                                          {0x0004, address(1, 3478, 127, 0, 0, 1)},
                                          {0x0005, address(1, 3479, 127, 0, 0, 2)},
                                          {xor_type, address(1, 0x1234, 1, 2, 3, 4)},
                                          {0x8022, {'s', 't', 'u', 'n'}}}));
        EXPECT_TRUE(p.ok) << std::hex << xor_type;
        EXPECT_TRUE(p.m.has_mapped_address);
        EXPECT_EQ(p.m.mapped_address.ipv4.addr, 0x0A010203u);
        EXPECT_TRUE(p.m.has_xor_mapped_address);
        EXPECT_TRUE(p.m.has_changed_address);
    }
}

TEST(StunCodec, LaterOccurrenceWins)
{
    parsed p = parse(message(0x0101, {{0x0001, address(1, 1, 1, 1, 1, 1)},
                                      {0x0001, address(1, 2, 2, 2, 2, 2)}}));
    EXPECT_TRUE(p.ok);
    // A repeated attribute replaces the earlier one without making the message bad, so port 2 from
    // the second address remains, not port 1.
    EXPECT_EQ(p.m.mapped_address.ipv4.port, 2);
}

// One refused message together with what the decoder must say about it. An empty printed text
// means that no complaint is checked, only the refusal.
struct bad_case {
    const char *name;
    bytes data;
    const char *printed; // expected output of the decoder (substring)
    bool mapped_kept;    // a MAPPED-ADDRESS before the problem is kept
};

TEST(StunCodec, MalformedMessagesAreRefusedWithTheirComplaint)
{
    // A well-formed address put ahead of the fault in some cases, to show that what was decoded
    // before the fault stays in the result.
    bytes mapped = address(1, 7, 9, 9, 9, 9);
    // Numbers in the expected text follow from message(). In the length field case the body is 4 +
    // 8 = 12 bytes, so the field claims 12 + 4 = 16 while the whole message is 20 + 12 = 32 bytes,
    // hence "16 - 32".
    std::vector<bad_case> cases = {
        {"short", bytes(19, 0), "Bad message\n", false},
        {"length field", message(0x0101, {{0x0001, mapped}}, 4),
         "Message header length doesn't match message size: 16 - 32\n", false},
        {"attribute too long",
         [] {
             bytes m = message(0x0101, {{0x0001, bytes(8, 0)}});
             // Byte 23 is the low byte of the first attribute's length: the header ends at 20, the
             // type takes 20 and 21, the length 22 and 23. The header's own length stays right, so
             // the decoder gets past that check and reaches the attribute.
             m[23] = 40; // the attribute claims 40 bytes
             return m;
         }(),
         "claims attribute is larger than size of message (attribute type=1)\n", false},
        {"address length", message(0x0101, {{0x0001, bytes(6, 0)}}),
         "hdrlen wrong for Address\nproblem parsing MappedAaddress\n", false},
        {"ipv6", message(0x0101, {{0x0001, mapped}, {0x0004, address(2, 1, 0, 0, 0, 0)}}),
         "ipv6 not supported\nproblem parsing SourceAddress\n", true},
        {"family", message(0x0101, {{0x0005, address(7, 1, 0, 0, 0, 0)}}),
         "bad address family: 7\nproblem parsing ChangeAddress\n", false},
        {"change request",
         message(0x0001, {{0x0003, bytes(2, 0)}}),
         "hdr length = 2 expecting 4\nIncorrect size for ChangRequest\nproblem parsing "
         "ChangeRequest\n",
         false},
        {"user name length", message(0x0001, {{0x0006, bytes(5, 'a')}}),
         "Bad length string 5\nproblem parsing Username\n", false},
        {"user name size", message(0x0001, {{0x0006, bytes(256, 'a')}}),
         "String is too large\nproblem parsing Username\n", false},
        {"password", message(0x0001, {{0x0007, bytes(3, 'a')}}),
         "problem parsing Password\n", false},
        {"integrity", message(0x0101, {{0x0001, mapped}, {0x0008, bytes(16, 0)}}),
         "MessageIntegrity must be 20 bytes\nproblem parsing MessageIntegrity\n", true},
        {"error code", message(0x0111, {{0x0009, bytes(264, 'x')}}),
         "head on Error too large\nproblem parsing ErrorCode\n", false},
        {"error code head", message(0x0111, {{0x0009, bytes(2, 0)}}),
         "problem parsing ErrorCode\n", false},
        {"unknown attributes", message(0x0111, {{0x000A, bytes(6, 0)}}),
         "problem parsing UnknownAttribute\n", false},
        {"reflected from", message(0x0101, {{0x000B, bytes(4, 0)}}),
         "problem parsing ReflectedFrom\n", false},
        {"unknown mandatory", message(0x0101, {{0x0001, mapped}, {0x0030, bytes(4, 0)}}), "",
         true},
    };
    for (const auto &c : cases) {
        // Traced, each complaint goes to standard error, line by line.
        parsed p = parse(c.data, true);
        EXPECT_FALSE(p.ok) << c.name;
        EXPECT_EQ(p.out, "") << c.name;
        size_t at = 0;
        const std::string printed = c.printed;
        // Each expected line is searched for from where the previous one was found, so the order
        // counts but other trace text may stand between them. Text after the last newline would
        // not be checked, so every non-empty expectation ends with one.
        for (size_t from = 0, nl; (nl = printed.find('\n', from)) != std::string::npos;
             from = nl + 1) {
            at = p.err.find(printed.substr(from, nl - from), at);
            // Stopping here matters, because a failed find leaves npos in the variable that the
            // next search starts from.
            ASSERT_NE(at, std::string::npos) << c.name << ": " << p.err;
        }
        EXPECT_EQ(p.m.has_mapped_address, c.mapped_kept) << c.name;
    }
}

// Untraced, a flood of bad datagrams prints nothing on standard output and
// at most one line on standard error.
TEST(StunCodec, MalformedFloodIsOneLineAtMost)
{
    bytes bad = message(0x0101, {{0x0001, bytes(6, 0)}});
    testing::internal::CaptureStdout();
    testing::internal::CaptureStderr();
    stun_message m;
    // The same stun_message takes all 1000 results, as in a receive loop. The value is 6 bytes
    // where an address needs 8, so each call is refused.
    for (int i = 0; i < 1000; ++i)
        EXPECT_FALSE(stunParseMessage(reinterpret_cast<const char *>(bad.data()),
                                      static_cast<unsigned>(bad.size()), &m, false));
    std::string err = testing::internal::GetCapturedStderr();
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "");
    EXPECT_LE(std::count(err.begin(), err.end(), '\n'), 1) << err;
}

TEST(StunCodec, ShortDatagramLeavesTheTypeZeroAndALengthMismatchKeepsIt)
{
    // Ten bytes are less than a header. Every byte is 1, so a decoder that read the type anyway
    // would report 0x0101, a binding response, and the caller could mistake the scrap for an
    // answer.
    EXPECT_EQ(parse(bytes(10, 1)).m.hdr.msg_type, 0);
    // Here the 20-byte header is whole but claims 8 bytes of attributes that are not there. The
    // type is stored before the lengths are compared and so survives the refusal.
    EXPECT_EQ(parse(message(0x0101, {}, 8)).m.hdr.msg_type, 0x0101);
}

TEST(StunCodec, SipTextIsNotStun)
{
    std::string sip = "OPTIONS sip:100@127.0.0.1 SIP/2.0\r\nContent-Length: 0\r\n\r\n";
    parsed p = parse(bytes(sip.begin(), sip.end()));
    EXPECT_FALSE(p.ok);
    // The first two letters, O and P, would read as type 0x4F50, which cannot be taken for a
    // binding response.
    EXPECT_NE(p.m.hdr.msg_type, 0x0101);
    // Not STUN at all, which is no complaint.
    EXPECT_EQ(p.out, "");
    EXPECT_EQ(p.err, "");
}

TEST(StunCodec, ErrorAndUnknownAttributesRoundTrip)
{
    stun_message m;
    m.hdr.msg_type = STUN_BINDING_ERROR_RESPONSE;
    m.has_error_code = true;
    // The code is split into hundreds and rest: class 4 and number 20 stand for 420.
    m.error_code.error_class = 4;
    m.error_code.number = 20;
    // Eight bytes take in the terminating zero of the seven-letter word. The size below counts it
    // too, so the reason can be read back as a C string.
    memcpy(m.error_code.reason, "Unknown", 8);
    m.error_code.size_reason = 8;
    m.has_unknown_attributes = true;
    // Three 2-byte types take 6 bytes, which is no multiple of four. An odd count is what makes
    // the encoder add a filler entry, so the decoder sees four.
    m.unknown_attributes.num_attributes = 3;
    m.unknown_attributes.attr_type[0] = 0x0010;
    m.unknown_attributes.attr_type[1] = 0x0011;
    m.unknown_attributes.attr_type[2] = 0x0012;
    char buf[STUN_MAX_MESSAGE];
    unsigned n = stunEncodeMessage(m, buf, sizeof buf, nullptr, false);
    ASSERT_GT(n, 20u);
    stun_message back;
    testing::internal::CaptureStdout();
    EXPECT_TRUE(stunParseMessage(buf, n, &back, false));
    testing::internal::GetCapturedStdout();
    EXPECT_EQ(back.error_code.error_class, 4);
    EXPECT_EQ(back.error_code.number, 20);
    EXPECT_STREQ(back.error_code.reason, "Unknown");
    EXPECT_EQ(back.unknown_attributes.num_attributes, 4); // padded with the last
    EXPECT_EQ(back.unknown_attributes.attr_type[3], 0x0012);
}

TEST(StunCodec, TraceOfAddressesOnDecoding)
{
    bytes b = message(0x0101, {{0x0001, address(1, 40000, 203, 0, 113, 5)}});
    parsed p = parse(b, true);
    EXPECT_EQ(p.out, "");
    // The newline in the searched text pins the end of the port, so further digits after 40000
    // would not match.
    EXPECT_NE(p.err.find("MappedAddress = 203.0.113.5:40000\n"), std::string::npos) << p.err;
}

} // namespace
