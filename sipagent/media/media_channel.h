// The media channel of a call: one gateway session per call with channel 1
// in it, opened before the local SDP is built, set from the negotiated SDP
// (audio or T.38), switched on, off or into a conference, and closed with
// the call. A call's session belongs to the gateway client it was opened
// on; once the line has a new client (the daemon restarted) the old slot
// number means nothing and no operation touches the new client with it.
#pragma once

#include "media/mgcli_wire.h"

#include <cstdint>
#include <string>

typedef struct sdp_message sdp_message_t;
struct phone;
struct call;
struct line;
struct alias;

enum { MEDIA_CHANNEL_ID = 1 };

// Tells the gateway a call's media cipher before each media operation; set
// by the cipher module (none: nothing is told).
using media_cipher_fn = void (*)(line *l, call *c);
void media_set_cipher_hook(media_cipher_fn fn);

// Opens the call's gateway session and channel; the channel's RTCP peer is
// our server, without its address when the caller is at our own address.
int call_open_media(call *c, bool caller_is_local = false);
int phone_open_media(phone *ph, call *c);
int phone_init_media(phone *ph, call *c, int from_local, int stay_disabled);
int phone_set_channel_info(phone *ph, call *c);
int phone_set_rfc2833_channel_info(phone *ph, call *c);
int phone_init_t38_media(phone *ph, call *c, int from_local, int flag);
int phone_set_t38_channel_info(phone *ph, call *c, int flag);
int phone_enable_media(phone *ph, call *c);
int phone_disable_media(phone *ph, call *c);
int phone_enable_media_conf(phone *ph, call *c);
int phone_close_channel(phone *ph, call *c);
int phone_close_media(phone *ph, call *c);
int call_close_media(call *c);

// A session attribute of the call's gateway session (the cipher module's
// way to tell the gateway a call's media cipher); -1 without a session of
// the line's current client.
int call_media_set_attr(call *c, const char *name, const char *value);
// Sends a DTMF digit as gateway event 6 (data: telephone-event payload
// type, digit character) on the call's channel.
int call_media_send_dtmf(call *c, int payload_type, char digit);

// What of a call's negotiated SDP the audio channel is set from (codecs,
// far end address and port, packet times, direction, telephone-event): two
// equal keys need no new setting. "" without both SDPs or audio in them.
std::string call_media_key(call *c);

// Resolves an SDP connection address without blocking: a dotted address,
// else the resolver's cache. Returns 0 with *addr set, or 1 when the name
// is not known yet: *addr is then the account's proxy when that is a dotted
// or known name, else 0 (0.0.0.0); the channel is pointed at the real
// address once the resolver answers (see phone_init_media).
int sdp_c_addr_resolver(phone *ph, const char *host, uint32_t *addr, alias *a);

// The T.38 parameters of an SDP's first image media (all 0 without one).
int get_t38_fmt_from_sdp(sdp_message_t *sdp, mg_media_fmt *fmt);

// Frames per packet of a codec row for a packet time (0: the row's default).
int media_frames_per_packet(int ptime, int frame_duration, int def);
