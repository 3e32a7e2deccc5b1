// The VOS signalling cipher: header, identifier and the RC4 body, bounded on
// decoding.
#include "cipher/vos.h"

#include "cipher/rc4.h"
#include "line/call.h"
#include "runtime/globals.h"
#include "runtime/log.h"
#include "sip/alias.h"
#include "sip/contact.h"
#include "sip/group.h"
#include "sip/phone.h"

#include <osipparser2/osip_message.h>

#include <cstring>
#include <memory>
#include <vector>

namespace {

void put16(unsigned char *p, unsigned v)
{
    p[0] = static_cast<unsigned char>(v >> 8);
    p[1] = static_cast<unsigned char>(v);
}

unsigned get16(const unsigned char *p) { return static_cast<unsigned>(p[0] << 8 | p[1]); }

struct msg_free {
    void operator()(osip_message_t *m) const { osip_message_free(m); }
};

std::string uri_user(osip_from_t *f)
{
    return f && f->url && f->url->username ? f->url->username : "";
}

void wipe(std::string *s)
{
    volatile char *p = s->data();
    for (size_t i = 0; i < s->size(); ++i)
        p[i] = 0;
    s->clear();
}

} // namespace

bool get_vos_passwd_by_id(phone *ph, const std::string &id, std::string *key)
{
    if (!ph || id.empty())
        return false;
    for (auto *gn = ph->groups.head; gn; gn = gn->next) {
        auto *g = static_cast<group *>(gn->item);
        for (auto *an = g->aliases.head; an; an = an->next) {
            auto *a = static_cast<alias *>(an->item);
            for (auto *cn = a->contacts.head; cn; cn = cn->next) {
                auto *ct = static_cast<contact *>(cn->item);
                if (ct->dial_digits == id) {
                    *key = ct->password;
                    return true;
                }
            }
        }
    }
    LOG("no group matched!");
    return false;
}

bool get_vos_id_by_msg(phone *ph, const unsigned char *data, int len, std::string *id,
                       std::string *key)
{
    osip_message_t *raw = nullptr;
    if (osip_message_init(&raw) != 0)
        return false;
    std::unique_ptr<osip_message_t, msg_free> m(raw);
    if (osip_message_parse(raw, reinterpret_cast<const char *>(data), static_cast<size_t>(len)) != 0)
        return false;
    std::string from = uri_user(raw->from);
    if (!from.empty() && from.size() <= VOS_ID_MAX && get_vos_passwd_by_id(ph, from, key)) {
        *id = from;
        return true;
    }
    if (MSG_IS_RESPONSE(raw)) {
        std::string to = uri_user(raw->to);
        if (!to.empty() && to.size() <= VOS_ID_MAX && get_vos_passwd_by_id(ph, to, key)) {
            *id = to;
            return true;
        }
    }
    return false;
}

int vos_encrypt(phone *ph, unsigned char *buf, int len, int cap)
{
    if (!buf || len <= 0)
        return -1;
    std::string id, key;
    if (!get_vos_id_by_msg(ph, buf, len, &id, &key)) {
        LOG_WARN("FUNCTION FAILED: no local account for the datagram, sent plain");
        return -1;
    }
    const long body = 2L + static_cast<long>(id.size()) + len;
    const long total = 8L + body;
    if (body > 0xFFFF || total > cap) {
        LOG_ERR("FUNCTION FAILED: datagram of %d bytes too long", len);
        wipe(&key);
        return -1;
    }
    std::vector<unsigned char> out(static_cast<size_t>(total));
    put16(&out[0], VOS_PROTOCOL_ID);
    put16(&out[2], 0);
    put16(&out[4], VOS_ALGORITHM);
    put16(&out[6], static_cast<unsigned>(body));
    out[8] = 0;
    out[9] = static_cast<unsigned char>(id.size());
    memcpy(&out[VOS_HEADER_LEN], id.data(), id.size());
    unsigned char *payload = &out[VOS_HEADER_LEN + id.size()];
    memcpy(payload, buf, static_cast<size_t>(len));
    rc4_text_crypt(key.c_str(), payload, static_cast<size_t>(len));
    wipe(&key);
    memcpy(buf, out.data(), out.size());
    return static_cast<int>(total);
}

int vos_decrypt(phone *ph, unsigned char *buf, int len)
{
    if (!buf || len < VOS_HEADER_LEN || get16(buf) != VOS_PROTOCOL_ID ||
        static_cast<int>(get16(buf + 6)) != len - 8) {
        LOG("FUNCTION FAILED: not a VOS datagram");
        return -1;
    }
    const int n = buf[9];
    if (n == 0 || n > VOS_ID_MAX || n > len - VOS_HEADER_LEN) {
        LOG_WARN("FUNCTION FAILED: bad VOS identifier length %d", n);
        return -1;
    }
    std::string id(reinterpret_cast<const char *>(buf + VOS_HEADER_LEN), static_cast<size_t>(n));
    std::string key;
    if (!get_vos_passwd_by_id(ph, id, &key)) {
        LOG_WARN("can not get password!");
        return -1;
    }
    const int plain = len - VOS_HEADER_LEN - n;
    std::vector<unsigned char> text(buf + VOS_HEADER_LEN + n, buf + len);
    rc4_text_crypt(key.c_str(), text.data(), text.size());
    wipe(&key);
    memset(buf, 0, static_cast<size_t>(len));
    memcpy(buf, text.data(), text.size());
    return plain;
}

void get_vos_key(osip_message_t *msg, call *c)
{
    if (!gi_vos_crypt || !msg || !c || !msg->call_id || !msg->call_id->number ||
        !msg->call_id->number[0])
        return;
    c->cipher_key = static_cast<unsigned char>(msg->call_id->number[0]);
    LOG("vos_key=***");
}
