// One credential record per challenge (RFC 2617 with qop auth and
// auth-int, MD5 and md5-sess, opaque), and where the records are kept.
#include "sip/auth.h"

#include "line/call.h"
#include "syscfg.h"
#include "runtime/log.h"
#include "sip/alias.h"
#include "sip/contact.h"
#include "sip/sipmsg_priv.h"

#include <osipparser2/osip_parser.h>

#include <cstring>
#include <strings.h>

int32_t gi_md5_sess_rfc = -1;

namespace {

int md5_sess_form()
{
    if (gi_md5_sess_rfc < 0) {
        const char *v = getsyscfg("SIP_MD5_SESS_RFC");
        gi_md5_sess_rfc = v && strcmp(v, "1") == 0 ? 1 : 0;
    }
    return gi_md5_sess_rfc;
}

std::string quoted(const std::string &v)
{
    return "\"" + v + "\"";
}

void set_field(void (*setter)(osip_authorization_t *, char *), osip_authorization_t *rec,
               const std::string &value)
{
    setter(rec, osip_strdup(value.c_str()));
}

// Wipes a text that held key material before it is released.
void wipe(std::string &s)
{
    volatile char *p = s.data();
    for (size_t i = 0; i < s.size(); i++)
        p[i] = 0;
    s.clear();
}

} // namespace

int create_auth(osip_www_authenticate_t *challenge, osip_message_t *request, alias *a, call * /*c*/,
                contact *ct, osip_authorization_t **result)
{
    if (!challenge || !request || !result) {
        LOG_ERR("no challenge");
        return -1;
    }
    std::string alg = unq(challenge->algorithm);
    std::string qop_options = unq(challenge->qop_options);
    std::string nonce = unq(challenge->nonce);
    std::string opaque = unq(challenge->opaque);
    std::string realm = unq(challenge->realm);

    std::string qop;
    if (strncasecmp(qop_options.c_str(), "auth-int", 8) == 0)
        qop = "auth-int";
    else if (strncasecmp(qop_options.c_str(), "auth", 4) == 0)
        qop = "auth";

    std::string user = ct ? sipmsg_clean(ct->user_name) : std::string();
    std::string password = ct ? ct->password : std::string();

    const char *method = request->sip_method ? request->sip_method : "";
    // The digest names the Request-URI the request goes with, as it is sent.
    std::string uri;
    char *ruri = nullptr;
    if (request->req_uri && osip_uri_to_str(request->req_uri, &ruri) == 0 && ruri && *ruri) {
        uri = sipmsg_clean(ruri);
    } else if (strcmp(method, "REGISTER") == 0) {
        uri = "sip:" + (a ? alias_server_host(a) : std::string());
    } else {
        const osip_uri_t *to = request->to ? request->to->url : nullptr;
        uri = sipmsg_clean(sipmsg_fmt("sip:%s@%s", to && to->username ? to->username : "",
                                      to && to->host ? to->host : ""));
    }
    osip_free(ruri);

    std::string cnonce, nc;
    HASHHEX entity{};
    if (!qop.empty()) {
        cnonce = sipmsg_fmt("%08x", sipmsg_random32());
        nc = "00000001";
        osip_body_t *body = nullptr;
        std::string hash = osip_message_get_body(request, 0, &body) >= 0 && body && body->body
                               ? md5_hex(body->body, body->length)
                               : md5_hex("", 0);
        memcpy(entity, hash.c_str(), MD5_HEX_LEN + 1);
    }

    HASHHEX ha1, response;
    DigestCalcHA1(alg.c_str(), user.c_str(), realm.c_str(), password.c_str(), nonce.c_str(),
                  cnonce.c_str(), ha1, strcasecmp(alg.c_str(), "md5-sess") == 0 ? md5_sess_form() : 0);
    wipe(password);
    DigestCalcResponse(ha1, nonce.c_str(), nc.c_str(), cnonce.c_str(), qop.c_str(), method,
                       uri.c_str(), entity, response);
    memset(ha1, 0, sizeof ha1);

    osip_authorization_t *rec = nullptr;
    if (osip_authorization_init(&rec) != 0)
        return -1;
    set_field(osip_authorization_set_auth_type, rec, "Digest");
    set_field(osip_authorization_set_username, rec, quoted(sipmsg_quote(user)));
    set_field(osip_authorization_set_realm, rec, quoted(realm));
    set_field(osip_authorization_set_nonce, rec, quoted(nonce));
    set_field(osip_authorization_set_uri, rec, quoted(uri));
    set_field(osip_authorization_set_response, rec, quoted(response));
    if (challenge->algorithm)
        set_field(osip_authorization_set_algorithm, rec, alg);
    if (!qop.empty()) {
        set_field(osip_authorization_set_message_qop, rec, qop);
        set_field(osip_authorization_set_cnonce, rec, quoted(cnonce));
        set_field(osip_authorization_set_nonce_count, rec, nc);
    }
    if (!opaque.empty())
        set_field(osip_authorization_set_opaque, rec, quoted(opaque));
    memset(response, 0, sizeof response);
    *result = rec;
    return 0;
}

