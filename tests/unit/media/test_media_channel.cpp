// Media channels of calls against a fake gateway: open, set, switch and close.
#include "media/media_channel.h"
#include "media/rfc2833.h"
#include "media/sdp_util.h"

#include "gateway_world.h"

#include "net/resolver.h"
#include "sip/alias.h"

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <osipparser2/sdp_message.h>

namespace {

std::string sdp_from(const char *host, const std::string &media)
{
    return std::string("v=0\r\no=peer 1 1 IN IP4 198.51.100.7\r\ns=-\r\nc=IN IP4 ") + host +
           "\r\nt=0 0\r\n" + media;
}

std::string ip_of(const sockaddr_in &sa)
{
    char buf[16];
    inet_ntop(AF_INET, &sa.sin_addr, buf, sizeof buf);
    return buf;
}

class ChannelTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        globals_reset();
        mgcli_set_timeout(1000);
    }
    void TearDown() override
    {
        w_.reset();
        globals_reset();
        mgcli_set_timeout(MGCLI_DEFAULT_TIMEOUT_MS);
    }
    GatewayWorld &world(const std::vector<const char *> &codecs = {"g729", "ulaw", "alaw"})
    {
        w_ = std::make_unique<GatewayWorld>(codecs);
        return *w_;
    }
    // A call answered from a remote offer (local SDP = our answer).
    call *answered(const std::string &offer)
    {
        call *c = w_->open_call();
        EXPECT_EQ(call_open_media(c), 0);
        c->remote_sdp = sdp_parse(offer.c_str());
        EXPECT_NE(c->remote_sdp, nullptr) << offer;
        c->local_sdp = call_create_local_sdp(c, c->remote_sdp);
        return c;
    }
    std::unique_ptr<GatewayWorld> w_;
};

TEST_F(ChannelTest, OpenSendsTheServerAddress)
{
    GatewayWorld &w = world();
    mg_addr_set(&w.a.phone.server_addr, inet_addr("203.0.113.5"), 5060);
    call *c = w.open_call();
    ASSERT_EQ(call_open_media(c), 0);
    EXPECT_EQ(c->channel, 0);
    EXPECT_EQ(c->mg_serial, w.l->mg_client->serial);
    std::vector<uint8_t> req = w.server->last_request(MGC_OPEN);
    mg_channel ch;
    ASSERT_EQ(mgcli_get_channel(req.data() + 1, req.size() - 1, &ch), 33);
    EXPECT_EQ(ch.id, 1u);
    EXPECT_EQ(ch.type, 1u);
    EXPECT_EQ(ch.mode, 3u);
    EXPECT_FALSE(mg_addr_present(&ch.addr[MG_REMOTE_RTP]));
    EXPECT_EQ(ip_of(ch.addr[MG_REMOTE_RTCP]), "203.0.113.5");
    EXPECT_EQ(ntohs(ch.addr[MG_REMOTE_RTCP].sin_port), 5060);
    EXPECT_FALSE(ch.has_fmt);
    // Outgoing calls go the same way.
    call *out = call_create(w.l);
    ASSERT_EQ(phone_open_media(&w.a.phone, out), 0);
    EXPECT_EQ(out->channel, 1);
    call_close_media(out);
    call_destroy(out);
}

TEST_F(ChannelTest, RefusedOpenFreesTheSession)
{
    GatewayWorld &w = world();
    w.server->fail_code(MGC_OPEN, 0xee);
    call *c = w.open_call();
    EXPECT_EQ(call_open_media(c), -1);
    EXPECT_EQ(c->channel, -1);
    EXPECT_EQ(w.l->mg_client->sessions[0], nullptr);
}

struct FppCase {
    std::vector<const char *> gw;
    const char *media;
    const char *name;
    int pt, frame, dur, fpp;
};

