// Small helpers over libosip2's SDP records: bounded reads of ports,
// payloads, rtpmaps, attributes and connection addresses. Media positions
// count from 0; -1 is the session level where the SDP allows one.
#pragma once

#include <string>

typedef struct sdp_message sdp_message_t;
typedef struct osip_message osip_message_t;
typedef struct sdp_media sdp_media_t;

enum { SDP_PORT_NONE = -1 };

// The SDP body of a request or answer: 0 parsed into *sdp, 1 no SDP body,
// -1 a body that is not usable SDP.
int get_sdp(osip_message_t *req, sdp_message_t **sdp);

int sdp_media_count(sdp_message_t *sdp);
sdp_media_t *sdp_media_at(sdp_message_t *sdp, int pos);
// The media type ("audio", "image", ...) or null.
const char *sdp_media_kind(sdp_message_t *sdp, int pos);
// True when media pos has that type, compared without regard to case.
bool sdp_media_is(sdp_message_t *sdp, int pos, const char *kind);
// The media's port as a number 0 to 65535, or SDP_PORT_NONE when missing
// or not a plain decimal number in that range.
int sdp_media_port(sdp_message_t *sdp, int pos);
// Replaces a media's port.
int sdp_media_port_set(sdp_message_t *sdp, int pos, int port);
int sdp_media_payload_count(sdp_message_t *sdp, int pos);
const char *sdp_media_payload(sdp_message_t *sdp, int pos, int k);
// Payload text as a number 0 to 127, or -1.
int sdp_payload_number(const char *text);
// The connection address of media pos, or else the session's; null when none.
const char *sdp_media_c_addr(sdp_message_t *sdp, int pos);
// The connection address of the first audio media that has one (its own or
// the session's), else the session's; null when none.
const char *sdp_audio_c_addr(sdp_message_t *sdp);
// True when the SDP puts us on hold by the old rule: its audio connection
// address (sdp_audio_c_addr) is 0.0.0.0.
bool sdp_is_hold(sdp_message_t *sdp);

// The value of the first attribute of that name (without regard to case),
// null when none; an attribute without value gives "".
const char *sdp_attr_get(sdp_message_t *sdp, int pos, const char *name);
int sdp_attr_add(sdp_message_t *sdp, int pos, const char *name, const char *value);
// Removes every attribute of that name (without regard to case).
void sdp_attr_del(sdp_message_t *sdp, int pos, const char *name);

// The encoding text of the rtpmap of exactly this payload ("PCMA/8000" for
// payload "8" of "a=rtpmap:8 PCMA/8000"); null when none.
const char *sdp_rtpmap_for(sdp_message_t *sdp, int pos, const char *payload);
// Splits an rtpmap value "96 PCMA/8000" into its number and encoding;
// false when it does not begin with a payload number and a blank.
bool sdp_rtpmap_split(const char *value, int *payload, std::string *encoding);
// Clock rate after the first "/" of an encoding ("PCMA/8000" -> 8000), 0 when none.
int sdp_encoding_rate(const char *encoding);

// Method of the key line: the session-level k= or else that of the first
// media; null when neither has one.
const char *sdp_key_type(sdp_message_t *sdp);

// Payload number of the first rtpmap containing encoding in a media of
// that kind, or -1.
int get_sdp_payload_type(sdp_message_t *sdp, const char *kind, const char *encoding);
// Payload number of the telephone-event of the first audio media in use
// whose rtpmap names exactly that clock rate ("101 telephone-event/8000"
// for 8000), or -1: an offer may list one per rate, and only the one at
// the voice codec's rate goes with the call.
int sdp_telephone_event_pt(sdp_message_t *sdp, int rate);
// The first "ptime" of the first audio media that has one, or 0.
int sdp_get_ptime(sdp_message_t *sdp);

// Parses a body; null when it is not SDP. Every SDP text from the wire goes
// through here: the library only ever sees sdp_safe_text of it.
sdp_message_t *sdp_parse(const char *text);
// text with every line end made CRLF and spare terminators after it: input
// the library's parser reads within bounds.
std::string sdp_safe_text(const char *text);
// The printed body ("" on failure).
std::string sdp_to_string(sdp_message_t *sdp);

// Builders' helpers: each replaces what was there.
int sdp_set_origin(sdp_message_t *sdp, const char *user, const char *sess_id,
                   const char *sess_version, const char *addr);
int sdp_set_session_name(sdp_message_t *sdp, const char *name);
// The session-level connection "IN IP4 addr".
int sdp_set_connection(sdp_message_t *sdp, const char *addr);
// The session-level (pos -1) or media key line with a method and no key.
int sdp_set_key(sdp_message_t *sdp, int pos, const char *method);
