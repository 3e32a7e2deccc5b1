// What an incoming INVITE tells about its caller, and who may send one.
#include "calls_world.h"

#include "line/call.h"
#include "line/call_caller.h"
#include "media/sdp_util.h"
#include "sip/incoming_invite.h"

#include <arpa/inet.h>

namespace {

osip_message_t *invite_with(const std::string &headers, const char *via_host = "127.0.0.1",
                            const char *received = nullptr)
{
    std::string via = std::string("Via: SIP/2.0/UDP ") + via_host + ":5070;branch=z9hG4bK1" +
                      (received ? std::string(";received=") + received : std::string()) + "\n";
    return parse_msg("INVITE sip:1001@192.168.1.10 SIP/2.0\n" + via +
                     "From: <sip:2002@example.com>;tag=9\nTo: <sip:1001@example.com>\n"
                     "Call-ID: 5@x\nCSeq: 1 INVITE\n" + headers + "Content-Length: 0\n\n");
}

struct PartyCase {
    const char *header;
    const char *rpid_name;
    const char *pai_user;
    const char *pai_name;
};

const PartyCase party_cases[] = {
    {"Remote-Party-ID: \"  Bob\" <sip:200@h>;party=calling\n", "Bob", "", ""},
    {"Remote-Party-ID: \"Bob <sip:200@h>\n", "", "", ""}, // no closing quote: nothing
    {"P-Asserted-Identity: \"Alice A\" <sip: 300@example.com>\n", "", "300", "Alice A"},
    {"P-Asserted-Identity: <tel:300>\n", "", "", ""},
};

} // namespace

TEST(Incoming, CallerInformation)
{
    calls_world w;
    for (const auto &tc : party_cases) {
        call *c = call_create(w.l);
        c->rpid_name = "old";
        osip_message_t *m = invite_with(tc.header);
        get_remote_party_id(m, c);
        get_p_asserted_identity(m, c);
        EXPECT_EQ(c->rpid_name, tc.rpid_name) << tc.header;
        EXPECT_EQ(c->pai_user, tc.pai_user) << tc.header;
        EXPECT_EQ(c->pai_name, tc.pai_name) << tc.header;
        osip_message_free(m);
        call_destroy(c);
    }
}

TEST(Incoming, SecondAcceptValueGivesTheDtmfType)
{
    calls_world w;
    call *c = call_create(w.l);
    osip_message_t *m = invite_with("Accept: application/sdp\nAccept: application/dtmf-relay\n");
    get_remote_party_outband_dtmf_type(m, c);
    EXPECT_EQ(c->remote_dtmf_type, 2);
    osip_message_free(m);
    call_destroy(c);
}

TEST(Incoming, SdpOfARequest)
{
    osip_message_t *none = invite_with("");
    sdp_message_t *sdp = nullptr;
    EXPECT_EQ(get_sdp(none, &sdp), 1);
    osip_message_free(none);
    osip_message_t *bad = parse_msg("INVITE sip:1@h SIP/2.0\nVia: SIP/2.0/UDP h;branch=z9hG4bK2\n"
                                    "From: <sip:2@h>;tag=1\nTo: <sip:1@h>\nCall-ID: 1@h\n"
                                    "CSeq: 1 INVITE\nContent-Type: text/plain\n"
                                    "Content-Length: 5\n\nhello");
    EXPECT_EQ(get_sdp(bad, &sdp), -1);
    osip_message_free(bad);
}

TEST(Incoming, OnlyOurServerMayOpenADialog)
{
    calls_world w;
    inet_pton(AF_INET, "192.0.2.1", &w.ph.server_addr.sin_addr);
    w.a->server = "192.0.2.2";
    struct {
        const char *via;
        const char *received;
        bool allowed;
    } cases[] = {
        {"192.0.2.1", nullptr, true},
        {"192.0.2.2", nullptr, true},
        {"192.0.2.1", "198.51.100.7", false}, // the Via says server, the packet came elsewhere
        {"198.51.100.7", nullptr, false},
        {"evil.example.com", nullptr, false},
    };
    for (const auto &tc : cases) {
        osip_message_t *m = invite_with("", tc.via, tc.received);
        EXPECT_EQ(sip_peer_allowed(&w.ph, m), tc.allowed) << tc.via;
        osip_message_free(m);
    }
    setsyscfg("SIP_ACCEPT_ANY_PEER", "1");
    osip_message_t *m = invite_with("", "198.51.100.7");
    EXPECT_TRUE(sip_peer_allowed(&w.ph, m));
    syscfg_unset("SIP_ACCEPT_ANY_PEER");
    osip_message_free(m);
}

TEST(Incoming, PeerToPeerAllowsAListOfPeers)
{
    calls_world w;
    gi_p2p = 2;
    osip_message_t *m = invite_with("", "198.51.100.7");
    EXPECT_TRUE(sip_peer_allowed(&w.ph, m));
    setsyscfg("SIP_ALLOWED_PEERS", "192.0.2.5, 198.51.100.7");
    EXPECT_TRUE(sip_peer_allowed(&w.ph, m));
    setsyscfg("SIP_ALLOWED_PEERS", "192.0.2.5");
    EXPECT_FALSE(sip_peer_allowed(&w.ph, m));
    syscfg_unset("SIP_ALLOWED_PEERS");
    osip_message_free(m);
}
