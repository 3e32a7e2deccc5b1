// The signalling ciphers in the transport's order both ways, and the media
// cipher a call announces to the gateway.
#include "cipher/cipher.h"

#include "cipher/avs.h"
#include "cipher/cipher_keys.h"
#include "cipher/et263.h"
#include "cipher/n2c.h"
#include "cipher/rc4.h"
#include "cipher/vos.h"
#include "cipher/xtea.h"
#include "line/call.h"
#include "media/media_channel.h"
#include "net/transport.h"
#include "runtime/globals.h"
#include "runtime/log.h"

#include <osipparser2/sdp_message.h>

#include <cstring>
#include <string>

namespace {

phone *g_phone = nullptr;

enum cipher_kind { C_NONE, C_FAST, C_RC4, C_ET263, C_VOS, C_AVS, C_N2C };

cipher_kind active_cipher()
{
    if (gi_fast_crypt)
        return C_FAST;
    if (gi_rc4_crypt)
        return C_RC4;
    if (gi_et263_crypt)
        return C_ET263;
    if (gi_vos_crypt)
        return C_VOS;
    if (gi_avs_crypt)
        return C_AVS;
    if (gi_n2c_crypt)
        return C_N2C;
    return C_NONE;
}

// The RC4 key: --rc4-key, else the store's.
const char *rc4_key()
{
    if (gs_rc4_key && *gs_rc4_key)
        return gs_rc4_key;
    const char *k = cipher_store_rc4_key();
    return k ? k : "";
}

void media_hook(line *l, call *c)
{
    fast_crypt_set_session_attr(l, c);
    vos_crypt_set_session_attr(l, c);
    n2c_crypt_set_session_attr(l, c);
}

} // namespace

int cipher_encode(unsigned char *buf, int len, int cap)
{
    int n = -1;
    switch (active_cipher()) {
    case C_RC4:
        rc4_text_crypt(rc4_key(), buf, static_cast<size_t>(len));
        return len;
    case C_ET263:
        et263_crypt(buf, len);
        return len;
    case C_VOS: n = vos_encrypt(g_phone, buf, len, cap); break;
    case C_AVS: n = avs_encrypt(buf, len, cap); break;
    case C_N2C: n = n2c_encrypt(buf, len, cap); break;
    default: return len;
    }
    return n > 0 ? n : len; // not transformed: sent as it is
}

int cipher_decode(unsigned char *buf, int len, int cap)
{
    (void)cap;
    int n = -1;
    switch (active_cipher()) {
    case C_RC4:
        rc4_text_crypt(rc4_key(), buf, static_cast<size_t>(len));
        return len;
    case C_ET263:
        et263_crypt(buf, len);
        return len;
    case C_VOS: n = vos_decrypt(g_phone, buf, len); break;
    case C_AVS: n = avs_decrypt(buf, len) ? len - AVS_HEADER_LEN : -1; break;
    case C_N2C: n = n2c_decrypt(buf, len); break;
    default: return len;
    }
    return n >= 0 ? n : len; // not in the cipher's form: passed on unchanged
}

void cipher_fast_encrypt(unsigned char *buf, int len)
{
    fast_encrypt(buf, len, buf);
}

int cipher_fast_decrypt(unsigned char *buf, int len)
{
    return fast_decrypt(buf, len, buf);
}

int cipher_switches_on()
{
    return (gi_fast_crypt != 0) + (gi_rc4_crypt != 0) + (gi_et263_crypt != 0) +
           (gi_vos_crypt != 0) + (gi_avs_crypt != 0) + (gi_n2c_crypt != 0);
}

void cipher_install(phone *ph)
{
    const bool again = ph && ph == g_phone;
    g_phone = ph;
    auto &h = g_transport_hooks.cipher;
    if (!ph) {
        h = {};
        media_set_cipher_hook(nullptr);
        return;
    }
    h.encode = cipher_encode;
    h.decode = cipher_decode;
    h.fast_encrypt = cipher_fast_encrypt;
    h.fast_decrypt = cipher_fast_decrypt;
    media_set_cipher_hook(media_hook);
    const int on = cipher_switches_on();
    if (on > 1 && !again)
        LOG_WARN("%d signalling ciphers switched on: only the first of fast, rc4, et263, vos, "
                 "avs, n2c is used", on);
}

void fast_crypt_set_session_attr(line *l, call *c)
{
    (void)l;
    if (!gi_fast_crypt || !c || !c->remote_sdp)
        return;
    // The first media's key line, else the session's (where our own offer
    // and answer carry it).
    const char *method = sdp_message_k_keytype_get(c->remote_sdp, 0);
    if (!method)
        method = sdp_message_k_keytype_get(c->remote_sdp, -1);
    if (!method)
        return;
    LOG("ls_ktype=%s", method);
    call_media_set_attr(c, "crypt", strcmp(method, "X-ACrypt") == 0 ? "X-ACrypt" : "");
}

void vos_crypt_set_session_attr(line *l, call *c)
{
    (void)l;
    if (!gi_vos_crypt || !c)
        return;
    call_media_set_attr(c, "callReferenceValue", std::to_string(c->cipher_key).c_str());
    call_media_set_attr(c, "crypt", "VOS2000");
}

void n2c_crypt_set_session_attr(line *l, call *c)
{
    (void)l;
    if (!gi_n2c_crypt || !c)
        return;
    call_media_set_attr(c, "crypt", "N2C");
}
