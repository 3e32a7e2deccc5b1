// The transport's own rules: spam filter, fast-cipher framing, the raw-body
// serialiser, masked logs, the seams, the receive path's Via fix and the
// ACK that carries an answer.
#include "agent.h"

#include "line/call_ops.h"
#include "runtime/spam.h"

#include <osip2/osip_dialog.h>
#include <osipparser2/sdp_message.h>

using namespace transport_test;

namespace {

// ---- spam ---------------------------------------------------------------

struct spam_case {
    const char *name;
    std::string text;
    int spam;
};

TEST(Spam, MatchesOnlyTheKnownNuisances)
{
    parser_init();
    globals_reset();
    gi_spam_filter = 1;
    ASSERT_EQ(spam_compile(), 0);
    const std::string dnd = "SIP/2.0 486 Do Not Disturb\r\nVia: x\r\nUser-Agent: RTC/1.2\r\n";
    const std::string big(60000, 'a');
    const spam_case cases[] = {
        {"DND from the known server", dnd + "Server: SJLabs-SJPhone/1.0\r\n\r\n", 1},
        {"DND in other case", "SIP/2.0 486 do not disturb\r\nuser-agent: RTC/1.2\r\nserver: "
                              "SJLabs-SJPhone/1.0\r\n\r\n",
         1},
        {"DND from another server", dnd + "Server: other/2\r\n\r\n", 0},
        {"BYE from the user agent", "BYE sip:a@b SIP/2.0\r\nUser-Agent: RTC/1.2\r\n\r\n", 1},
        {"CANCEL from the pair", "CANCEL sip:a@b SIP/2.0\r\nUser-Agent: RTC/1.2\r\nServer: "
                                 "SJLabs-SJPhone/1.0\r\n\r\n",
         1},
        {"names only in the body", "BYE sip:a@b SIP/2.0\r\nContent-Length: 20\r\n\r\n"
                                   "User-Agent: RTC/1.2",
         0},
        {"a long crafted datagram", "BYE " + big + "User-Agent: RTC/1.2", 0},
        {"ordinary INVITE", "INVITE sip:a@b SIP/2.0\r\nUser-Agent: baresip\r\n\r\n", 0},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(transport_spam_filter(c.text.c_str()), c.spam);
    }
    gi_spam_filter = 0;
    EXPECT_EQ(transport_spam_filter(cases[0].text.c_str()), 0);
}

// ---- fast-cipher framing ------------------------------------------------

TEST(FastFrame, PadsToEightAndRefusesWhatDoesNotFit)
{
    unsigned char out[64];
    EXPECT_EQ(transport_fast_frame(reinterpret_cast<const unsigned char *>("abc"), 3, out, 64),
              8);
    EXPECT_EQ(std::string(reinterpret_cast<char *>(out), 8), std::string("    abc\0", 8));
    EXPECT_EQ(transport_fast_frame(reinterpret_cast<const unsigned char *>("abcdefg"), 7, out, 64),
              16);
    EXPECT_EQ(std::string(reinterpret_cast<char *>(out), 16),
              std::string("        abcdefg\0", 16));
    EXPECT_EQ(transport_fast_unframe(out, 16), 7);
    EXPECT_EQ(std::string(reinterpret_cast<char *>(out)), "abcdefg");

    std::vector<unsigned char> big(65534, 'x');
    std::vector<unsigned char> buf(GS_BUFFER_SIZE);
    EXPECT_EQ(transport_fast_frame(big.data(), 65534, buf.data(), GS_BUFFER_SIZE), -1);
    EXPECT_EQ(transport_fast_frame(big.data(), 65526, buf.data(), GS_BUFFER_SIZE), 65528);
}

// ---- serialisation and logs ---------------------------------------------

osip_message_t *parse(const std::string &text)
{
    static const bool ready = (parser_init(), true);
    (void)ready;
    osip_message_t *m = nullptr;
    osip_message_init(&m);
    if (osip_message_parse(m, text.data(), text.size()) != 0) {
        osip_message_free(m);
        return nullptr;
    }
    return m;
}

TEST(Serialise, TelephoneEventKeepsItsFourRawBytes)
{
    globals_reset();
    osip_message_t *m = parse("INFO sip:a@127.0.0.1 SIP/2.0\r\nVia: SIP/2.0/UDP "
                              "127.0.0.1;branch=z9hG4bK1\r\nFrom: <sip:b@h>;tag=1\r\nTo: "
                              "<sip:a@h>;tag=2\r\nCall-ID: x@h\r\nCSeq: 3 INFO\r\n"
                              "Content-Length: 0\r\n\r\n");
    ASSERT_NE(m, nullptr);
    const char event[4] = {0, 0x0a, 0, 0x50};
    osip_message_set_body(m, event, 4);
    osip_message_set_content_type(m, "audio/telephone-event");
    char *text = nullptr;
    int len = cal_message_len(m, &text);
    ASSERT_GT(len, 4);
    std::string s(text, static_cast<size_t>(len));
    osip_free(text);
    EXPECT_NE(s.find("Content-Length:     4\r\n"), std::string::npos);
    EXPECT_EQ(s.substr(s.size() - 4), std::string(event, 4));
    EXPECT_EQ(s.substr(s.size() - 8, 4), "\r\n\r\n");
    osip_message_free(m);
}

TEST(Serialise, RoutesLeftOutWhenAsked)
{
    globals_reset();
    osip_message_t *m = parse("OPTIONS sip:a@127.0.0.1 SIP/2.0\r\nVia: SIP/2.0/UDP "
                              "127.0.0.1;branch=z9hG4bK1\r\nRoute: <sip:p.example;lr>\r\nFrom: "
                              "<sip:b@h>;tag=1\r\nTo: <sip:a@h>\r\nCall-ID: x@h\r\nCSeq: 3 "
                              "OPTIONS\r\nContent-Length: 0\r\n\r\n");
    ASSERT_NE(m, nullptr);
    for (int off : {0, 1}) {
        gi_disable_route_field = off;
        char *text = nullptr;
        int len = cal_message_len(m, &text);
        ASSERT_GT(len, 0);
        EXPECT_EQ(std::string(text, len).find("Route:") != std::string::npos, off == 0);
        osip_free(text);
    }
    EXPECT_EQ(osip_list_size(&m->routes), 1);
    osip_message_free(m);
    globals_reset();
}

TEST(Logs, DigestResponseMasked)
{
    const std::string text =
        "REGISTER sip:r SIP/2.0\r\nAuthorization: Digest username=\"u\", realm=\"r\", "
        "nonce=\"n\", response=\"0123456789abcdef\", uri=\"sip:r\"\r\nProxy-Authorization: "
        "Digest response=feedface,username=\"u\"\r\nSubject: response=\"keep\"\r\n\r\n";
    std::string out = transport_log_text(text.data(), text.size());
    EXPECT_EQ(out.find("0123456789abcdef"), std::string::npos);
    EXPECT_EQ(out.find("feedface"), std::string::npos);
    EXPECT_NE(out.find("username=\"u\", realm=\"r\", nonce=\"n\", response=\"*\", uri"),
              std::string::npos);
    EXPECT_NE(out.find("Subject: response=\"keep\""), std::string::npos);
}

// ---- the receive path ---------------------------------------------------

int g_stun_calls = 0;
int stun_takes_all(obj *, const char *data, int, const sockaddr_in *)
{
    ++g_stun_calls;
    return data[0] == 0x01 ? 1 : 0;
}

int g_decoded = 0;
int flip_decode(unsigned char *buf, int len, int)
{
    ++g_decoded;
    for (int i = 0; i < len; ++i)
        buf[i] ^= 0x20;
    return len;
}
int flip_encode(unsigned char *buf, int len, int cap) { return flip_decode(buf, len, cap); }

class Receive : public Agent {
protected:
    void TearDown() override
    {
        g_transport_hooks = {};
        Agent::TearDown();
    }
};

TEST_F(Receive, OptionsAnswered200WithAllowToTheDatagramSource)
{
    add_line("100");
    // The Via names another host with rport: the answer goes to the source.
    std::string req = request("OPTIONS", "100", "o1", 1);
    req.replace(req.find("Via: SIP/2.0/UDP 127.0.0.1:" + peer_port()),
                std::string("Via: SIP/2.0/UDP 127.0.0.1:" + peer_port()).size(),
                "Via: SIP/2.0/UDP 10.255.0.9:5999;rport");
    peer_send(req);
    auto got = peer_recv_all();
    ASSERT_EQ(got.size(), 1u);
    EXPECT_EQ(status_of(got[0]), 200);
    EXPECT_NE(got[0].find("Allow: INVITE, ACK, BYE, CANCEL, OPTIONS, NOTIFY, REFER, REGISTER, "
                          "MESSAGE, INFO, SUBSCRIBE"),
              std::string::npos);
    EXPECT_NE(got[0].find("received=127.0.0.1"), std::string::npos);
    EXPECT_FALSE(to_tag_of(got[0]).empty());

    peer_send(request("OPTIONS", "999", "o2", 2));
    got = peer_recv_all();
    ASSERT_EQ(got.size(), 1u);
    EXPECT_EQ(status_of(got[0]), 404);
}

TEST_F(Receive, UnservedRequestsAreRefusedAndFreed)
{
    add_line("100");
    const struct {
        const char *method;
        int status;
    } cases[] = {{"REGISTER", 405}, {"SUBSCRIBE", 489}, {"PUBLISH", 501}, {"BYE", 481},
                 {"NOTIFY", 489},   {"MESSAGE", 400},   {"INFO", 481},
                 {"REFER", 400},    {"UPDATE", 501},    {"PRACK", 501},    {"CANCEL", 481}};
    int cseq = 1;
    for (const auto &c : cases) {
        SCOPED_TRACE(c.method);
        peer_send(request(c.method, "100", std::string("u") + c.method, cseq++));
        auto got = peer_recv_all();
        ASSERT_EQ(got.size(), 1u);
        EXPECT_EQ(status_of(got[0]), c.status);
    }
}

TEST_F(Receive, StunSeamTakesItsDatagrams)
{
    add_line("100");
    g_transport_hooks.stun.filter = stun_takes_all;
    g_stun_calls = 0;
    const char binding[] = {0x01, 0x01, 0x00, 0x00, 0x21, 0x12};
    sendto(peer, binding, sizeof binding, 0, reinterpret_cast<sockaddr *>(&agent_addr),
           sizeof agent_addr);
    pump();
    peer_send(request("OPTIONS", "100", "o3", 1));
    EXPECT_EQ(g_stun_calls, 2);
    EXPECT_EQ(peer_recv_all().size(), 1u);
}

TEST_F(Receive, CipherSeamBothWays)
{
    add_line("100");
    gi_rc4_crypt = 1; // any cipher other than the fast one goes through the seam
    g_transport_hooks.cipher.decode = flip_decode;
    g_transport_hooks.cipher.encode = flip_encode;
    g_decoded = 0;
    std::string req = request("OPTIONS", "100", "o4", 1);
    for (auto &ch : req)
        ch = static_cast<char>(ch ^ 0x20);
    peer_send(req);
    auto got = peer_recv_all();
    ASSERT_EQ(got.size(), 1u);
    for (auto &ch : got[0])
        ch = static_cast<char>(ch ^ 0x20);
    EXPECT_EQ(status_of(got[0]), 200);
    EXPECT_EQ(g_decoded, 2);
}

TEST_F(Receive, FastCipherFramesOnTheWire)
{
    add_line("100");
    gi_fast_crypt = 1; // no block cipher installed: the framing alone shows
    std::string req = request("OPTIONS", "100", "o5", 1);
    unsigned char framed[4096];
    int n = transport_fast_frame(reinterpret_cast<const unsigned char *>(req.data()),
                                 static_cast<int>(req.size()), framed, sizeof framed);
    sendto(peer, framed, static_cast<size_t>(n), 0, reinterpret_cast<sockaddr *>(&agent_addr),
           sizeof agent_addr);
    pump();
    auto got = peer_recv_all();
    ASSERT_EQ(got.size(), 1u);
    EXPECT_EQ(got[0].size() % 8, 0u);
    size_t lead = got[0].find_first_not_of(' ');
    EXPECT_GE(lead, 1u);
    EXPECT_EQ(got[0].back(), '\0');
    EXPECT_EQ(status_of(got[0].substr(lead)), 200);
}

TEST_F(Receive, AnswerWrittenInThePassThatReadTheRequest)
{
    add_line("100");
    // Plain, through the cipher seam and framed for the fast cipher: the
    // answer leaves within the one poll pass that read the request (and
    // the received text is not the ciphers' scratch).
    for (int mode = 0; mode < 3; ++mode) {
        SCOPED_TRACE(mode);
        gi_rc4_crypt = mode == 1;
        gi_fast_crypt = mode == 2;
        g_transport_hooks.cipher.encode = mode == 1 ? flip_encode : nullptr;
        g_transport_hooks.cipher.decode = mode == 1 ? flip_decode : nullptr;
        std::string req = request("OPTIONS", "100", "now" + std::to_string(mode), 1);
        if (mode == 1)
            for (auto &ch : req)
                ch = static_cast<char>(ch ^ 0x20);
        unsigned char framed[4096];
        int n = mode == 2 ? transport_fast_frame(reinterpret_cast<const unsigned char *>(req.data()),
                                                 static_cast<int>(req.size()), framed,
                                                 sizeof framed)
                          : static_cast<int>(req.size());
        sendto(peer, mode == 2 ? static_cast<const void *>(framed) : req.data(),
               static_cast<size_t>(n), 0, reinterpret_cast<sockaddr *>(&agent_addr),
               sizeof agent_addr);
        pollfd p{a.phone.sock, POLLIN, 0};
        ASSERT_EQ(poll(&p, 1, 2000), 1);
        ksock_run(&a.sockets, 0);
        auto got = peer_recv_all();
        ASSERT_EQ(got.size(), 1u);
        std::string text = got[0];
        if (mode == 1)
            for (auto &ch : text)
                ch = static_cast<char>(ch ^ 0x20);
        if (mode == 2)
            text = text.substr(text.find_first_not_of(' '));
        EXPECT_EQ(status_of(text), 200);
        ksock *k = ksock_find(&a.sockets, a.phone.sock);
        ASSERT_NE(k, nullptr);
        EXPECT_EQ(k->queue.count, 0);
    }
}

// ---- ACK carrying the answer --------------------------------------------

int g_media_calls = 0;
int g_media_ack = -1;
int record_media(call *, int ack)
{
    ++g_media_calls;
    g_media_ack = ack;
    return 0;
}

class AckMedia : public Receive {
protected:
    line *l = nullptr;
    call *c = nullptr;
    void SetUp() override
    {
        Receive::SetUp();
        l = add_line("100");
        c = call_create(l);
        l->current_call = c;
        osip_message_t *inv = parse(request("INVITE", "100", "i1", 1));
        osip_message_t *ok = nullptr;
        ASSERT_EQ(osip_message_clone(inv, &ok), 0);
        osip_message_set_status_code(ok, 200);
        osip_free(ok->sip_method);
        ok->sip_method = nullptr;
        osip_uri_free(ok->req_uri);
        ok->req_uri = nullptr;
        osip_to_set_tag(ok->to, osip_strdup("local1"));
        ASSERT_EQ(osip_dialog_init_as_uas(&c->call_dialog, inv, ok), 0);
        osip_message_free(inv);
        osip_message_free(ok);
        g_transport_hooks.call.ack = [](phone *ph, osip_message_t *m) {
            return call_process_ack(ph, m, record_media);
        };
        g_media_calls = 0;
        g_media_ack = -1;
    }
    osip_message_t *ack(const std::string &ctype, const std::string &body)
    {
        std::string extra = ctype.empty() ? "" : "Content-Type: " + ctype + "\r\n";
        return parse(request("ACK", "100", "a1", 1, "ACK", "local1", extra, body));
    }
};

const std::string kSdp = "v=0\r\no=- 1 1 IN IP4 127.0.0.1\r\ns=-\r\nc=IN IP4 127.0.0.1\r\n"
                         "t=0 0\r\nm=audio 4000 RTP/AVP 0\r\n";

TEST_F(AckMedia, AnswerInTheAckStartsTheMedia)
{
    osip_message_t *m = ack("application/sdp", kSdp);
    EXPECT_EQ(transport_process_ack(&a.hdr, m), 0);
    EXPECT_EQ(g_media_calls, 1);
    EXPECT_EQ(g_media_ack, 0);
    ASSERT_NE(c->remote_sdp, nullptr);
    EXPECT_STREQ(sdp_message_m_port_get(c->remote_sdp, 0), "4000");
    osip_message_free(m);
}

TEST_F(AckMedia, OtherBodiesAndOffersInTheInvite)
{
    osip_message_t *m = ack("text/plain", "hello");
    EXPECT_EQ(transport_process_ack(&a.hdr, m), 1);
    osip_message_free(m);

    m = ack("", "");
    EXPECT_EQ(transport_process_ack(&a.hdr, m), 0);
    osip_message_free(m);

    c->offer_received = 1;
    m = ack("application/sdp", kSdp);
    EXPECT_EQ(transport_process_ack(&a.hdr, m), 1);
    EXPECT_EQ(c->remote_sdp, nullptr);
    EXPECT_EQ(g_media_calls, 0);

    // With STUN the media waited for this ACK.
    a.phone.stun_server = "stun.example";
    EXPECT_EQ(transport_process_ack(&a.hdr, m), 1);
    EXPECT_EQ(g_media_calls, 1);
    EXPECT_EQ(g_media_ack, 1);
    l->line_state = 13; // held by the far end: not now
    EXPECT_EQ(transport_process_ack(&a.hdr, m), 1);
    EXPECT_EQ(g_media_calls, 1);
    osip_message_free(m);
}

TEST_F(AckMedia, UnknownDialog)
{
    std::string text =
        request("ACK", "100", "a2", 1, "ACK", "local1", "Content-Type: application/sdp\r\n", kSdp);
    text.replace(text.find("call-1@"), 7, "call-9@");
    osip_message_t *m = parse(text);
    EXPECT_EQ(transport_process_ack(&a.hdr, m), 0);
    EXPECT_EQ(g_media_calls, 0);
    osip_message_free(m);
}

} // namespace