TEST_F(ChannelTest, AudioSettingByCodecAndPtime)
{
    const FppCase cases[] = {
        {{"g729", "ulaw"}, "m=audio 4000 RTP/AVP 18 0\r\n", "g729", 18, 10, 10, 0},
        {{"g729", "ulaw"}, "m=audio 4000 RTP/AVP 18 0\r\na=ptime:20\r\n", "g729", 18, 10, 10, 2},
        {{"g729", "ulaw"}, "m=audio 4000 RTP/AVP 18 0\r\na=ptime:30\r\n", "g729", 18, 10, 10, 3},
        {{"g729ab", "ulaw"}, "m=audio 4000 RTP/AVP 0 18\r\na=ptime:20\r\n", "ulaw", 0, 8, 1, 20},
        {{"g723"}, "m=audio 4000 RTP/AVP 4\r\na=ptime:20\r\n", "g723", 4, 24, 30, 1},
        {{"g723"}, "m=audio 4000 RTP/AVP 4\r\na=ptime:10\r\n", "g723", 4, 24, 30, 1},
        {{"gsm"}, "m=audio 4000 RTP/AVP 3\r\na=ptime:40\r\n", "gsm", 3, 33, 20, 2},
        {{"ulaw"}, "m=audio 4000 RTP/AVP 0\r\na=ptime:99999999\r\n", "ulaw", 0, 8, 1, 0xffff},
    };
    for (const FppCase &k : cases) {
        GatewayWorld &w = world(k.gw);
        call *c = answered(sdp_from("198.51.100.7", k.media));
        ASSERT_NE(c->local_sdp, nullptr) << k.media;
        ASSERT_EQ(phone_init_media(&w.a.phone, c, 1, 0), 0) << k.media;
        mg_channel ch = w.last_set();
        ASSERT_TRUE(ch.has_fmt) << k.media;
        EXPECT_STREQ(ch.fmt.name, k.name) << k.media;
        EXPECT_EQ(ch.fmt.payload_type, k.pt) << k.media;
        EXPECT_EQ(ch.fmt.clock_rate, 8000u) << k.media;
        EXPECT_EQ(ch.fmt.frame_size, k.frame) << k.media;
        EXPECT_EQ(ch.fmt.frame_duration, k.dur) << k.media;
        EXPECT_EQ(ch.fmt.frames_per_packet, k.fpp) << k.media;
        EXPECT_EQ(ch.fmt.bit_rate, 0u);
        EXPECT_EQ(ch.fmt.samples_per_frame, 0);
        EXPECT_EQ(ch.mode, 3u);
        EXPECT_FALSE(mg_addr_present(&ch.addr[MG_LOCAL_RTP]));
        EXPECT_FALSE(mg_addr_present(&ch.addr[MG_LOCAL_RTCP]));
        EXPECT_EQ(ip_of(ch.addr[MG_REMOTE_RTP]), "198.51.100.7");
        EXPECT_EQ(ntohs(ch.addr[MG_REMOTE_RTP].sin_port), 4000);
        EXPECT_EQ(ntohs(ch.addr[MG_REMOTE_RTCP].sin_port), 4001);
        EXPECT_EQ(w.server->last_request(MGC_ENABLE).back(), MG_ENABLE_ON);
    }
}

TEST_F(ChannelTest, DynamicPayloadFromTheRemoteOffer)
{
    GatewayWorld &w = world({"ulaw", "alaw"});
    call *c = answered(sdp_from("198.51.100.7", "m=audio 4000 RTP/AVP 96\r\na=rtpmap:96 PCMA/8000\r\n"));
    // The temporary answer is built for this call even though it is not
    // the line's current one.
    w.l->current_call = nullptr;
    ASSERT_EQ(phone_init_media(&w.a.phone, c, 0, 0), 0);
    w.l->current_call = c;
    mg_channel ch = w.last_set();
    EXPECT_STREQ(ch.fmt.name, "alaw");
    EXPECT_EQ(ch.fmt.payload_type, 8);
    EXPECT_EQ(ch.fmt.clock_rate, 8000u);
}

