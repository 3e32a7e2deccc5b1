// Wire records of the media gateway protocol as bytes: encoding, decoding and
// bounds.
#include "media/mgcli_wire.h"

#include <gtest/gtest.h>

#include <arpa/inet.h>

#include <cstring>

namespace {

using bytes = std::vector<uint8_t>;

mg_media_fmt g729_fmt()
{
    mg_media_fmt f;
    std::snprintf(f.name, sizeof f.name, "g729ab");
    f.payload_type = 18;
    f.bit_rate = 0x01020304;
    f.clock_rate = 8000;
    f.frame_size = 10;
    f.samples_per_frame = 0x0a0b;
    f.frames_per_packet = 2;
    f.frame_duration = 10;
    return f;
}

TEST(MgcliWire, FormatBytesFieldByField)
{
    bytes out;
    mg_media_fmt f = g729_fmt();
    ASSERT_EQ(mgcli_put_fmt(out, &f), MG_FMT_WIRE_LEN);
    ASSERT_EQ(out.size(), 51u);
    EXPECT_EQ(std::memcmp(out.data(), "g729ab", 6), 0);
    for (int i = 6; i < 32; ++i)
        EXPECT_EQ(out[i], 0) << i;
    EXPECT_EQ(out[32], 18);
    EXPECT_EQ(bytes(out.begin() + 33, out.begin() + 37), (bytes{4, 3, 2, 1}));
    EXPECT_EQ(out[37], 0);
    EXPECT_EQ(bytes(out.begin() + 38, out.begin() + 42), (bytes{0x40, 0x1f, 0, 0}));
    EXPECT_EQ(bytes(out.begin() + 42, out.begin() + 44), (bytes{10, 0}));
    EXPECT_EQ(bytes(out.begin() + 44, out.begin() + 46), (bytes{0x0b, 0x0a}));
    EXPECT_EQ(bytes(out.begin() + 46, out.begin() + 48), (bytes{2, 0}));
    EXPECT_EQ(bytes(out.begin() + 48, out.begin() + 50), (bytes{10, 0}));
    EXPECT_EQ(out[50], 0);

    mg_media_fmt back;
    ASSERT_EQ(mgcli_get_fmt(out.data(), out.size(), &back), MG_FMT_WIRE_LEN);
    EXPECT_STREQ(back.name, "g729ab");
    EXPECT_EQ(back.payload_type, 18);
    EXPECT_EQ(back.bit_rate, 0x01020304u);
    EXPECT_EQ(back.clock_rate, 8000u);
    EXPECT_EQ(back.frame_size, 10);
    EXPECT_EQ(back.samples_per_frame, 0x0a0b);
    EXPECT_EQ(back.frames_per_packet, 2);
    EXPECT_EQ(back.frame_duration, 10);
    EXPECT_EQ(mgcli_get_fmt(out.data(), 50, &back), -1);
}

TEST(MgcliWire, NameFieldsAreBoundedByTheirWidth)
{
    // A name of all 32 bytes without a zero byte stays within its field.
    bytes in(MG_FMT_WIRE_LEN, 0);
    std::memset(in.data(), 'x', 32);
    in[32] = 0x77;
    mg_media_fmt f;
    ASSERT_EQ(mgcli_get_fmt(in.data(), in.size(), &f), MG_FMT_WIRE_LEN);
    EXPECT_EQ(std::strlen(f.name), 32u);
    EXPECT_EQ(f.payload_type, 0x77);
    // Text after the first zero byte is dropped.
    in[3] = 0;
    ASSERT_EQ(mgcli_get_fmt(in.data(), in.size(), &f), MG_FMT_WIRE_LEN);
    EXPECT_STREQ(f.name, "xxx");
    // A name filling the whole field goes out without a terminator.
    mg_media_fmt big;
    std::memset(big.name, 'y', MG_NAME_LEN);
    bytes out;
    ASSERT_EQ(mgcli_put_fmt(out, &big), MG_FMT_WIRE_LEN);
    EXPECT_EQ(out[31], 'y');
    EXPECT_EQ(out[32], 0); // the payload type
}

TEST(MgcliWire, ChannelRecordWithAndWithoutFormat)
{
    mg_channel ch;
    ch.id = 0x11223344;
    ch.type = 1;
    ch.mode = 3;
    mg_addr_set(&ch.addr[MG_REMOTE_RTP], inet_addr("10.1.2.3"), 4000);
    mg_addr_set(&ch.addr[MG_REMOTE_RTCP], inet_addr("10.1.2.3"), 4001);
    bytes out;
    ASSERT_EQ(mgcli_put_channel(out, &ch), MG_CHANNEL_WIRE_LEN);
    EXPECT_EQ(bytes(out.begin(), out.begin() + 4), (bytes{0x44, 0x33, 0x22, 0x11}));
    EXPECT_EQ(bytes(out.begin() + 4, out.begin() + 8), (bytes{1, 0, 0, 0}));
    EXPECT_EQ(out[8], 3);
    EXPECT_EQ(bytes(out.begin() + 9, out.begin() + 21), bytes(12, 0)); // addresses 1, 2 absent
    EXPECT_EQ(bytes(out.begin() + 21, out.begin() + 27), (bytes{10, 1, 2, 3, 0x0f, 0xa0}));
    EXPECT_EQ(bytes(out.begin() + 27, out.begin() + 33), (bytes{10, 1, 2, 3, 0x0f, 0xa1}));

    mg_channel back;
    ASSERT_EQ(mgcli_get_channel(out.data(), out.size(), &back), MG_CHANNEL_WIRE_LEN);
    EXPECT_EQ(back.id, ch.id);
    EXPECT_EQ(back.type, 1u);
    EXPECT_EQ(back.mode, 3u);
    EXPECT_FALSE(mg_addr_present(&back.addr[MG_LOCAL_RTP]));
    EXPECT_FALSE(mg_addr_present(&back.addr[MG_LOCAL_RTCP]));
    ASSERT_TRUE(mg_addr_present(&back.addr[MG_REMOTE_RTP]));
    EXPECT_EQ(ntohs(back.addr[MG_REMOTE_RTCP].sin_port), 4001);
    EXPECT_FALSE(back.has_fmt);

    ch.has_fmt = true;
    ch.fmt = g729_fmt();
    out.clear();
    ASSERT_EQ(mgcli_put_channel(out, &ch), MG_CHANNEL_FMT_WIRE_LEN);
    ASSERT_EQ(mgcli_get_channel(out.data(), out.size(), &back), MG_CHANNEL_FMT_WIRE_LEN);
    EXPECT_TRUE(back.has_fmt);
    EXPECT_STREQ(back.fmt.name, "g729ab");

    // Mode is one byte on the wire.
    ch.mode = 256;
    EXPECT_EQ(mgcli_put_channel(out, &ch), -1);
}

struct LengthCase {
    size_t len;
    int result;
    bool fmt;
};

TEST(MgcliWire, ChannelRecordLengths)
{
    mg_channel ch;
    ch.has_fmt = true;
    ch.fmt = g729_fmt();
    bytes rec;
    mgcli_put_channel(rec, &ch);
    rec.resize(100, 0xee); // over-long input: the rest is not the record's
    const LengthCase cases[] = {
        {0, -1, false}, {32, -1, false}, {33, 33, false}, {34, -1, false},
        {83, -1, false}, {84, 84, true}, {100, 84, true},
    };
    for (const LengthCase &c : cases) {
        mg_channel back;
        EXPECT_EQ(mgcli_get_channel(rec.data(), c.len, &back), c.result) << c.len;
        if (c.result > 0) {
            EXPECT_EQ(back.has_fmt, c.fmt) << c.len;
        }
    }
}

TEST(MgcliWire, AddressZeroBytesAreAbsent)
{
    bytes zero(6, 0);
    sockaddr_in sa;
    ASSERT_EQ(mgcli_get_addr(zero.data(), zero.size(), &sa), 6);
    EXPECT_FALSE(mg_addr_present(&sa));
    bytes port_only{0, 0, 0, 0, 0x13, 0x88};
    ASSERT_EQ(mgcli_get_addr(port_only.data(), 6, &sa), 6);
    EXPECT_TRUE(mg_addr_present(&sa));
    EXPECT_EQ(ntohs(sa.sin_port), 5000);
    EXPECT_EQ(mgcli_get_addr(port_only.data(), 5, &sa), -1);
}

mg_info sample_info(int ndev, int nfmt)
{
    mg_info info;
    std::snprintf(info.type_name, sizeof info.type_name, "zeq-mg");
    for (int d = 0; d < ndev; ++d) {
        mg_device dev;
        dev.type = d == 0 ? MG_DEV_AUDIO : MG_DEV_VIDEO;
        std::snprintf(dev.name, sizeof dev.name, "dev%d", d);
        for (int k = 0; k < nfmt; ++k) {
            mg_media_fmt f;
            std::snprintf(f.name, sizeof f.name, "c%d_%d", d, k);
            f.payload_type = static_cast<uint8_t>(k);
            dev.fmts.push_back(f);
        }
        info.devices.push_back(dev);
    }
    return info;
}

TEST(MgcliWire, GatewayDescriptionRoundTrip)
{
    mg_info info = sample_info(2, 3);
    bytes out;
    ASSERT_EQ(mgcli_put_info(out, &info), 35 + 2 * (34 + 3 * 51));
    EXPECT_EQ(out[34], 2);
    EXPECT_EQ(out[35], MG_DEV_AUDIO);
    EXPECT_EQ(std::memcmp(&out[36], "dev0", 5), 0);
    EXPECT_EQ(out[35 + 33], 3);
    mg_info back;
    ASSERT_EQ(mgcli_get_info(out.data(), out.size(), &back), static_cast<int>(out.size()));
    EXPECT_STREQ(back.type_name, "zeq-mg");
    ASSERT_EQ(back.devices.size(), 2u);
    EXPECT_EQ(back.devices[1].type, MG_DEV_VIDEO);
    EXPECT_STREQ(back.devices[1].name, "dev1");
    ASSERT_EQ(back.devices[1].fmts.size(), 3u);
    EXPECT_STREQ(back.devices[1].fmts[2].name, "c1_2");
}

TEST(MgcliWire, GatewayDescriptionCountsAreCut)
{
    // 20 devices announced: 16 are kept.
    mg_info many = sample_info(20, 0);
    bytes out;
    mgcli_put_info(out, &many);
    mg_info back;
    ASSERT_GT(mgcli_get_info(out.data(), out.size(), &back), 0);
    EXPECT_EQ(back.devices.size(), 16u);

    // 20 formats in the first device: 16 kept, the next device still found.
    mg_info wide = sample_info(2, 20);
    out.clear();
    mgcli_put_info(out, &wide);
    ASSERT_GT(mgcli_get_info(out.data(), out.size(), &back), 0);
    ASSERT_EQ(back.devices.size(), 2u);
    EXPECT_EQ(back.devices[0].fmts.size(), 16u);
    EXPECT_STREQ(back.devices[1].name, "dev1");
    EXPECT_STREQ(back.devices[1].fmts[0].name, "c1_0");
}

TEST(MgcliWire, GatewayDescriptionTruncated)
{
    mg_info info = sample_info(2, 2);
    bytes out;
    mgcli_put_info(out, &info);
    mg_info back;
    // Every cut inside a fixed part or a format fails; the whole decodes.
    const size_t cuts[] = {0, 34, 35 + 33, 35 + 34 + 50, out.size() - 1};
    for (size_t c : cuts)
        EXPECT_EQ(mgcli_get_info(out.data(), c, &back), -1) << c;
    EXPECT_GT(mgcli_get_info(out.data(), out.size(), &back), 0);
    // No devices at all is a valid description.
    out[34] = 0;
    EXPECT_EQ(mgcli_get_info(out.data(), 35, &back), 35);
    EXPECT_TRUE(back.devices.empty());
}

TEST(MgcliWire, Requests)
{
    bytes p, f;
    mg_channel ch;
    ch.id = 1;
    ch.type = 1;
    ch.mode = 3;
    ASSERT_EQ(mgcli_encode_hello(p), 1);
    ASSERT_EQ(mgcli_frame(f, p), 3);
    EXPECT_EQ(f, (bytes{1, 0, MGC_HELLO}));

    ASSERT_EQ(mgcli_encode_open(p, &ch), 34);
    EXPECT_EQ(p[0], MGC_OPEN);
    ASSERT_EQ(mgcli_encode_set(p, 7, &ch), 38);
    EXPECT_EQ(bytes(p.begin(), p.begin() + 5), (bytes{MGC_SET, 7, 0, 0, 0}));
    ASSERT_EQ(mgcli_encode_enable(p, 1, MG_ENABLE_CONF), 6);
    EXPECT_EQ(p, (bytes{MGC_ENABLE, 1, 0, 0, 0, 2}));
    EXPECT_EQ(mgcli_encode_enable(p, 1, 256), -1);
    ASSERT_EQ(mgcli_encode_close(p, 1), 5);
    EXPECT_EQ(p, (bytes{MGC_CLOSE, 1, 0, 0, 0}));
    const uint8_t dtmf[] = {101, '5'};
    ASSERT_EQ(mgcli_encode_event(p, MG_EVENT_DTMF, 1, dtmf, 2), 10);
    EXPECT_EQ(p, (bytes{MGC_EVENT, 6, 1, 0, 0, 0, 2, 0, 101, '5'}));
    ASSERT_EQ(mgcli_encode_attr(p, "crypt", "X-ACrypt"), 1 + 1 + 5 + 1 + 8);
    EXPECT_EQ(p[1], 5);
    EXPECT_EQ(p[7], 8);
    EXPECT_EQ(std::memcmp(&p[8], "X-ACrypt", 8), 0);
    ASSERT_EQ(mgcli_frame(f, p), 2 + 16);
    EXPECT_EQ(f[0], 16);
    EXPECT_EQ(f[1], 0);
}

TEST(MgcliWire, SessionAttributeLimit)
{
    bytes p;
    std::string name(100, 'n');
    std::string value(153, 'v');
    EXPECT_GT(mgcli_encode_attr(p, name.c_str(), value.c_str()), 0); // 253
    value += 'v';
    EXPECT_EQ(mgcli_encode_attr(p, name.c_str(), value.c_str()), -1); // 254
}

} // namespace