// ---- routes off the wire, still steering --------------------------------

namespace {

class Routes : public Receive {
protected:
    int wrong = -1;
    sockaddr_in wrong_addr{};
    void SetUp() override
    {
        Receive::SetUp();
        wrong = udp_socket(&wrong_addr);
        set_osip_timer_value(40, 4000, 32000, 32000);
    }
    void TearDown() override
    {
        close(wrong);
        set_osip_timer_value(500, 4000, 32000, 32000);
        Receive::TearDown();
    }
    // Sends a request through a new client transaction.
    void send_request(const std::string &route)
    {
        std::string text = "OPTIONS sip:far@127.0.0.1:" +
                           std::to_string(ntohs(wrong_addr.sin_port)) +
                           " SIP/2.0\r\nVia: SIP/2.0/UDP " + a.phone.sip_addr +
                           ";branch=z9hG4bKr1\r\nRoute: " + route +
                           "\r\nFrom: <sip:100@127.0.0.1>;tag=a1\r\nTo: <sip:far@127.0.0.1>\r\n"
                           "Call-ID: r1@127.0.0.1\r\nCSeq: 2 OPTIONS\r\nMax-Forwards: 70\r\n"
                           "Content-Length: 0\r\n\r\n";
        osip_message_t *m = parse(text);
        ASSERT_NE(m, nullptr);
        osip_transaction_t *tr = nullptr;
        ASSERT_EQ(osip_transaction_init(&tr, NICT, a.phone.osip_ctx, m), 0);
        osip_transaction_set_your_instance(tr, &a.hdr);
        osip_ext_on_transaction_created(tr);
        osip_transaction_add_event(tr, osip_new_outgoing_sipmessage(m));
        pump();
    }
    int wrong_count()
    {
        int n = 0;
        char buf[4096];
        for (;;) {
            pollfd p{wrong, POLLIN, 0};
            if (poll(&p, 1, 0) <= 0)
                return n;
            if (recv(wrong, buf, sizeof buf, 0) < 0)
                return n;
            ++n;
        }
    }
    std::vector<std::string> wait_two()
    {
        std::vector<std::string> got;
        for (int i = 0; i < 100 && got.size() < 2; ++i) {
            usleep(10000);
            pump(1);
            for (auto &d : peer_recv_all())
                got.push_back(d);
        }
        return got;
    }
};

TEST_F(Routes, LooseRouteLeftOutYetFollowedByRetransmissions)
{
    gi_disable_route_field = 1;
    send_request("<sip:127.0.0.1:" + peer_port() + ";lr>");
    auto got = wait_two();
    ASSERT_GE(got.size(), 2u) << "first send and one retransmission at the route's host";
    for (const auto &d : got) {
        EXPECT_EQ(d.compare(0, 8, "OPTIONS "), 0);
        EXPECT_EQ(d.find("Route:"), std::string::npos) << d;
    }
    EXPECT_EQ(wrong_count(), 0);
}

TEST_F(Routes, RouteKeptOnTheWireByDefault)
{
    send_request("<sip:127.0.0.1:" + peer_port() + ";lr>");
    auto got = wait_two();
    ASSERT_GE(got.size(), 1u);
    EXPECT_NE(got[0].find("Route: <sip:127.0.0.1:" + peer_port() + ";lr>"), std::string::npos);
}

TEST_F(Routes, StrictRouteRewrittenOnce)
{
    gi_disable_route_field = 1;
    send_request("<sip:127.0.0.1:" + peer_port() + ">");
    auto got = wait_two();
    ASSERT_GE(got.size(), 2u);
    const std::string start = "OPTIONS sip:127.0.0.1:" + peer_port() + " SIP/2.0\r\n";
    for (const auto &d : got)
        EXPECT_EQ(d.compare(0, start.size(), start), 0) << d;
    EXPECT_EQ(wrong_count(), 0);
}

} // namespace