TEST_F(ChannelTest, PayloadTypeOnlyOfListedCodecs)
{
    // Payload 18 is G.729, which this gateway did not list: the rtpmap
    // of the next payload decides.
    GatewayWorld &w = world({"alaw"});
    call *c = w.open_call();
    ASSERT_EQ(call_open_media(c), 0);
    c->remote_sdp = sdp_parse(sdp_from("198.51.100.7", "m=audio 4000 RTP/AVP 18 97\r\n"
                                                       "a=rtpmap:97 pcma/8000/1\r\n").c_str());
    ASSERT_EQ(phone_set_channel_info(&w.a.phone, c), -1); // no local SDP yet
    c->local_sdp = sdp_parse(sdp_from("127.0.0.1", "m=audio 20000 RTP/AVP 97\r\n").c_str());
    ASSERT_EQ(phone_set_channel_info(&w.a.phone, c), 0);
    mg_channel ch = w.last_set();
    EXPECT_STREQ(ch.fmt.name, "alaw");
    EXPECT_EQ(ch.fmt.clock_rate, 8000u);
    EXPECT_EQ(ch.fmt.payload_type, 8);
    // All four addresses.
    EXPECT_EQ(ntohs(ch.addr[MG_LOCAL_RTP].sin_port), 20000);
    EXPECT_EQ(ntohs(ch.addr[MG_LOCAL_RTCP].sin_port), 20001);
    EXPECT_EQ(ntohs(ch.addr[MG_REMOTE_RTP].sin_port), 4000);
    EXPECT_EQ(ntohs(ch.addr[MG_REMOTE_RTCP].sin_port), 4001);
    EXPECT_EQ(w.server->count(MGC_ENABLE), 0); // not switched
}

TEST_F(ChannelTest, TelephoneEventSetting)
{
    GatewayWorld &w = world({"ulaw"});
    call *c = answered(sdp_from("198.51.100.7", "m=audio 4000 RTP/AVP 0 100\r\n"
                                                "a=rtpmap:100 telephone-event/8000\r\n"));
    ASSERT_EQ(phone_init_media(&w.a.phone, c, 1, 1), 0);
    EXPECT_EQ(w.server->count(MGC_ENABLE), 0); // told to stay disabled
    mg_channel ch = w.last_set();
    EXPECT_EQ(ch.mode, 0u);
    EXPECT_STREQ(ch.fmt.name, "rfc2833");
    EXPECT_EQ(ch.fmt.payload_type, 100);
    for (const sockaddr_in &sa : ch.addr)
        EXPECT_FALSE(mg_addr_present(&sa));
    // Without telephone-event the setting fails; the audio setting stays.
    call *d = answered(sdp_from("198.51.100.7", "m=audio 4000 RTP/AVP 0\r\n"));
    int sets = w.server->count(MGC_SET);
    EXPECT_EQ(phone_init_media(&w.a.phone, d, 1, 0), 0);
    EXPECT_EQ(w.server->count(MGC_SET), sets + 1);
    EXPECT_EQ(phone_set_rfc2833_channel_info(&w.a.phone, d), -1);
    EXPECT_EQ(w.last_set().mode, 3u);
}

TEST_F(ChannelTest, RemoteRtcpAtTheTopPort)
{
    GatewayWorld &w = world({"ulaw"});
    call *c = answered(sdp_from("198.51.100.7", "m=audio 65535 RTP/AVP 0\r\n"));
    ASSERT_EQ(phone_init_media(&w.a.phone, c, 1, 0), 0);
    mg_channel ch = w.last_set();
    EXPECT_EQ(ntohs(ch.addr[MG_REMOTE_RTP].sin_port), 65535);
    EXPECT_FALSE(mg_addr_present(&ch.addr[MG_REMOTE_RTCP]));
}

