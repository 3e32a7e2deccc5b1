// Call operations seen at the transaction layer: what they send and what
// they leave behind.
#include "calls_world.h"

#include "line/call.h"
#include "line/call_ops.h"
#include "line/handlers.h"
#include "line/line.h"
#include "sip/auth.h"

#include <osip2/osip_dialog.h>

namespace {

struct TrimCase {
    const char *in;
    const char *out;
    int pound_as_digit;
};

const TrimCase trim_cases[] = {
    {"123#", "123", 0}, {"12#34", "12", 0}, {"#", "#", 0}, {"", "", 0},
    {"1#2#3", "1#2", 0}, {"123#", "123#", 1},
};

// A transaction of the phone for a request that was never sent.
osip_transaction_t *ict_for(calls_world &w, const char *uri)
{
    osip_message_t *m = parse_msg(std::string("INVITE ") + uri + " SIP/2.0\n"
                                  "Via: SIP/2.0/UDP 192.168.1.10:5060;branch=z9hG4bK77\n"
                                  "From: <sip:1001@example.com>;tag=111\n"
                                  "To: <sip:2002@example.com>\n"
                                  "Call-ID: 42@192.168.1.10\n"
                                  "CSeq: 7 INVITE\n"
                                  "Content-Length: 0\n\n");
    osip_transaction_t *tr = nullptr;
    EXPECT_EQ(sipmsg_start_transaction(&w.ph, m, ICT, &tr), 0);
    return tr;
}

} // namespace

TEST(CallOps, TrimNumber)
{
    for (const auto &tc : trim_cases) {
        globals_reset();
        gi_pound_key_as_digit = tc.pound_as_digit;
        std::string n = tc.in;
        trim_number(n);
        EXPECT_EQ(n, tc.out) << tc.in;
    }
    globals_reset();
}

TEST(CallOps, BusyTexts)
{
    calls_world w;
    const std::pair<int, const char *> cases[] = {
        {404, "VACANT NUMBER"}, {408, "NO ANSWER"}, {484, "PARTIAL DIAL"}, {486, "LINE BUSY"},
        {407, "LINE BUSY"}, {0, "LINE BUSY"}};
    for (auto [code, text] : cases) {
        w.l->fail_status = code;
        EXPECT_STREQ(busy_display(w.l), text) << code;
    }
}

TEST(CallOps, InviteWithoutRegisteredAccount)
{
    calls_world w;
    w.a->reg_state = ALIAS_UNREGISTERED;
    std::string n = "2002";
    EXPECT_EQ(phone_invite(&w.ph, w.l, &n), PHONE_NO_ALIAS);
    EXPECT_EQ(w.l->current_call, nullptr);
}

TEST(CallOps, LonePoundSelectsNoAccount)
{
    calls_world w;
    gi_mul_svr = 1;
    for (const char *text : {"#", "#9123"}) {
        std::string n = text;
        EXPECT_EQ(phone_invite(&w.ph, w.l, &n), PHONE_NO_ALIAS) << text;
    }
    // "#1..." names account id 2 (n + 2 with n = 0): ours is id 0.
    std::string n = "#1555";
    EXPECT_EQ(phone_invite(&w.ph, w.l, &n), PHONE_NO_ALIAS);
    EXPECT_EQ(n, "555");
    w.a->id = 2;
    EXPECT_EQ(get_alias_by_id(w.g, 0), w.a);
}

TEST(CallOps, AnonymousNumberKeepsABlank)
{
    calls_world w;
    std::string n = "_2002";
    // No gateway: the media step fails, after the number was taken.
    EXPECT_EQ(phone_invite(&w.ph, w.l, &n), -1);
    EXPECT_EQ(n, " 2002");
    EXPECT_EQ(w.l->current_call, nullptr);
    EXPECT_EQ(w.ct->call_count, 0);
}