namespace {

enum auth_list { LIST_WWW, LIST_PROXY };

// Computes the record, puts it first in its list and, when keep is set,
// replaces the call's and the contact's copies.
int add_auth(osip_message_t *req, alias *a, call *c, contact *ct, osip_www_authenticate_t *ch,
             auth_list which, bool keep)
{
    osip_authorization_t *rec = nullptr;
    if (create_auth(ch, req, a, c, ct, &rec) < 0) {
        LOG_ERR("cannot compute credentials");
        return -1;
    }
    if (keep) {
        osip_authorization_t **call_copy = nullptr, **contact_copy = nullptr;
        if (c)
            call_copy = which == LIST_WWW ? &c->call_authorization : &c->call_proxy_authorization;
        if (ct)
            contact_copy = which == LIST_WWW ? &ct->authorization : &ct->proxy_authorization;
        for (osip_authorization_t **slot : {call_copy, contact_copy}) {
            if (!slot)
                continue;
            osip_authorization_t *copy = nullptr;
            if (osip_authorization_clone(rec, &copy) != 0) {
                osip_authorization_free(rec);
                return -1;
            }
            osip_authorization_free(*slot);
            *slot = copy;
        }
    }
    osip_list_add(which == LIST_WWW ? &req->authorizations : &req->proxy_authorizations, rec, 0);
    osip_message_force_update(req);
    return 0;
}

} // namespace

int add_www_auth(osip_message_t *req, alias *a, call *c, contact *ct, osip_www_authenticate_t *ch)
{
    return add_auth(req, a, c, ct, ch, LIST_WWW, true);
}

int add_proxy_auth(osip_message_t *req, alias *a, call *c, contact *ct, osip_www_authenticate_t *ch)
{
    return add_auth(req, a, c, ct, ch, LIST_PROXY, true);
}

int add_www_auth2(osip_message_t *req, alias *a, call *c, contact *ct, osip_www_authenticate_t *ch)
{
    return add_auth(req, a, c, ct, ch, LIST_WWW, false);
}

int add_proxy_auth2(osip_message_t *req, alias *a, call *c, contact *ct,
                    osip_www_authenticate_t *ch)
{
    return add_auth(req, a, c, ct, ch, LIST_PROXY, false);
}

int auth_add_from_response(osip_message_t *req, const osip_message_t *response, alias *a, call *c,
                           contact *ct, int keep)
{
    if (!req || !response)
        return -1;
    auto *proxy = static_cast<osip_www_authenticate_t *>(
        osip_list_get(&response->proxy_authenticates, 0));
    if (proxy)
        return add_auth(req, a, c, ct, proxy, LIST_PROXY, keep != 0);
    auto *www =
        static_cast<osip_www_authenticate_t *>(osip_list_get(&response->www_authenticates, 0));
    if (!www) {
        LOG_ERR("no challenge in the response");
        return -1;
    }
    return add_auth(req, a, c, ct, www, LIST_WWW, keep != 0);
}
