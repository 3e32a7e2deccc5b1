// The signalling ciphers as the transport uses them, and the media cipher
// a call announces to the gateway.
//
// One order serves both directions: the first enabled of fast, RC4, et263,
// VOS, AVS and N2C is applied to what is sent and removed from what is
// received; any further switch is ignored (reported at start-up).
#pragma once

struct phone;
struct line;
struct call;

// How many signalling cipher switches are on.
int cipher_switches_on();
// Wires the ciphers into the transport and the media channels for this
// phone (its accounts hold the VOS keys; phone_set_hooks does it when a
// cipher is switched on); null unwires them. More than one switch on is
// reported once per phone.
void cipher_install(phone *ph);

// The transport's hooks over buf[0..len) in place (cap bytes available):
// the new length, or -1 to drop. A cipher that cannot transform an
// outgoing datagram leaves it plain; an incoming datagram that is not in
// the cipher's form passes unchanged.
int cipher_encode(unsigned char *buf, int len, int cap);
int cipher_decode(unsigned char *buf, int len, int cap);
// The fast cipher over whole 8-byte blocks in place.
void cipher_fast_encrypt(unsigned char *buf, int len);
int cipher_fast_decrypt(unsigned char *buf, int len);

// Tell the gateway the call's media cipher (session attributes "crypt" and
// "callReferenceValue"); called in this order before every media operation.
void fast_crypt_set_session_attr(line *l, call *c);
void vos_crypt_set_session_attr(line *l, call *c);
void n2c_crypt_set_session_attr(line *l, call *c);