TEST(CallOps, ByeThatCannotBeBuiltStillEndsTheCall)
{
    calls_world w;
    call *c = call_create(w.l); // no dialog: no BYE can be made
    w.l->current_call = c;
    EXPECT_EQ(phone_bye(&w.ph, c), -1);
    EXPECT_EQ(w.l->current_call, nullptr);
}

TEST(CallOps, DtmfRefusesOtherCharacters)
{
    calls_world w;
    w.caller_call();
    EXPECT_EQ(phone_dtmf(&w.ph, w.l, "A"), -1);
    EXPECT_EQ(phone_dtmf(&w.ph, w.l, ""), -1);
    EXPECT_TRUE(w.sent(NICT).empty());
}

TEST(CallOps, DtmfInfoBodies)
{
    calls_world w;
    call *c = w.caller_call();
    gi_outband_dtmf_type = 2;
    w.l->dialed = "9999";
    ASSERT_EQ(phone_dtmf(&w.ph, w.l, "5"), 0);
    EXPECT_EQ(w.l->dialed, "9999");
    ASSERT_EQ(w.sent(NICT).size(), 1u);
    osip_message_t *info = w.sent(NICT)[0];
    EXPECT_EQ(body_of(info), "Signal=5\r\nDuration=160\r\n");
    EXPECT_EQ(header(info, "content-type"), "");
    ASSERT_NE(osip_message_get_content_type(info), nullptr);
    EXPECT_STREQ(osip_message_get_content_type(info)->subtype, "dtmf-relay");

    // The far end asked for dtmf-relay: INFO even when the setting says RTP.
    gi_outband_dtmf_type = 1;
    c->remote_dtmf_type = 2;
    ASSERT_EQ(phone_dtmf(&w.ph, w.l, "#"), 0);
    EXPECT_EQ(body_of(w.sent(NICT)[1]), "Signal=#\r\nDuration=160\r\n");

    // Type 3: the telephone-event payload of '0' is four bytes from a zero.
    c->remote_dtmf_type = 0;
    gi_outband_dtmf_type = 3;
    ASSERT_EQ(phone_dtmf(&w.ph, w.l, "0"), 0);
    std::string ev = body_of(w.sent(NICT)[2]);
    ASSERT_EQ(ev.size(), 4u);
    EXPECT_EQ(ev, std::string("\x00\x07\x00\xa0", 4));
    ASSERT_NE(w.sent(NICT)[2]->content_length, nullptr);
    EXPECT_STREQ(w.sent(NICT)[2]->content_length->value, "4");
}

TEST(CallOps, ReferCarriesReplacesAsUriHeader)
{
    calls_world w;
    call *c = w.caller_call();
    c->call_alias = w.a;
    std::string target = "3003";
    ASSERT_EQ(phone_refer(&w.ph, c, &target, "abc%3Bto-tag%3D1", nullptr), 0);
    osip_message_t *refer = w.sent(NICT).at(0);
    std::string to = header(refer, "refer-to");
    EXPECT_EQ(to, "<sip:3003@proxy.example.com?Replaces=abc%3Bto-tag%3D1>");
}