TEST_F(ChannelTest, FailuresAreClean)
{
    GatewayWorld &w = world({"ulaw"});
    call *c = answered(sdp_from("198.51.100.7", "m=audio 4000 RTP/AVP 0\r\n"));
    // A remote SDP without audio.
    sdp_message_free(c->remote_sdp);
    c->remote_sdp = sdp_parse(sdp_from("198.51.100.7", "m=video 4000 RTP/AVP 31\r\n").c_str());
    EXPECT_EQ(phone_init_media(&w.a.phone, c, 0, 0), -1);
    EXPECT_EQ(phone_set_channel_info(&w.a.phone, c), -1);
    // No remote SDP at all.
    sdp_message_free(c->remote_sdp);
    c->remote_sdp = nullptr;
    EXPECT_EQ(phone_init_media(&w.a.phone, c, 0, 0), -1);
    EXPECT_EQ(phone_set_channel_info(&w.a.phone, c), -1);
    EXPECT_EQ(phone_init_t38_media(&w.a.phone, c, 0, 0), -1);
    EXPECT_EQ(w.server->count(MGC_SET), 0);
    // A call without session.
    call *none = call_create(w.l);
    EXPECT_EQ(phone_enable_media(&w.a.phone, none), -1);
    EXPECT_EQ(phone_close_channel(&w.a.phone, none), -1);
    call_destroy(none);
}

TEST_F(ChannelTest, HostNamesDoNotBlock)
{
    GatewayWorld &w = world({"ulaw"});
    call *c = answered(sdp_from("media.far.example", "m=audio 4000 RTP/AVP 0\r\n"));
    ASSERT_EQ(phone_init_media(&w.a.phone, c, 1, 0), 0);
    mg_channel ch = w.last_set();
    EXPECT_TRUE(mg_addr_present(&ch.addr[MG_REMOTE_RTP]));
    EXPECT_EQ(ip_of(ch.addr[MG_REMOTE_RTP]), "0.0.0.0"); // unknown for now
    ASSERT_EQ(w.a.resolver.waiting.count, 1);
    // The resolver answers: the channel moves to the address.
    auto *item = static_cast<wait_item *>(klist_pop(&w.a.resolver.waiting));
    item->cb(0, inet_addr("198.51.100.44"), item->ctx);
    wait_item_destroy(item);
    ch = w.last_set();
    EXPECT_EQ(ip_of(ch.addr[MG_REMOTE_RTP]), "198.51.100.44");
    EXPECT_EQ(ip_of(ch.addr[MG_REMOTE_RTCP]), "198.51.100.44");
    EXPECT_EQ(ntohs(ch.addr[MG_REMOTE_RTP].sin_port), 4000);
    EXPECT_STREQ(ch.fmt.name, "ulaw");

    // With an account whose proxy is a dotted address, that stands in.
    alias acc;
    alias_init(&acc, &w.g.hdr);
    acc.proxy = "203.0.113.9:5060";
    c->call_alias = &acc;
    ASSERT_EQ(phone_init_media(&w.a.phone, c, 1, 0), 0);
    EXPECT_EQ(ip_of(w.last_set().addr[MG_REMOTE_RTP]), "203.0.113.9");
    // A call that closes drops its lookup: a later call in the same slot
    // is not moved by it.
    ASSERT_EQ(w.a.resolver.waiting.count, 1);
    phone_close_media(&w.a.phone, c);
    EXPECT_EQ(w.a.resolver.waiting.count, 0);
    c->call_alias = nullptr;
    alias_destroy(&acc);
    // Known names come from the cache at once.
    uint32_t ip = 0;
    EXPECT_EQ(sdp_c_addr_resolver(&w.a.phone, "10.9.8.7", &ip, nullptr), 0);
    EXPECT_EQ(ip, inet_addr("10.9.8.7"));
    EXPECT_EQ(sdp_c_addr_resolver(&w.a.phone, "nowhere.example", &ip, nullptr), 1);
    EXPECT_EQ(ip, 0u);
}

