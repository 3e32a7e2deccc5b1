// A call's media between the project's mg and a far end on loopback: the
// agent's client opens the channel, answers the far end's offer with the
// gateway's port, sets and enables the channel; RTP then flows both ways
// with the negotiated codec, and a DTMF digit leaves as RFC 2833 events.
// (SIP signalling is not part of this: the offer is handed over directly.)
#include "common/loopback.h"
#include "media/media_channel.h"
#include "media/mgcli.h"
#include "media/sdp_util.h"

#include "gateway_world.h"
#include "real_mg.h"

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <osipparser2/sdp_message.h>
#include <poll.h>

#include <cstdlib>

namespace {

// The far end: one UDP socket on loopback.
struct FarEnd {
    int fd = -1;
    int port = 0;
    FarEnd()
    {
        sockaddr_in in{};
        fd = zeq_test::loopback_udp(&in);
        port = ntohs(in.sin_port);
    }
    ~FarEnd() { close(fd); }
    // The next datagram within ms, or empty.
    std::vector<uint8_t> recv(int ms)
    {
        pollfd p{fd, POLLIN, 0};
        if (poll(&p, 1, ms) <= 0)
            return {};
        std::vector<uint8_t> b(2048);
        ssize_t n = ::recv(fd, b.data(), b.size(), 0);
        b.resize(n > 0 ? static_cast<size_t>(n) : 0);
        return b;
    }
    void send_rtp(int to_port, uint8_t pt, uint16_t seq)
    {
        std::vector<uint8_t> p(12 + 160, 0xd5); // A-law silence
        p[0] = 0x80;
        p[1] = pt;
        p[2] = static_cast<uint8_t>(seq >> 8);
        p[3] = static_cast<uint8_t>(seq);
        uint32_t ts = seq * 160u;
        for (int i = 0; i < 4; ++i)
            p[4 + i] = static_cast<uint8_t>(ts >> (24 - 8 * i));
        p[8] = 0x12;
        sockaddr_in to{};
        to.sin_family = AF_INET;
        to.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        to.sin_port = htons(static_cast<uint16_t>(to_port));
        sendto(fd, p.data(), p.size(), 0, reinterpret_cast<sockaddr *>(&to), sizeof to);
    }
};

// The first number named so in mg's stats ("name":123), or -1.
long stat_of(const std::string &stats, const char *name)
{
    std::string key = std::string("\"") + name + "\":";
    size_t at = stats.find(key);
    if (at == std::string::npos)
        return -1;
    return std::strtol(stats.c_str() + at + key.size(), nullptr, 10);
}

TEST(MediaEndToEnd, RtpBothWaysWithTheNegotiatedCodec)
{
    if (RealMg::binary().empty())
        GTEST_SKIP() << "no mg in this build";
    globals_reset();
    gi_outband_dtmf_type = 1;
    RealMg mg({"--codecs", "ulaw,alaw", "--source", "tone:1000", "--dtmf-ms", "60"});
    ASSERT_TRUE(mg.running());
    GatewayWorld w({}, true, mg.addr());
    ASSERT_NE(w.l->mg_client, nullptr);
    FarEnd far;

    call *c = w.open_call();
    ASSERT_EQ(call_open_media(c), 0);
    int mg_port = ntohs(call_get_channel_info(c)->addr[MG_LOCAL_RTP].sin_port);
    std::string offer = "v=0\r\no=far 1 1 IN IP4 127.0.0.1\r\ns=-\r\nc=IN IP4 127.0.0.1\r\nt=0 0\r\n"
                        "m=audio " + std::to_string(far.port) +
                        " RTP/AVP 8 0 101\r\na=rtpmap:8 PCMA/8000\r\na=rtpmap:101 telephone-event/8000\r\n"
                        "a=ptime:20\r\n";
    c->remote_sdp = sdp_parse(offer.c_str());
    c->local_sdp = call_create_local_sdp(c, c->remote_sdp);
    ASSERT_NE(c->local_sdp, nullptr);
    // The answer carries the gateway's port and the far end's preference.
    EXPECT_EQ(sdp_media_port(c->local_sdp, 0), mg_port);
    EXPECT_STREQ(sdp_media_payload(c->local_sdp, 0, 0), "8");
    ASSERT_EQ(phone_init_media(&w.a.phone, c, 1, 0), 0);

    // mg sends A-law (payload 8), 20 ms packets, from the answered port.
    std::vector<uint8_t> pkt;
    for (int i = 0; i < 50 && (pkt.size() < 12 || (pkt[1] & 0x7f) != 8); ++i)
        pkt = far.recv(200);
    ASSERT_GE(pkt.size(), 12u);
    EXPECT_EQ(pkt[0] >> 6, 2);
    EXPECT_EQ(pkt[1] & 0x7f, 8);
    EXPECT_EQ(pkt.size(), 12u + 160);

    // The far end's RTP reaches the channel.
    for (uint16_t seq = 1; seq <= 20; ++seq)
        far.send_rtp(mg_port, 8, seq);
    std::string stats;
    for (int i = 0; i < 50; ++i) {
        stats = mg.ctl("stats");
        if (stat_of(stats, "rx_audio") >= 20)
            break;
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    EXPECT_GE(stat_of(stats, "rx_audio"), 20) << stats;
    EXPECT_NE(stats.find("\"codec\":\"alaw\""), std::string::npos) << stats;
    EXPECT_EQ(stat_of(stats, "ptime"), 20) << stats;
    EXPECT_EQ(stat_of(stats, "te_pt"), 101) << stats;

    // A digit leaves as telephone events of payload 101.
    ASSERT_EQ(call_media_send_dtmf(c, 101, '5'), 0);
    bool event_seen = false;
    for (int i = 0; i < 100 && !event_seen; ++i) {
        pkt = far.recv(100);
        event_seen = pkt.size() >= 16 && (pkt[1] & 0x7f) == 101 && pkt[12] == 5;
    }
    EXPECT_TRUE(event_seen);

    ASSERT_EQ(call_media_set_attr(c, "crypt", ""), 0);
    ASSERT_EQ(phone_close_media(&w.a.phone, c), 0);
    EXPECT_EQ(call_media_send_dtmf(c, 101, '5'), -1); // no session any more
}

} // namespace

namespace {

// The channel records of mg's logged requests of one kind, in order: the
// text of their "rec" field as the daemon decoded it.
std::vector<std::string> logged_records(const RealMg &mg, const char *req)
{
    std::vector<std::string> out;
    for (const std::string &line : mg.log_lines({"\"ev\":\"req\"", std::string("\"req\":\"") + req + "\""})) {
        size_t at = line.find("\"rec\":");
        if (at != std::string::npos)
            out.push_back(line.substr(at + 6, line.size() - at - 7)); // up to the closing brace
    }
    return out;
}

std::string fmt_json(const char *name, int pt, int bitrate, int clock, int fsize, int fpp, int fdur, int spf = 0)
{
    char buf[160];
    std::snprintf(buf, sizeof buf,
                  "{\"name\":\"%s\",\"pt\":%d,\"bitrate\":%d,\"clock\":%d,\"fsize\":%d,\"spf\":%d,\"fpp\":%d,"
                  "\"fdur\":%d}",
                  name, pt, bitrate, clock, fsize, spf, fpp, fdur);
    return buf;
}

std::string rec_json(int mode, const char *a1, const char *a2, const char *a3, const char *a4,
                     const std::string &fmt)
{
    auto addr = [](const char *a) { return a ? std::string("\"") + a + "\"" : std::string("null"); };
    return "{\"id\":1,\"type\":1,\"mode\":" + std::to_string(mode) + ",\"addr1\":" + addr(a1) +
           ",\"addr2\":" + addr(a2) + ",\"addr3\":" + addr(a3) + ",\"addr4\":" + addr(a4) +
           ",\"fmt\":" + (fmt.empty() ? "null" : fmt) + "}";
}

// What the agent's media operations put on the wire, read back field by
// field from the daemon's own decoding of each request.
TEST(MediaEndToEnd, RecordsAsTheDaemonDecodesThem)
{
    if (RealMg::binary().empty())
        GTEST_SKIP() << "no mg in this build";
    globals_reset();
    gi_outband_dtmf_type = 1;
    RealMg mg({"--codecs", "g729ab,ulaw"});
    ASSERT_TRUE(mg.running());
    GatewayWorld w({}, true, mg.addr());
    ASSERT_NE(w.l->mg_client, nullptr);
    mg_addr_set(&w.a.phone.server_addr, inet_addr("203.0.113.5"), 5060);
    phone *ph = &w.a.phone;

    call *c = w.open_call();
    ASSERT_EQ(call_open_media(c), 0);
    int port = ntohs(call_get_channel_info(c)->addr[MG_LOCAL_RTP].sin_port);
    std::string local = "127.0.0.1:" + std::to_string(port);
    std::string local_rtcp = "127.0.0.1:" + std::to_string(port + 1);
    EXPECT_EQ(logged_records(mg, "open"),
              std::vector<std::string>{rec_json(3, nullptr, nullptr, nullptr, "203.0.113.5:5060", "")});

    c->remote_sdp = sdp_parse("v=0\r\no=far 1 1 IN IP4 127.0.0.1\r\ns=-\r\nc=IN IP4 127.0.0.1\r\nt=0 0\r\n"
                              "m=audio 40000 RTP/AVP 18 0 101\r\na=rtpmap:101 telephone-event/8000\r\n"
                              "a=ptime:20\r\n");
    c->local_sdp = call_create_local_sdp(c, c->remote_sdp);
    ASSERT_NE(c->local_sdp, nullptr);
    ASSERT_EQ(phone_init_media(ph, c, 1, 0), 0);
    ASSERT_EQ(phone_set_channel_info(ph, c), 0);
    const std::string g729 = fmt_json("g729ab", 18, 0, 8000, 10, 2, 10);
    const std::string te = rec_json(0, nullptr, nullptr, nullptr, nullptr, fmt_json("rfc2833", 101, 0, 0, 0, 0, 0));
    EXPECT_EQ(logged_records(mg, "set"),
              (std::vector<std::string>{
                  rec_json(3, nullptr, nullptr, "127.0.0.1:40000", "127.0.0.1:40001", g729), te,
                  rec_json(3, local.c_str(), local_rtcp.c_str(), "127.0.0.1:40000", "127.0.0.1:40001", g729), te}));
    for (const std::string &line : mg.log_lines({"\"ev\":\"req\"", "\"req\":\"set\""}))
        EXPECT_NE(line.find("\"chan\":1,"), std::string::npos) << line;

    ASSERT_EQ(phone_enable_media_conf(ph, c), 0);
    ASSERT_EQ(phone_disable_media(ph, c), 0);
    std::vector<std::string> enables;
    for (const std::string &line : mg.log_lines({"\"ev\":\"req\"", "\"req\":\"enable\""}))
        enables.push_back(line.substr(line.find("\"chan\"")));
    EXPECT_EQ(enables, (std::vector<std::string>{"\"chan\":1,\"enable\":1}", "\"chan\":1,\"enable\":0}",
                                                 "\"chan\":1,\"enable\":2}", "\"chan\":1,\"enable\":0}"}));

    ASSERT_EQ(call_media_send_dtmf(c, 101, '#'), 0);
    EXPECT_EQ(mg.log_lines({"\"req\":\"event\"", "\"etype\":6,\"chan\":1,\"data\":\"6523\",\"pt\":101,\"digit\":\"#\""})
                  .size(),
              1u);
    ASSERT_EQ(call_media_set_attr(c, "crypt", "X-ACrypt"), 0);
    EXPECT_EQ(mg.log_lines({"\"req\":\"attr\"", "\"len\":16,\"name\":\"crypt\",\"value\":\"X-ACrypt\""}).size(), 1u);

    // The call moves to fax.
    sdp_message_free(c->remote_sdp);
    c->remote_sdp = sdp_parse("v=0\r\no=far 1 2 IN IP4 127.0.0.1\r\ns=-\r\nc=IN IP4 127.0.0.1\r\nt=0 0\r\n"
                              "m=image 40100 udptl t38\r\na=T38FaxVersion:0\r\na=T38FaxMaxBuffer:200\r\n"
                              "a=T38FaxMaxDatagram:72\r\na=T38FaxUdpEC:t38UDPRedundancy\r\n");
    sdp_message_free(c->local_sdp);
    c->local_sdp = call_create_t38_sdp(c);
    ASSERT_NE(c->local_sdp, nullptr);
    ASSERT_EQ(phone_set_t38_channel_info(ph, c, 5), 0);
    EXPECT_EQ(logged_records(mg, "set").back(),
              rec_json(3, local.c_str(), local_rtcp.c_str(), "127.0.0.1:40100", "127.0.0.1:40101",
                       fmt_json("t38fax", 0, 5, 1, 200, 0, 0, 72)));

    ASSERT_EQ(phone_close_channel(ph, c), 0);
    EXPECT_EQ(mg.log_lines({"\"req\":\"close\"", "\"len\":5,\"chan\":1}"}).size(), 1u);
    ASSERT_EQ(phone_close_media(ph, c), 0);
}

} // namespace