TEST(CallOps, CredentialsOnlyToTheHopThatAsked)
{
    calls_world w;
    call *c = w.caller_call();
    osip_authorization_init(&c->call_proxy_authorization);
    osip_authorization_set_auth_type(c->call_proxy_authorization, osip_strdup("Digest"));
    osip_authorization_set_username(c->call_proxy_authorization, osip_strdup("\"u1001\""));
    auto with_credentials = [&](const char *ruri, const char *route) {
        std::string text = std::string("BYE ") + ruri + " SIP/2.0\n" +
                           (route ? std::string("Route: ") + route + "\n" : std::string()) +
                           "Via: SIP/2.0/UDP 192.168.1.10:5060;branch=z9hG4bK5\n"
                           "From: <sip:1001@example.com>;tag=111\nTo: <sip:2002@example.com>;tag=222\n"
                           "Call-ID: 42@192.168.1.10\nCSeq: 8 BYE\nContent-Length: 0\n\n";
        osip_message_t *m = parse_msg(text);
        copy_call_credentials(c, m);
        bool has = osip_list_size(&m->proxy_authorizations) > 0;
        osip_message_free(m);
        return has;
    };
    c->auth_hop = "proxy.example.com:5060";
    EXPECT_TRUE(with_credentials("sip:2002@10.0.0.2:5062", "<sip:proxy.example.com;lr>"));
    EXPECT_TRUE(with_credentials("sip:2002@PROXY.example.com", nullptr));
    EXPECT_FALSE(with_credentials("sip:2002@10.0.0.2:5062", nullptr));
    EXPECT_FALSE(with_credentials("sip:2002@proxy.example.com:5070", nullptr));
    gi_auth_mode = 0;
    EXPECT_FALSE(with_credentials("sip:2002@proxy.example.com", nullptr));
    gi_auth_mode = 1;
    c->auth_hop.clear();
    EXPECT_FALSE(with_credentials("sip:2002@proxy.example.com", nullptr));
}

TEST(CallOps, CancelBeforeAnyProvisionalWaitsForOne)
{
    calls_world w;
    call *c = w.caller_call();
    c->invite_trans = ict_for(w, "sip:2002@10.0.0.2:5062");
    c->invite_request = w.sent(ICT).at(0);
    osip_transaction_t *tr = c->invite_trans;
    int before = cancelled_invite_count();
    ASSERT_EQ(phone_cancel(&w.ph, c), 0);
    EXPECT_EQ(w.l->current_call, nullptr);
    EXPECT_EQ(cancelled_invite_count(), before + 1);
    EXPECT_TRUE(w.sent(NICT).empty()); // no CANCEL yet
    EXPECT_TRUE(cancelled_invite_provisional(&w.ph, tr));
    ASSERT_EQ(w.sent(NICT).size(), 1u);
    EXPECT_STREQ(w.sent(NICT)[0]->sip_method, "CANCEL");
    // Only once.
    EXPECT_TRUE(cancelled_invite_provisional(&w.ph, tr));
    EXPECT_EQ(w.sent(NICT).size(), 1u);
    cancelled_invite_forget(tr);
    EXPECT_EQ(cancelled_invite_count(), before);
    EXPECT_FALSE(cancelled_invite_known(tr));
}

TEST(CallOps, LateAnswerToACancelledInviteIsAckedAndEnded)
{
    calls_world w;
    call *c = w.caller_call();
    c->invite_trans = ict_for(w, "sip:2002@10.0.0.2:5062");
    osip_transaction_t *tr = c->invite_trans;
    phone_cancel(&w.ph, c);
    osip_message_t *ok = parse_msg("SIP/2.0 200 OK\n"
                                   "Via: SIP/2.0/UDP 192.168.1.10:5060;branch=z9hG4bK77\n"
                                   "From: <sip:1001@example.com>;tag=111\n"
                                   "To: <sip:2002@example.com>;tag=333\n"
                                   "Call-ID: 42@192.168.1.10\nCSeq: 7 INVITE\n"
                                   "Contact: <sip:2002@10.0.0.2:5062>\nContent-Length: 0\n\n");
    EXPECT_TRUE(cancelled_invite_answered(&w.ph, tr, ok));
    osip_message_free(ok);
    // The ACK went out through the transport's list; the BYE as a transaction.
    ASSERT_EQ(w.ph.rerecv_list.count, 1);
    bool bye = false;
    for (osip_message_t *m : w.sent(NICT))
        bye = bye || strcmp(m->sip_method, "BYE") == 0;
    EXPECT_TRUE(bye);
    EXPECT_FALSE(cancelled_invite_known(tr));
    EXPECT_EQ(w.ct->call_count, 0);
}