TEST_F(ChannelTest, T38Settings)
{
    GatewayWorld &w = world({"ulaw"});
    w.l->t38_enabled = 1;
    call *c = answered(sdp_from("198.51.100.7",
                                "m=image 4100 udptl t38\r\na=T38FaxVersion:08\r\n"
                                "a=T38FaxMaxBuffer:70000\r\na=T38FaxMaxDatagram:400\r\n"
                                "a=t38faxudpec:T38UDPFEC\r\na=T38FaxRateManagement:transferredTCF\r\n"
                                "a=T38FaxFillBitRemoval\r\n"));
    ASSERT_NE(c->local_sdp, nullptr);
    EXPECT_EQ(c->t38_sdp, 1);
    ASSERT_EQ(phone_init_t38_media(&w.a.phone, c, 0, 5), 0);
    EXPECT_EQ(c->t38_sdp, 0);
    mg_channel ch = w.last_set();
    EXPECT_STREQ(ch.fmt.name, "t38fax");
    EXPECT_EQ(ch.fmt.payload_type, 8);           // "08" is eight
    EXPECT_EQ(ch.fmt.bit_rate, 5u);              // the caller's flag
    EXPECT_EQ(ch.fmt.clock_rate, 1u);
    EXPECT_EQ(ch.fmt.frame_size, 0xffff);        // saturated
    EXPECT_EQ(ch.fmt.samples_per_frame, 400);
    EXPECT_EQ(ch.fmt.frames_per_packet, 1);
    EXPECT_EQ(ch.fmt.frame_duration, 0);
    EXPECT_EQ(ntohs(ch.addr[MG_REMOTE_RTP].sin_port), 4100);
    EXPECT_EQ(ntohs(ch.addr[MG_REMOTE_RTCP].sin_port), 4101);
    EXPECT_FALSE(mg_addr_present(&ch.addr[MG_LOCAL_RTP]));
    EXPECT_EQ(w.server->last_request(MGC_ENABLE).back(), MG_ENABLE_ON);

    int enables = w.server->count(MGC_ENABLE);
    ASSERT_EQ(phone_set_t38_channel_info(&w.a.phone, c, 0), 0);
    ch = w.last_set();
    EXPECT_EQ(ntohs(ch.addr[MG_LOCAL_RTP].sin_port), 20000);
    EXPECT_EQ(ntohs(ch.addr[MG_LOCAL_RTCP].sin_port), 20001);
    EXPECT_EQ(ch.fmt.bit_rate, 0u);
    EXPECT_EQ(w.server->count(MGC_ENABLE), enables);
}

TEST(T38Fmt, Fields)
{
    sdp_message_t *s = sdp_parse(sdp_from("198.51.100.7",
        "m=audio 4000 RTP/AVP 0\r\na=T38FaxVersion:3\r\n"
        "m=image 4100 udptl t38\r\na=T38FaxVersion:1\r\na=T38FaxTranscodingJBIG:1\r\n"
        "a=T38FaxTranscodingMMR:0\r\na=T38FaxUdpEC:t38UDPRedundancy\r\n"
        "a=T38FaxRateManagement:localTCF\r\na=T38FaxMaxDatagram:0x10\r\n").c_str());
    mg_media_fmt f;
    ASSERT_EQ(get_t38_fmt_from_sdp(s, &f), 0);
    EXPECT_EQ(f.payload_type, 1);
    EXPECT_EQ(f.bit_rate, 1u << 6);
    EXPECT_EQ(f.clock_rate, 0u);
    EXPECT_EQ(f.frames_per_packet, 0);
    EXPECT_EQ(f.samples_per_frame, 0); // "0x10" is not read as sixteen
    sdp_message_free(s);
    s = sdp_parse(sdp_from("198.51.100.7", "m=audio 4000 RTP/AVP 0\r\n").c_str());
    ASSERT_EQ(get_t38_fmt_from_sdp(s, &f), 0);
    EXPECT_EQ(f.payload_type, 0);
    EXPECT_EQ(f.frame_size, 0);
    sdp_message_free(s);
}

