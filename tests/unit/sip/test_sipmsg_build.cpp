// Every builder's output as wire text: headers, their order, route set,
// tags and counters, one table of cases. Random tokens are masked (<B>
// branch, <T> tag, <C> Call-ID number, <DATE>).
#include "sip_fixture.h"

#include "sip/auth.h"

#include <functional>

namespace {

using build_fn = std::function<int(sip_graph &, osip_message_t **)>;

struct wire_case {
    const char *name;
    build_fn build;
    const char *expected;
};

osip_to_t *to_of(const char *text)
{
    osip_to_t *to = nullptr;
    osip_to_init(&to);
    osip_to_parse(to, text);
    return to;
}

int invite_to(sip_graph &G, osip_message_t **m, const char *to_text, int anonymous = 0)
{
    osip_to_t *to = to_of(to_text);
    int r = build_invite_msg(m, &G.ph, G.l, to, nullptr, nullptr, anonymous);
    osip_to_free(to);
    return r;
}

const char *const k_record_routes = "Record-Route: <sip:p1.example.com;lr>\n"
                                    "Record-Route: <sip:p2.example.com;lr>\n";

osip_message_t *g_invite_in; // an incoming INVITE for the response cases

osip_message_t *incoming_invite()
{
    return parse_msg("INVITE sip:1001@192.168.1.10:5060 SIP/2.0\n"
                     "Via: SIP/2.0/UDP 10.0.0.2:5062;branch=z9hG4bK55\n"
                     "Via: SIP/2.0/UDP 10.0.0.1;branch=z9hG4bK56\n"
                     "Record-Route: <sip:p1.example.com;lr>\n"
                     "Record-Route: <sip:p2.example.com;lr>\n"
                     "From: <sip:2002@example.com>;tag=900\n"
                     "To: <sip:1001@example.com>\n"
                     "Call-ID: 77@10.0.0.2\n"
                     "CSeq: 5 INVITE\n"
                     "Content-Length: 0\n\n");
}

// Header runs many expectations share.
#define OUR_VIA "Via: SIP/2.0/UDP 192.168.1.10:5060;branch=z9hG4bK<B>\n"
#define MF_UA "Max-Forwards: 30\n" \
              "User-Agent: ZEQ SIP\n"
#define OUR_ALLOW "Allow: INVITE, ACK, BYE, CANCEL, OPTIONS, NOTIFY, REFER, REGISTER, MESSAGE, INFO, SUBSCRIBE\n"
#define DIALOG_IDS "From: <sip:1001@example.com>;tag=111\n" \
                   "To: <sip:2002@example.com>;tag=222\n"     \
                   "Call-ID: 42@192.168.1.10\n"
#define TWO_ROUTES "Route: <sip:p2.example.com;lr>\n" \
                   "Route: <sip:p1.example.com;lr>\n"
#define OWN_IDS "From: <sip:1001@example.com>;tag=<T>\n" \
                "To: <sip:1001@example.com>\n"            \
                "Call-ID: <C>@192.168.1.10\n"
#define ANSWER_HEAD "Via: SIP/2.0/UDP 10.0.0.2:5062;branch=z9hG4bK<B>\n" \
                    "Via: SIP/2.0/UDP 10.0.0.1;branch=z9hG4bK<B>\n"     \
                    "Record-Route: <sip:p1.example.com;lr>\n"           \
                    "Record-Route: <sip:p2.example.com;lr>\n"
#define ANSWER_IDS "From: <sip:2002@example.com>;tag=900\n" \
                   "To: <sip:1001@example.com>\n"           \
                   "Call-ID: 77@10.0.0.2\n"                 \
                   "CSeq: 5 INVITE\n"

const wire_case k_cases[] = {
    {"REGISTER, first of the contact (CSeq 2)",
     [](sip_graph &G, osip_message_t **m) { return build_register_msg(m, G.a, nullptr, nullptr, nullptr); },
     "REGISTER sip:sip.example.com:5070 SIP/2.0\n"
     OUR_VIA
     OWN_IDS
     "CSeq: 2 REGISTER\n"
     "Contact: <sip:1001@192.168.1.10:5060>;expires=300\n"
     MF_UA
     "Expires: 300\n"
     "Content-Length: 0\n\n"},
    {"REGISTER while unregistering, display name, outbound proxy",
     [](sip_graph &G, osip_message_t **m) {
         G.a->reg_state = ALIAS_UNREGISTERING;
         G.a->expires = 0;
         G.a->outbound_proxy = "obp.example.com:5099";
         G.ct->display_name = "Front Desk";
         return build_register_msg(m, G.a, nullptr, nullptr, nullptr);
     },
     "REGISTER sip:sip.example.com:5070 SIP/2.0\n"
     OUR_VIA
     "Route: <sip:obp.example.com:5099;lr>\n"
     "From: \"Front Desk\" <sip:1001@example.com>;tag=<T>\n"
     "To: \"Front Desk\" <sip:1001@example.com>\n"
     "Call-ID: <C>@192.168.1.10\n"
     "CSeq: 2 REGISTER\n"
     "Contact: <sip:1001@192.168.1.10:5060>;expires=0\n"
     MF_UA
     "Expires: 0\n"
     "Content-Length: 0\n\n"},
    {"REGISTER with exp-mode: expiry only in the Contact",
     [](sip_graph &G, osip_message_t **m) {
         gi_exp_mode = 1;
         return build_register_msg(m, G.a, nullptr, nullptr, nullptr);
     },
     "REGISTER sip:sip.example.com:5070 SIP/2.0\n"
     OUR_VIA
     OWN_IDS
     "CSeq: 2 REGISTER\n"
     "Contact: <sip:1001@192.168.1.10:5060>;expires=300\n"
     MF_UA
     "Content-Length: 0\n\n"},
    {"REGISTER with send-star: no Contact, no Expires",
     [](sip_graph &G, osip_message_t **m) {
         gi_reg_send_star = 1;
         return build_register_msg(m, G.a, nullptr, nullptr, nullptr);
     },
     "REGISTER sip:sip.example.com:5070 SIP/2.0\n"
     OUR_VIA
     OWN_IDS
     "CSeq: 2 REGISTER\n"
     MF_UA
     "Content-Length: 0\n\n"},
    {"REGISTER to a given address and identity, no expiry",
     [](sip_graph &G, osip_message_t **m) {
         G.a->expires = 0;
         return build_register_msg(m, G.a, "<sip:x@backup.example.net>", "1009", nullptr);
     },
     "REGISTER sip:backup.example.net SIP/2.0\n"
     OUR_VIA
     "From: <sip:1009@backup.example.net>;tag=<T>\n"
     "To: <sip:1009@backup.example.net>\n"
     "Call-ID: <C>@192.168.1.10\n"
     "CSeq: 2 REGISTER\n"
     "Contact: <sip:1009@192.168.1.10:5060>\n"
     MF_UA
     "Content-Length: 0\n\n"},
    {"INVITE without SDP, To without port (5060 in Request-URI and From)",
     [](sip_graph &G, osip_message_t **m) { return invite_to(G, m, "<sip:2002@10.0.0.2>"); },
     "INVITE sip:2002@10.0.0.2:5060;transport=udp SIP/2.0\n"
     OUR_VIA
     "From: <sip:1001@example.com:5060;user=phone>;tag=<T>\n"
     "To: <sip:2002@10.0.0.2>\n"
     "Call-ID: <C>@192.168.1.10\n"
     "CSeq: 2 INVITE\n"
     "Contact: <sip:1001@192.168.1.10:5060>\n"
     OUR_ALLOW
     MF_UA
     "Content-Length: 0\n\n"},
    {"INVITE with SDP added by the caller, display name, To with port",
     [](sip_graph &G, osip_message_t **m) {
         G.ct->display_name = "Desk";
         int r = invite_to(G, m, "\"Bob\" <sip:2002@10.0.0.2:5062;user=phone>");
         if (r == 0) {
             static const char sdp[] = "v=0\r\no=- 1 1 IN IP4 192.168.1.10\r\ns=-\r\n";
             osip_message_set_content_type(*m, "application/sdp");
             osip_message_set_body(*m, sdp, sizeof sdp - 1);
         }
         return r;
     },
     "INVITE sip:2002@10.0.0.2:5062;transport=udp SIP/2.0\n"
     OUR_VIA
     "From: \"Desk\" <sip:1001@example.com:5062;user=phone>;tag=<T>\n"
     "To: <sip:2002@10.0.0.2:5062>\n"
     "Call-ID: <C>@192.168.1.10\n"
     "CSeq: 2 INVITE\n"
     "Contact: <sip:1001@192.168.1.10:5060>\n"
     "Content-Type: application/sdp\n"
     OUR_ALLOW
     MF_UA
     "Content-Length:    39\n\n"
     "v=0\no=- 1 1 IN IP4 192.168.1.10\ns=-\n"},
    {"INVITE anonymous, pmode 2",
     [](sip_graph &G, osip_message_t **m) {
         gi_pmode = 2;
         return invite_to(G, m, "<sip:2002@10.0.0.2>", 1);
     },
     "INVITE sip:2002@10.0.0.2:5060;transport=udp SIP/2.0\n"
     OUR_VIA
     "From: Anonymous <sip:anonymous@example.com>;tag=<T>\n"
     "To: <sip:2002@10.0.0.2>\n"
     "Call-ID: <C>@192.168.1.10\n"
     "CSeq: 2 INVITE\n"
     "Contact: <sip:1001@192.168.1.10:5060>\n"
     OUR_ALLOW
     MF_UA
     "Content-Length: 0\n\n"},
    {"INVITE anonymous, pmode 1 keeps the number",
     [](sip_graph &G, osip_message_t **m) {
         gi_pmode = 1;
         return invite_to(G, m, "<sip:2002@10.0.0.2>", 1);
     },
     "INVITE sip:2002@10.0.0.2:5060;transport=udp SIP/2.0\n"
     OUR_VIA
     "From: Anonymous <sip:1001@example.com>;tag=<T>\n"
     "To: <sip:2002@10.0.0.2>\n"
     "Call-ID: <C>@192.168.1.10\n"
     "CSeq: 2 INVITE\n"
     "Contact: <sip:1001@192.168.1.10:5060>\n"
     OUR_ALLOW
     MF_UA
     "Content-Length: 0\n\n"},
    {"INVITE with caller identity forwarded (cid-fw-mode), outbound proxy",
     [](sip_graph &G, osip_message_t **m) {
         gi_cid_fw_mode = 1;
         G.l->rpid = "5551234";
         G.a->outbound_proxy = "obp.example.com";
         return invite_to(G, m, "<sip:2002@10.0.0.2:5062>");
     },
     "INVITE sip:2002@10.0.0.2:5062;transport=udp SIP/2.0\n"
     OUR_VIA
     "Route: <sip:obp.example.com;lr>\n"
     "From: \"5551234\" <sip:5551234@example.com:5062>;tag=<T>\n"
     "To: <sip:2002@10.0.0.2:5062>\n"
     "Call-ID: <C>@192.168.1.10\n"
     "CSeq: 2 INVITE\n"
     "Contact: <sip:5551234@192.168.1.10:5060>\n"
     OUR_ALLOW
     MF_UA
     "Remote-Party-ID: \"5551234\" <sip:5551234@example.com>;party=calling;screen=no;privacy=off\n"
     "Content-Length: 0\n\n"},
    {"INVITE of a transfer: Replaces from the target, To without host goes to the proxy",
     [](sip_graph &G, osip_message_t **m) {
         return invite_to(G, m, "<sip:3003@10.0.0.3?Replaces=abc%40h%3Bto-tag%3D1%3Bfrom-tag%3D2>");
     },
     "INVITE sip:3003@10.0.0.3:5060;transport=udp SIP/2.0\n"
     OUR_VIA
     "From: <sip:1001@example.com:5060;user=phone>;tag=<T>\n"
     "To: <sip:3003@10.0.0.3>\n"
     "Call-ID: <C>@192.168.1.10\n"
     "CSeq: 2 INVITE\n"
     "Contact: <sip:1001@192.168.1.10:5060>\n"
     OUR_ALLOW
     "Replaces: abc@h;to-tag=1;from-tag=2\n"
     MF_UA
     "Content-Length: 0\n\n"},
    {"INVITE retried: Call-ID and From (with its tag) kept",
     [](sip_graph &G, osip_message_t **m) {
         osip_to_t *to = to_of("<sip:2002@10.0.0.2>");
         osip_from_t *from = to_of("<sip:1001@example.com:5060>;tag=471");
         osip_call_id_t *cid = nullptr;
         osip_call_id_init(&cid);
         osip_call_id_parse(cid, "313@192.168.1.10");
         int r = build_invite_msg(m, &G.ph, G.l, to, cid, from, 0);
         osip_to_free(to);
         osip_from_free(from);
         osip_call_id_free(cid);
         return r;
     },
     "INVITE sip:2002@10.0.0.2:5060;transport=udp SIP/2.0\n"
     OUR_VIA
     "From: <sip:1001@example.com:5060>;tag=471\n"
     "To: <sip:2002@10.0.0.2>\n"
     "Call-ID: 313@192.168.1.10\n"
     "CSeq: 2 INVITE\n"
     "Contact: <sip:1001@192.168.1.10:5060>\n"
     OUR_ALLOW
     MF_UA
     "Content-Length: 0\n\n"},
    {"re-INVITE of the line's call, caller identity, two record-routing proxies",
     [](sip_graph &G, osip_message_t **m) {
         G.caller_call(k_record_routes);
         G.l->rpid = "5551234";
         return build_reinvite_msg(m, &G.ph, G.l, G.a);
     },
     "INVITE sip:2002@10.0.0.2:5062;transport=udp SIP/2.0\n"
     OUR_VIA
     TWO_ROUTES
     DIALOG_IDS
     "CSeq: 8 INVITE\n"
     "Contact: <sip:1001@192.168.1.10:5060;transport=udp>\n"
     MF_UA
     "Remote-Party-ID: \"5551234\"<sip:1001@example.com>;party=calling;screen=no;privacy=off\n"
     "Content-Length: 0\n\n"},
    {"re-INVITE of a given call: no caller identity",
     [](sip_graph &G, osip_message_t **m) {
         call *c = G.caller_call();
         G.l->rpid = "5551234";
         return build_reinvite_msg2(m, &G.ph, c, G.a);
     },
     "INVITE sip:2002@10.0.0.2:5062;transport=udp SIP/2.0\n"
     OUR_VIA
     DIALOG_IDS
     "CSeq: 8 INVITE\n"
     "Contact: <sip:1001@192.168.1.10:5060;transport=udp>\n"
     MF_UA
     "Content-Length: 0\n\n"},
    {"ACK: dialog CSeq, route set, Proxy-Authorization of the INVITE repeated",
     [](sip_graph &G, osip_message_t **m) {
         call *c = G.caller_call(k_record_routes);
         osip_authorization_init(&c->call_proxy_authorization);
         osip_authorization_parse(c->call_proxy_authorization,
                                  "Digest username=\"u1001\", realm=\"r\", nonce=\"n\", "
                                  "uri=\"sip:2002@example.com\", response=\"00\"");
         return build_ack_msg(m, &G.ph, c);
     },
     "ACK sip:2002@10.0.0.2:5062 SIP/2.0\n"
     OUR_VIA
     TWO_ROUTES
     DIALOG_IDS
     "CSeq: 7 ACK\n"
     "Proxy-Authorization: Digest username=\"u1001\", realm=\"r\", nonce=\"n\", "
     "uri=\"sip:2002@example.com\", response=\"00\"\n"
     MF_UA
     "Content-Length: 0\n\n"},
    {"ACK with a CSeq override",
     [](sip_graph &G, osip_message_t **m) {
         call *c = G.caller_call();
         c->ack_cseq = 12;
         int r = build_ack_msg(m, &G.ph, c);
         EXPECT_EQ(c->ack_cseq, 0);
         return r;
     },
     "ACK sip:2002@10.0.0.2:5062 SIP/2.0\n"
     OUR_VIA
     DIALOG_IDS
     "CSeq: 12 ACK\n"
     MF_UA
     "Content-Length: 0\n\n"},
    {"BYE: in-dialog CSeq, route set in request order, Contact from the From user",
     [](sip_graph &G, osip_message_t **m) {
         call *c = G.caller_call(k_record_routes);
         return build_bye_msg(m, &G.ph, c);
     },
     "BYE sip:2002@10.0.0.2:5062 SIP/2.0\n"
     OUR_VIA
     TWO_ROUTES
     DIALOG_IDS
     "CSeq: 8 BYE\n"
     "Contact: <sip:1001@192.168.1.10:5060>\n"
     MF_UA
     "Content-Length: 0\n\n"},
    {"CANCEL: from the stored INVITE, first Via only, its Routes",
     [](sip_graph &G, osip_message_t **m) {
         call *c = G.caller_call();
         static osip_message_t *inv;
         osip_message_free(inv);
         inv = parse_msg("INVITE sip:2002@10.0.0.2:5060;transport=udp SIP/2.0\n"
                         "Via: SIP/2.0/UDP 192.168.1.10:5060;branch=z9hG4bK55\n"
                         "Via: SIP/2.0/UDP 1.1.1.1;branch=z9hG4bK56\n"
                         "Route: <sip:p1.example.com;lr>\n"
                         "Route: <sip:p2.example.com;lr>\n"
                         "From: <sip:1001@example.com>;tag=111\n"
                         "To: <sip:2002@example.com>\n"
                         "Call-ID: 42@192.168.1.10\n"
                         "CSeq: 9 INVITE\n"
                         "Content-Length: 0\n\n");
         c->invite_request = inv;
         return build_cancel_msg(m, &G.ph, c);
     },
     "CANCEL sip:2002@10.0.0.2:5060;transport=udp SIP/2.0\n"
     OUR_VIA
     "Route: <sip:p1.example.com;lr>\n"
     "Route: <sip:p2.example.com;lr>\n"
     "From: <sip:1001@example.com>;tag=111\n"
     "To: <sip:2002@example.com>\n"
     "Call-ID: 42@192.168.1.10\n"
     "CSeq: 9 CANCEL\n"
     MF_UA
     "Content-Length: 0\n\n"},
    {"REFER inside the dialog",
     [](sip_graph &G, osip_message_t **m) {
         call *c = G.caller_call();
         return build_refer_msg(m, &G.ph, c, "sip:3003@example.com", nullptr, nullptr);
     },
     "REFER sip:2002@10.0.0.2:5062 SIP/2.0\n"
     OUR_VIA
     DIALOG_IDS
     "CSeq: 8 REFER\n"
     "Contact: <sip:1001@192.168.1.10:5060>\n"
     MF_UA
     "Refer-to: <sip:3003@example.com>\n"
     "Referred-by: <sip:1001@example.com>\n"
     "Content-Length: 0\n\n"},
    {"REFER to a target host: To at the home domain, dialog tag kept",
     [](sip_graph &G, osip_message_t **m) {
         call *c = G.caller_call();
         return build_refer_msg(m, &G.ph, c, "<sip:3003@example.com?Replaces=x>", nullptr,
                                "10.9.9.9");
     },
     "REFER sip:10.9.9.9 SIP/2.0\n"
     OUR_VIA
     "From: <sip:1001@example.com>;tag=111\n"
     "To: <sip:example.com>;tag=222\n"
     "Call-ID: 42@192.168.1.10\n"
     "CSeq: 8 REFER\n"
     "Contact: <sip:1001@192.168.1.10:5060>\n"
     MF_UA
     "Refer-to: <sip:3003@example.com?Replaces=x>\n"
     "Referred-by: <sip:1001@example.com>\n"
     "Content-Length: 0\n\n"},
    {"SUBSCRIBE with a remote tag, server empty (registrar used)",
     [](sip_graph &G, osip_message_t **m) {
         G.a->server.clear();
         G.a->sub_remote_tag = "555";
         return build_subscribe_msg(m, G.a, "message-summary");
     },
     "SUBSCRIBE sip:1001@reg.example.com SIP/2.0\n"
     OUR_VIA
     "From: <sip:1001@example.com>;tag=<T>\n"
     "To: <sip:1001@example.com>;tag=555\n"
     "Call-ID: <C>@192.168.1.10\n"
     "CSeq: 2 SUBSCRIBE\n"
     "Contact: <sip:1001@192.168.1.10:5060>\n"
     "Accept: application/simple-message-summary\n"
     "Date: <DATE>\n"
     MF_UA
     "Event: message-summary\n"
     "Expires: 3600\n"
     "Content-Length: 0\n\n"},
    {"NOTIFY inside the dialog with a sipfrag",
     [](sip_graph &G, osip_message_t **m) {
         call *c = G.caller_call();
         return build_notify_msg(m, &G.ph, c, "refer", "active;expires=60", "SIP/2.0 100 Trying\r\n");
     },
     "NOTIFY sip:2002@10.0.0.2:5062 SIP/2.0\n"
     OUR_VIA
     DIALOG_IDS
     "CSeq: 8 NOTIFY\n"
     "Contact: <sip:1001@192.168.1.10:5060>\n"
     "Content-Type: message/sipfrag\n"
     MF_UA
     "Event: refer\n"
     "Subscription-State: active;expires=60\n"
     "Content-Length:    20\n\n"
     "SIP/2.0 100 Trying\n"},
    {"NOTIFY inside the dialog without body",
     [](sip_graph &G, osip_message_t **m) {
         call *c = G.caller_call();
         return build_notify_msg(m, &G.ph, c, "refer", "terminated", nullptr);
     },
     "NOTIFY sip:2002@10.0.0.2:5062 SIP/2.0\n"
     OUR_VIA
     DIALOG_IDS
     "CSeq: 8 NOTIFY\n"
     "Contact: <sip:1001@192.168.1.10:5060>\n"
     MF_UA
     "Event: refer\n"
     "Subscription-State: terminated\n"
     "Content-Length: 0\n\n"},
    {"NOTIFY outside a dialog",
     [](sip_graph &G, osip_message_t **m) {
         G.ct->display_name = "Desk";
         return build_notify_msg2(m, G.a, nullptr, "2002", "message-summary",
                                  "application/simple-message-summary", "Messages-Waiting: yes\r\n");
     },
     "NOTIFY sip:2002@sip.example.com:5070 SIP/2.0\n"
     OUR_VIA
     "From: \"Desk\" <sip:1001@example.com>;tag=<T>\n"
     "To: \"Desk\" <sip:1001@example.com>\n"
     "Call-ID: <C>@192.168.1.10\n"
     "CSeq: 2 NOTIFY\n"
     "Contact: <sip:1001@192.168.1.10:5060>\n"
     "Content-Type: application/simple-message-summary\n"
     MF_UA
     "Event: message-summary\n"
     "Content-Length:    23\n\n"
     "Messages-Waiting: yes\n"},
    {"MESSAGE with a text body",
     [](sip_graph &G, osip_message_t **m) { return build_message_msg(m, G.a, nullptr, "2002", "hello"); },
     "MESSAGE sip:2002@sip.example.com:5070 SIP/2.0\n"
     OUR_VIA
     "From: <sip:1001@example.com>;tag=<T>\n"
     "To: <sip:2002@example.com>\n"
     "Call-ID: <C>@192.168.1.10\n"
     "CSeq: 2 MESSAGE\n"
     "Contact: <sip:1001@192.168.1.10:5060>\n"
     "Content-Type: text/plain\n"
     MF_UA
     "Content-Length:     5\n\n"
     "hello"},
    {"INFO inside the line's call, default content type",
     [](sip_graph &G, osip_message_t **m) {
         G.caller_call();
         return build_info_msg(m, G.l, nullptr);
     },
     "INFO sip:2002@10.0.0.2:5062 SIP/2.0\n"
     OUR_VIA
     DIALOG_IDS
     "CSeq: 8 INFO\n"
     "Contact: <sip:1001@192.168.1.10:5060>\n"
     "Content-Type: application/dtmf-relay\n"
     MF_UA
     "Content-Length: 0\n\n"},
    {"OPTIONS keep-alive",
     [](sip_graph &G, osip_message_t **m) { return build_options_msg(m, G.a, G.ct); },
     "OPTIONS sip:1001@sip.example.com:5070 SIP/2.0\n"
     OUR_VIA
     OWN_IDS
     "CSeq: 2 OPTIONS\n"
     "Contact: <sip:1001@192.168.1.10:5060>\n"
     MF_UA
     "Content-Length: 0\n\n"},
    {"OPTIONS link test: to the server itself",
     [](sip_graph &G, osip_message_t **m) {
         gi_link_test = 1;
         return build_options_msg(m, G.a, G.ct);
     },
     "OPTIONS sip:sip.example.com:5070 SIP/2.0\n"
     OUR_VIA
     OWN_IDS
     "CSeq: 2 OPTIONS\n"
     "Contact: <sip:1001@192.168.1.10:5060>\n"
     MF_UA
     "Content-Length: 0\n\n"},
    {"180 response: Vias and Record-Routes in order, user agent of the phone",
     [](sip_graph &G, osip_message_t **m) {
         G.ph.user_agent = "ZEQ GW1";
         return build_response_msg(m, g_invite_in, &G.ph, 180);
     },
     "SIP/2.0 180 Ringing\n"
     ANSWER_HEAD
     ANSWER_IDS
     "User-Agent: ZEQ GW1\n"
     "Content-Length: 0\n\n"},
    {"183 response says Ringing; account's outbound proxy as Route",
     [](sip_graph &G, osip_message_t **m) {
         G.a->outbound_proxy = "obp.example.com";
         return build_response_msg(m, g_invite_in, &G.ph, 183);
     },
     "SIP/2.0 183 Ringing\n"
     ANSWER_HEAD
     "Route: <sip:obp.example.com;lr>\n"
     ANSWER_IDS
     "User-Agent: ZEQ SIP\n"
     "Content-Length: 0\n\n"},
    {"501 response: phrase Unknown",
     [](sip_graph &G, osip_message_t **m) { return build_response_msg(m, g_invite_in, &G.ph, 501); },
     "SIP/2.0 501 Unknown\n"
     ANSWER_HEAD
     ANSWER_IDS
     "User-Agent: ZEQ SIP\n"
     "Content-Length: 0\n\n"},
    {"302 redirect to the forward number",
     [](sip_graph &G, osip_message_t **m) {
         G.a->forward_number = "3003";
         return build_3xx_msg(m, g_invite_in, G.a, 302);
     },
     "SIP/2.0 302 Moved Temporarily\n"
     ANSWER_HEAD
     ANSWER_IDS
     "Contact: <sip:3003@sip.example.com:5070>\n"
     "User-Agent: ZEQ SIP\n"
     "Content-Length: 0\n\n"},
};

class WireText : public ::testing::Test {
protected:
    static void SetUpTestSuite() { g_invite_in = incoming_invite(); }
    static void TearDownTestSuite()
    {
        osip_message_free(g_invite_in);
        g_invite_in = nullptr;
    }
};

TEST_F(WireText, EveryBuilder)
{
    for (const auto &tc : k_cases) {
        sip_graph G;
        osip_message_t *m = nullptr;
        ASSERT_EQ(tc.build(G, &m), 0) << tc.name;
        EXPECT_EQ(norm(wire(m)), tc.expected)
            << tc.name;
        osip_message_free(m);
    }
}

} // namespace
