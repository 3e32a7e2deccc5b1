// Digest credentials: the primitives against vectors computed apart (RFC
// 2617's own example and Python's hashlib for the others), whole records
// checked against a computation from the header's own fields, caching,
// the REGISTER retry policy and the resend cap of BYE, REFER, SUBSCRIBE.
#include "sip_fixture.h"

#include "runtime/osip_ext.h"
#include "sip/auth.h"
#include "syscfg.h"
#include "zeq_root.h"

#include <cstring>

namespace {

// ---- primitives ---------------------------------------------------------

struct digest_vector {
    const char *name;
    const char *alg;
    const char *qop;
    const char *method;
    const char *uri;
    const char *body; // for the entity hash
    int rfc_sess;
    const char *ha1;
    const char *response;
};

// Mufasa / testrealm@host.com / "Circle Of Life", nonce
// dcd98b7102dd2f0e8b11d0f600bfb0c093, cnonce 0a4f113b, nc 00000001.
constexpr digest_vector k_vectors[] = {
    {"rfc2617 example", "MD5", "auth", "GET", "/dir/index.html", "", 0,
     "939e7578ed9e3c518a452acee763bce9", "6629fae49393a05397450978507c4ef1"},
    {"no qop", "", "", "GET", "/dir/index.html", "", 0, "939e7578ed9e3c518a452acee763bce9",
     "670fd8c2df070c60b045671b8b24ff02"},
    {"auth-int with body", "MD5", "auth-int", "INVITE", "sip:2002@example.com",
     "v=0\r\no=- 1 1 IN IP4 1.2.3.4\r\n", 0, "939e7578ed9e3c518a452acee763bce9",
     "367644addbacb9d0fee58883759533f6"},
    {"md5-sess sample form", "MD5-sess", "auth", "GET", "/dir/index.html", "", 0,
     "71f45625a6e5fcdd072ce44e8e101a01", "68c13aa36c0e5ab2e1e1e684dacc873b"},
    {"md5-sess rfc form", "md5-sess", "auth", "GET", "/dir/index.html", "", 1,
     "5edb191b66dce1584c16cb7e7346fcee", "8e3825c57e897f5a0dec6c2d4e5059d0"},
};

TEST(Digest, PrimitivesMatchVectors)
{
    for (const auto &v : k_vectors) {
        HASHHEX ha1, entity, resp;
        DigestCalcHA1(v.alg, "Mufasa", "testrealm@host.com", "Circle Of Life",
                      "dcd98b7102dd2f0e8b11d0f600bfb0c093", "0a4f113b", ha1, v.rfc_sess);
        EXPECT_STREQ(ha1, v.ha1) << v.name;
        strcpy(entity, md5_hex(std::string(v.body)).c_str());
        DigestCalcResponse(ha1, "dcd98b7102dd2f0e8b11d0f600bfb0c093", "00000001", "0a4f113b", v.qop,
                           v.method, v.uri, entity, resp);
        EXPECT_STREQ(resp, v.response) << v.name;
    }
}

// ---- whole records ------------------------------------------------------

std::string field(const char *v)
{
    return v ? v : "<absent>";
}

struct challenge_case {
    const char *name;
    const char *challenge; // WWW-Authenticate value
    const char *body;      // request body, or null
    // expected fields of the record
    const char *qop;       // null: no qop, cnonce, nc
    const char *algorithm; // null: no algorithm field
    const char *opaque;    // null: no opaque field
};

constexpr challenge_case k_challenges[] = {
    {"qop auth, MD5, opaque",
     "Digest realm=\"testrealm@host.com\", qop=\"auth,auth-int\", algorithm=MD5, "
     "nonce=\"dcd98b7102dd2f0e8b11d0f600bfb0c093\", opaque=\"5ccc069c403ebaf9f0171e9517f40e41\"",
     nullptr, "auth", "MD5", "\"5ccc069c403ebaf9f0171e9517f40e41\""},
    {"auth-int first, with a body",
     "Digest realm=\"r\", qop=\"auth-int,auth\", nonce=\"n1\"", "v=0\r\ns=-\r\n", "auth-int",
     nullptr, nullptr},
    {"auth-int without a body", "Digest realm=\"r\", qop=\"auth-int\", nonce=\"n1\"", nullptr,
     "auth-int", nullptr, nullptr},
    {"no qop, absent algorithm", "Digest realm=\"r\", nonce=\"n2\"", nullptr, nullptr, nullptr,
     nullptr},
    {"empty opaque", "Digest realm=\"r\", nonce=\"n3\", opaque=\"\"", nullptr, nullptr, nullptr,
     nullptr},
    {"unknown qop treated as none", "Digest realm=\"r\", nonce=\"n4\", qop=\"token\"", nullptr,
     nullptr, nullptr, nullptr},
    {"md5-sess", "Digest realm=\"r\", nonce=\"n5\", algorithm=MD5-sess, qop=\"auth\"", nullptr,
     "auth", "MD5-sess", nullptr},
};

osip_www_authenticate_t *parse_challenge(const char *text)
{
    osip_www_authenticate_t *w = nullptr;
    osip_www_authenticate_init(&w);
    EXPECT_EQ(osip_www_authenticate_parse(w, text), 0) << text;
    return w;
}

// The response the record should carry, from its own fields, the password
// and the request (computed with MD5 over the joined texts, not with the
// digest primitives).
std::string expected_response(osip_authorization_t *rec, const char *password, const char *method,
                              const std::string &body, int rfc_sess)
{
    std::string user = unq(rec->username), realm = unq(rec->realm), nonce = unq(rec->nonce);
    std::string uri = unq(rec->uri), cnonce = unq(rec->cnonce);
    std::string qop = rec->message_qop ? rec->message_qop : "";
    std::string ha1 = md5_hex(user + ":" + realm + ":" + password);
    if (rec->algorithm && strcasecmp(rec->algorithm, "md5-sess") == 0) {
        if (rfc_sess) {
            ha1 = md5_hex(ha1 + ":" + nonce + ":" + cnonce);
        } else {
            unsigned char raw[16];
            md5_digest((user + ":" + realm + ":" + password).data(),
                       user.size() + realm.size() + strlen(password) + 2, raw);
            std::string in(reinterpret_cast<char *>(raw), 16);
            ha1 = md5_hex(in + ":" + nonce + ":" + cnonce);
        }
    }
    std::string a2 = std::string(method) + ":" + uri;
    if (qop == "auth-int")
        a2 += ":" + md5_hex(body);
    std::string ha2 = md5_hex(a2);
    if (qop.empty())
        return md5_hex(ha1 + ":" + nonce + ":" + ha2);
    return md5_hex(ha1 + ":" + nonce + ":" + rec->nonce_count + ":" + cnonce + ":" + qop + ":" + ha2);
}

osip_message_t *invite_request(const char *body)
{
    std::string text = "INVITE sip:2002@10.0.0.2:5060 SIP/2.0\n"
                       "Via: SIP/2.0/UDP 192.168.1.10:5060;branch=z9hG4bK9\n"
                       "From: <sip:1001@example.com>;tag=1\n"
                       "To: <sip:2002@example.com:5080>\n"
                       "Call-ID: 5@192.168.1.10\n"
                       "CSeq: 2 INVITE\n";
    if (body)
        text += "Content-Type: application/sdp\n";
    text += "Content-Length: 0\n\n";
    osip_message_t *m = parse_msg(text);
    if (body)
        osip_message_set_body(m, body, strlen(body));
    return m;
}

TEST(Digest, RecordsAgainstIndependentComputation)
{
    for (int rfc_sess = 0; rfc_sess <= 1; rfc_sess++) {
        for (const auto &tc : k_challenges) {
            sip_graph G;
            gi_md5_sess_rfc = rfc_sess;
            osip_www_authenticate_t *ch = parse_challenge(tc.challenge);
            osip_message_t *req = invite_request(tc.body);
            osip_authorization_t *rec = nullptr;
            ASSERT_EQ(create_auth(ch, req, G.a, nullptr, G.ct, &rec), 0) << tc.name;
            EXPECT_EQ(field(rec->auth_type), "Digest") << tc.name;
            EXPECT_EQ(field(rec->username), "\"u1001\"") << tc.name;
            // Digest URI: the Request-URI (not the To, which names another host).
            EXPECT_EQ(field(rec->uri), "\"sip:2002@10.0.0.2:5060\"") << tc.name;
            EXPECT_EQ(field(rec->message_qop), field(tc.qop)) << tc.name;
            EXPECT_EQ(field(rec->algorithm), field(tc.algorithm)) << tc.name;
            EXPECT_EQ(field(rec->opaque), field(tc.opaque)) << tc.name;
            if (tc.qop) {
                EXPECT_EQ(field(rec->nonce_count), "00000001") << tc.name;
                std::string cn = unq(rec->cnonce);
                EXPECT_EQ(field(rec->cnonce), "\"" + cn + "\"") << tc.name;
                EXPECT_EQ(cn.size(), 8u) << tc.name;
                EXPECT_EQ(cn.find_first_not_of("0123456789abcdef"), std::string::npos) << tc.name;
            } else {
                EXPECT_EQ(rec->nonce_count, nullptr) << tc.name;
                EXPECT_EQ(rec->cnonce, nullptr) << tc.name;
            }
            EXPECT_EQ(unq(rec->response),
                      expected_response(rec, "secret", "INVITE", tc.body ? tc.body : "", rfc_sess))
                << tc.name << " rfc_sess=" << rfc_sess;
            osip_authorization_free(rec);
            osip_message_free(req);
            osip_www_authenticate_free(ch);
        }
    }
}

// The two md5-sess forms give different responses, so the setting matters.
TEST(Digest, Md5SessFormsDiffer)
{
    sip_graph G;
    osip_www_authenticate_t *ch = parse_challenge("Digest realm=\"r\", nonce=\"n\", algorithm=md5-sess");
    osip_message_t *req = invite_request(nullptr);
    std::string responses[2];
    for (int form = 0; form <= 1; form++) {
        gi_md5_sess_rfc = form;
        osip_authorization_t *rec = nullptr;
        ASSERT_EQ(create_auth(ch, req, G.a, nullptr, G.ct, &rec), 0);
        // no qop: the cnonce is empty, so both runs are deterministic
        responses[form] = rec->response;
        EXPECT_EQ(unq(rec->response), expected_response(rec, "secret", "INVITE", "", form));
        osip_authorization_free(rec);
    }
    EXPECT_NE(responses[0], responses[1]);
    osip_message_free(req);
    osip_www_authenticate_free(ch);
}

TEST(Digest, Md5SessFormFromStore)
{
    ASSERT_NE(zeq_root(), ""); // private store (test_root.cpp)
    ASSERT_EQ(setsyscfg("SIP_MD5_SESS_RFC", "1"), 0);
    sip_graph G;
    gi_md5_sess_rfc = -1; // read from the store on first use
    osip_www_authenticate_t *ch = parse_challenge("Digest realm=\"r\", nonce=\"n\", algorithm=MD5-sess");
    osip_message_t *req = invite_request(nullptr);
    osip_authorization_t *rec = nullptr;
    ASSERT_EQ(create_auth(ch, req, G.a, nullptr, G.ct, &rec), 0);
    EXPECT_EQ(gi_md5_sess_rfc, 1);
    EXPECT_EQ(unq(rec->response), expected_response(rec, "secret", "INVITE", "", 1));
    osip_authorization_free(rec);
    osip_message_free(req);
    osip_www_authenticate_free(ch);
    syscfg_unset("SIP_MD5_SESS_RFC");
}

TEST(Digest, RegisterUriIsServerWithPort)
{
    sip_graph G;
    osip_message_t *reg = nullptr;
    ASSERT_EQ(build_register_msg(&reg, G.a, nullptr, nullptr, nullptr), 0);
    osip_www_authenticate_t *ch = parse_challenge("Digest realm=\"r\", nonce=\"n\"");
    osip_authorization_t *rec = nullptr;
    ASSERT_EQ(create_auth(ch, reg, G.a, nullptr, G.ct, &rec), 0);
    EXPECT_EQ(field(rec->uri), "\"sip:sip.example.com:5070\"");
    EXPECT_EQ(unq(rec->response), expected_response(rec, "secret", "REGISTER", "", 0));
    osip_authorization_free(rec);
    osip_www_authenticate_free(ch);
    osip_message_free(reg);
}

TEST(Digest, NoChallengeFails)
{
    sip_graph G;
    osip_message_t *req = invite_request(nullptr);
    osip_authorization_t *rec = nullptr;
    EXPECT_EQ(create_auth(nullptr, req, G.a, nullptr, G.ct, &rec), -1);
    EXPECT_EQ(add_www_auth(req, G.a, nullptr, G.ct, nullptr), -1);
    EXPECT_EQ(osip_list_size(&req->authorizations), 0);
    osip_message_free(req);
}

TEST(Digest, EmptyCredentialsAreUsedAsEmpty)
{
    sip_graph G;
    G.ct->user_name.clear();
    G.ct->password.clear();
    osip_www_authenticate_t *ch = parse_challenge("Digest nonce=\"n\"");
    osip_message_t *req = invite_request(nullptr);
    osip_authorization_t *rec = nullptr;
    ASSERT_EQ(create_auth(ch, req, G.a, nullptr, G.ct, &rec), 0);
    EXPECT_EQ(field(rec->username), "\"\"");
    EXPECT_EQ(field(rec->realm), "\"\"");
    EXPECT_EQ(unq(rec->response), expected_response(rec, "", "INVITE", "", 0));
    osip_authorization_free(rec);
    osip_message_free(req);
    osip_www_authenticate_free(ch);
}

TEST(Digest, PasswordAndResponseNeverLogged)
{
    sip_graph G;
    G.ct->password = "VerySecretPw";
    osip_www_authenticate_t *ch = parse_challenge("Digest realm=\"r\", nonce=\"n\", qop=\"auth\"");
    osip_message_t *req = invite_request(nullptr);
    testing::internal::CaptureStderr();
    ASSERT_EQ(add_www_auth(req, G.a, nullptr, G.ct, ch), 0);
    EXPECT_EQ(add_www_auth(req, G.a, nullptr, G.ct, nullptr), -1); // logs an error
    std::string log = testing::internal::GetCapturedStderr();
    auto *rec = static_cast<osip_authorization_t *>(osip_list_get(&req->authorizations, 0));
    EXPECT_EQ(log.find("VerySecretPw"), std::string::npos);
    EXPECT_EQ(log.find(unq(rec->response)), std::string::npos);
    osip_message_free(req);
    osip_www_authenticate_free(ch);
}

// ---- caching ------------------------------------------------------------

TEST(Digest, AddAuthKeepsCopiesOnlyWhenAsked)
{
    sip_graph G;
    call *c = G.caller_call();
    osip_www_authenticate_t *ch = parse_challenge("Digest realm=\"r\", nonce=\"n\"");
    osip_message_t *req = invite_request(nullptr);

    ASSERT_EQ(add_proxy_auth2(req, G.a, c, G.ct, ch), 0);
    EXPECT_EQ(osip_list_size(&req->proxy_authorizations), 1);
    EXPECT_EQ(c->call_proxy_authorization, nullptr);
    EXPECT_EQ(G.ct->proxy_authorization, nullptr);

    ASSERT_EQ(add_proxy_auth(req, G.a, c, G.ct, ch), 0);
    ASSERT_NE(c->call_proxy_authorization, nullptr);
    ASSERT_NE(G.ct->proxy_authorization, nullptr);
    EXPECT_EQ(osip_list_size(&req->proxy_authorizations), 2);
    ASSERT_EQ(add_www_auth(req, G.a, c, G.ct, ch), 0);
    ASSERT_NE(c->call_authorization, nullptr);
    ASSERT_NE(G.ct->authorization, nullptr);
    EXPECT_EQ(wire(req).find("Authorization: Digest username=\"u1001\""), wire(req).find("Authorization:"));
    osip_message_free(req);
    osip_www_authenticate_free(ch);
}

TEST(Digest, FromResponsePrefersProxyChallenge)
{
    sip_graph G;
    osip_message_t *resp = parse_msg("SIP/2.0 407 Proxy Authentication Required\n"
                                     "Via: SIP/2.0/UDP 192.168.1.10:5060;branch=z9hG4bK9\n"
                                     "From: <sip:1001@example.com>;tag=1\n"
                                     "To: <sip:2002@example.com>;tag=2\n"
                                     "Call-ID: 5@192.168.1.10\n"
                                     "CSeq: 2 INVITE\n"
                                     "WWW-Authenticate: Digest realm=\"www\", nonce=\"a\"\n"
                                     "Proxy-Authenticate: Digest realm=\"proxy\", nonce=\"b\"\n"
                                     "Content-Length: 0\n\n");
    ASSERT_NE(resp, nullptr);
    osip_message_t *req = invite_request(nullptr);
    ASSERT_EQ(auth_add_from_response(req, resp, G.a, nullptr, G.ct, 0), 0);
    EXPECT_EQ(osip_list_size(&req->authorizations), 0);
    auto *rec = static_cast<osip_authorization_t *>(osip_list_get(&req->proxy_authorizations, 0));
    ASSERT_NE(rec, nullptr);
    EXPECT_EQ(field(rec->realm), "\"proxy\"");
    osip_message_free(req);
    osip_message_free(resp);
}

// ---- REGISTER policy ----------------------------------------------------

osip_message_t *register_401(const char *challenge)
{
    return parse_msg(std::string("SIP/2.0 401 Unauthorized\n"
                                 "Via: SIP/2.0/UDP 192.168.1.10:5060;branch=z9hG4bK9\n"
                                 "From: <sip:1001@example.com>;tag=77\n"
                                 "To: <sip:1001@example.com>;tag=2\n"
                                 "Call-ID: 5@192.168.1.10\n"
                                 "CSeq: 2 REGISTER\n"
                                 "WWW-Authenticate: ") +
                     challenge + "\nContent-Length: 0\n\n");
}

TEST(RegisterAuth, RetryDelays)
{
    sip_graph G;
    gi_register_retry_interval = 25;
    osip_message_t *resp = register_401("Digest realm=\"r\", nonce=\"n\", algorithm=MD5");
    osip_message_t *reg = nullptr;
    ASSERT_EQ(build_register_msg(&reg, G.a, nullptr, nullptr, nullptr), 0);
    const int expected[] = {0, 4000, 4000, 4000, 4000, 25000, 25000};
    for (int want : expected)
        EXPECT_EQ(auth_register_challenged(G.ct, reg, resp), want);
    auth_register_reset(G.ct);
    EXPECT_EQ(auth_register_challenged(G.ct, reg, resp), 0);
    gi_register_retry_interval = 0;
    EXPECT_EQ(auth_register_retry_delay(5), 10000);
    osip_message_free(reg);
    osip_message_free(resp);
}

TEST(RegisterAuth, ChallengeStoredAndFromKept)
{
    sip_graph G;
    osip_message_t *resp = register_401("Digest nonce=\"n\"");
    osip_message_t *reg = nullptr;
    ASSERT_EQ(build_register_msg(&reg, G.a, nullptr, nullptr, nullptr), 0);
    ASSERT_EQ(auth_register_challenged(G.ct, reg, resp), 0);
    ASSERT_NE(G.ct->www_auth, nullptr);
    EXPECT_EQ(field(G.ct->www_auth->realm), "\"\"");
    ASSERT_NE(G.ct->saved_from, nullptr);

    // The next REGISTER reuses the From (and so its tag) and carries credentials.
    osip_message_t *again = nullptr;
    ASSERT_EQ(build_register_msg(&again, G.a, nullptr, nullptr, G.ct->saved_from), 0);
    ASSERT_EQ(auth_register_add_credentials(again, G.a, G.ct), 0);
    osip_generic_param_t *t1 = nullptr, *t2 = nullptr;
    osip_ext_get_tag(reg->from, &t1);
    osip_ext_get_tag(again->from, &t2);
    ASSERT_TRUE(t1 && t2);
    EXPECT_STREQ(t1->gvalue, t2->gvalue);
    EXPECT_EQ(osip_list_size(&again->authorizations), 1);
    osip_message_t *bare = parse_msg("SIP/2.0 401 x\nVia: SIP/2.0/UDP a;branch=z9hG4bK1\n"
                                     "From: <sip:a@b>;tag=1\nTo: <sip:a@b>\nCall-ID: 1@b\n"
                                     "CSeq: 1 REGISTER\nContent-Length: 0\n\n");
    EXPECT_EQ(auth_register_challenged(G.ct, reg, bare), -1); // no challenge in it
    osip_message_free(bare);
    osip_message_free(again);
    osip_message_free(reg);
    osip_message_free(resp);
}

TEST(RegisterAuth, RefreshesRepeatCredentialsInMode1AndDropThemInMode0)
{
    for (int mode : {1, 0}) {
        sip_graph G;
        gi_auth_mode = mode;
        osip_message_t *resp = register_401("Digest realm=\"r\", nonce=\"n\", qop=\"auth\"");
        osip_message_t *first = nullptr;
        ASSERT_EQ(build_register_msg(&first, G.a, nullptr, nullptr, nullptr), 0);
        auth_register_challenged(G.ct, first, resp);
        std::string sent[2];
        for (auto &text : sent) {
            osip_message_t *reg = nullptr;
            ASSERT_EQ(build_register_msg(&reg, G.a, nullptr, nullptr, G.ct->saved_from), 0);
            ASSERT_EQ(auth_register_add_credentials(reg, G.a, G.ct), 0);
            std::string w = wire(reg);
            size_t at = w.find("Authorization:");
            text = at == std::string::npos ? "" : w.substr(at, w.find('\n', at) - at);
            auth_register_sent(G.ct);
            osip_message_free(reg);
        }
        if (mode == 1) {
            EXPECT_FALSE(sent[0].empty());
            EXPECT_EQ(sent[0], sent[1]);
        } else {
            EXPECT_FALSE(sent[0].empty());
            EXPECT_TRUE(sent[1].empty()) << sent[1];
        }
        osip_message_free(first);
        osip_message_free(resp);
    }
}

TEST(InviteAuth, AtMostFiveResends)
{
    sip_graph G;
    call *c = G.caller_call();
    int answered = 0;
    for (int challenge = 0; challenge < 8; challenge++) {
        if (!auth_invite_may_resend(c))
            break;
        answered++;
        c->auth_tries++;
    }
    EXPECT_EQ(answered, 5);
}

// ---- resend cap ---------------------------------------------------------

osip_message_t *challenge_for(const osip_message_t *req)
{
    osip_message_t *r = nullptr;
    osip_message_init(&r);
    osip_message_set_version(r, osip_strdup("SIP/2.0"));
    osip_message_set_status_code(r, 407);
    osip_message_set_reason_phrase(r, osip_strdup("Proxy Authentication Required"));
    osip_to_clone(req->to, &r->to);
    osip_from_clone(req->from, &r->from);
    osip_call_id_clone(req->call_id, &r->call_id);
    osip_cseq_clone(req->cseq, &r->cseq);
    osip_message_set_via(r, "SIP/2.0/UDP 192.168.1.10:5060;branch=z9hG4bK1");
    osip_message_set_proxy_authenticate(r, "Digest realm=\"r\", nonce=\"n\"");
    return r;
}

// Lets the transaction layer take the queued requests (sending nowhere),
// so each transaction holds its request.
int send_nowhere(osip_transaction_t *, osip_message_t *, char *, int, int)
{
    return 0;
}

void run_nict(phone *ph)
{
    osip_set_cb_send_message(ph->osip_ctx, send_nowhere);
    osip_nict_execute(ph->osip_ctx);
}

void drop_transaction(phone *ph, osip_transaction_t *tr)
{
    osip_remove_transaction(ph->osip_ctx, tr);
    osip_transaction_free(tr);
}

TEST(ResendCap, ByeWrongPasswordStopsAfterCap)
{
    sip_graph G;
    call *c = G.caller_call();
    osip_message_t *bye = nullptr;
    ASSERT_EQ(build_bye_msg(&bye, &G.ph, c), 0);
    osip_message_t *current = bye;
    std::vector<osip_transaction_t *> sent;
    int resends = 0;
    for (int round = 0; round < 6; round++) {
        osip_message_t *resp = challenge_for(current);
        int r = build_bye_msg_with_auth(current, resp, G.a);
        osip_message_free(resp);
        if (r < 0)
            break;
        resends++;
        ASSERT_NE(G.a->bye_trans, nullptr);
        sent.push_back(G.a->bye_trans);
        run_nict(&G.ph);
        current = G.a->bye_trans->orig_request;
        ASSERT_NE(current, nullptr);
        EXPECT_EQ(osip_list_size(&current->proxy_authorizations), 1);
        // CSeq steps by one each time
        EXPECT_EQ(atoi(current->cseq->number), atoi(bye->cseq->number) + resends);
    }
    EXPECT_EQ(resends, SIPMSG_AUTH_RESEND_MAX);
    // A new BYE (new chain) may be resent again.
    osip_message_t *bye2 = nullptr;
    ASSERT_EQ(build_bye_msg(&bye2, &G.ph, c), 0);
    osip_message_t *resp = challenge_for(bye2);
    EXPECT_EQ(build_bye_msg_with_auth(bye2, resp, G.a), 0);
    sent.push_back(G.a->bye_trans);
    run_nict(&G.ph);
    osip_message_free(resp);
    osip_message_free(bye2);
    for (auto *tr : sent)
        drop_transaction(&G.ph, tr);
    osip_message_free(bye);
}

TEST(ResendCap, SubscribeAndReferAreCappedToo)
{
    sip_graph G;
    std::vector<osip_transaction_t *> sent;
    osip_message_t *sub = nullptr;
    ASSERT_EQ(build_subscribe_msg(&sub, G.a, "message-summary"), 0);
    osip_message_t *current = sub;
    int resends = 0;
    for (int round = 0; round < 6; round++) {
        osip_message_t *resp = challenge_for(current);
        int r = build_subscribe_msg_with_auth(current, resp, G.a);
        osip_message_free(resp);
        if (r < 0)
            break;
        resends++;
        sent.push_back(G.a->sub_trans);
        run_nict(&G.ph);
        current = G.a->sub_trans->orig_request;
        ASSERT_NE(current, nullptr);
    }
    EXPECT_EQ(resends, SIPMSG_AUTH_RESEND_MAX);

    call *c = G.caller_call();
    osip_message_t *refer = nullptr;
    ASSERT_EQ(build_refer_msg(&refer, &G.ph, c, "sip:3003@example.com", nullptr, nullptr), 0);
    current = refer;
    resends = 0;
    auto nicts = [&] { return osip_ext_transactions(G.ph.osip_ctx, NICT); };
    for (int round = 0; round < 6; round++) {
        osip_message_t *resp = challenge_for(current);
        size_t before = nicts().size();
        int r = build_refer_msg_with_auth(current, resp, G.ct, c);
        osip_message_free(resp);
        if (r < 0) {
            EXPECT_EQ(nicts().size(), before);
            break;
        }
        resends++;
        auto *tr = nicts().back();
        sent.push_back(tr);
        run_nict(&G.ph);
        current = tr->orig_request;
        ASSERT_NE(current, nullptr);
        EXPECT_EQ(header(current, "refer-to"), "<sip:3003@example.com>");
        EXPECT_EQ(header(current, "supported"), "replaces");
        EXPECT_EQ(osip_list_size(&current->routes), 0);
    }
    EXPECT_EQ(resends, SIPMSG_AUTH_RESEND_MAX);
    for (auto *tr : sent)
        drop_transaction(&G.ph, tr);
    osip_message_free(sub);
    osip_message_free(refer);
}

} // namespace