TEST_F(ChannelTest, EnableDisableConference)
{
    GatewayWorld &w = world({"ulaw"});
    call *c = answered(sdp_from("198.51.100.7", "m=audio 4000 RTP/AVP 0\r\n"));
    ASSERT_EQ(phone_enable_media(&w.a.phone, c), 0);
    EXPECT_EQ(w.server->last_request(MGC_ENABLE).back(), 1);
    ASSERT_EQ(phone_disable_media(&w.a.phone, c), 0);
    EXPECT_EQ(w.server->last_request(MGC_ENABLE).back(), 0);
    ASSERT_EQ(phone_enable_media_conf(&w.a.phone, c), 0);
    EXPECT_EQ(w.server->count(MGC_ENABLE), 4);
    EXPECT_EQ(w.server->last_request(MGC_ENABLE).back(), 2);
    ASSERT_EQ(phone_close_channel(&w.a.phone, c), 0);
    EXPECT_EQ(w.server->count(MGC_CLOSE), 1);
    ASSERT_EQ(phone_close_media(&w.a.phone, c), 0);
    EXPECT_EQ(c->channel, -1);
    EXPECT_EQ(w.l->mg_client->sessions[0], nullptr);
}

TEST_F(ChannelTest, StaleSlotAfterRestartTouchesNothing)
{
    GatewayWorld &w = world({"ulaw"});
    call *old = answered(sdp_from("198.51.100.7", "m=audio 4000 RTP/AVP 0\r\n"));
    w.l->current_call = nullptr; // the old call lives on elsewhere
    ASSERT_EQ(old->channel, 0);
    // The daemon restarts: the line gets a new client.
    w.l->mg_client->ops->release(w.l->mg_client);
    w.l->mg_client = create_mgcli(w.box_path.c_str());
    ASSERT_NE(w.l->mg_client, nullptr);
    w.l->mg_gw_info = w.l->mg_client->ops->getinfo(w.l->mg_client);
    call *fresh = w.open_call();
    ASSERT_EQ(call_open_media(fresh), 0);
    ASSERT_EQ(fresh->channel, 0); // the same slot number
    // Everything on the old call fails and its close leaves the new session.
    EXPECT_EQ(phone_enable_media(&w.a.phone, old), -1);
    EXPECT_EQ(call_media_set_attr(old, "crypt", "X-ACrypt"), -1);
    EXPECT_EQ(call_media_send_dtmf(old, 101, '1'), -1);
    EXPECT_EQ(w.server->count(MGC_ATTR) + w.server->count(MGC_EVENT), 0);
    EXPECT_EQ(call_get_channel_info(old), nullptr);
    EXPECT_EQ(call_close_media(old), 0);
    EXPECT_EQ(old->channel, -1);
    ASSERT_NE(w.l->mg_client->sessions[0], nullptr);
    EXPECT_NE(call_get_channel_info(fresh), nullptr);
    call_destroy(old);
}

struct DigitCase {
    char digit;
    int event; // -1: none
};

TEST(Rfc2833, Payloads)
{
    const DigitCase cases[] = {{'0', 0}, {'5', 5}, {'9', 9}, {'*', 10}, {'#', 11},
                               {'A', -1}, {' ', -1}};
    for (const DigitCase &c : cases) {
        rfc2833_event *ev = rfc2833_create_event(c.digit);
        if (c.event < 0) {
            EXPECT_EQ(ev, nullptr) << c.digit;
            continue;
        }
        ASSERT_NE(ev, nullptr);
        EXPECT_EQ(ev->event, c.event);
        rfc2833_destroy(ev);
    }
    rfc2833_event *ev = rfc2833_create_event('5');
    const uint8_t want[5][4] = {{5, 7, 0, 160}, {5, 7, 1, 64}, {5, 0x87, 1, 224},
                                {5, 0x87, 1, 224}, {5, 0x87, 1, 224}};
    for (const auto &w : want) {
        uint8_t buf[4] = {};
        int len = 0;
        ASSERT_EQ(rfc2833_fill_buffer(ev, buf, &len), 0);
        EXPECT_EQ(len, 4);
        EXPECT_EQ(std::vector<uint8_t>(buf, buf + 4), std::vector<uint8_t>(w, w + 4));
    }
    uint8_t buf[4];
    int len = 0;
    EXPECT_EQ(rfc2833_fill_buffer(ev, buf, &len), -1);
    rfc2833_destroy(ev);
}

} // namespace
