// Offer and answer: the codec list of a line or an account (media_caps)
// and the steps that build an answer from an offer. Every m-line of the
// offer stays in the answer, in its place; the one that is accepted carries
// the matched formats and the local port, the others are refused with port
// 0 and the offer's formats.
#pragma once

#include "media/mg_map.h"

#include <string>
#include <vector>

typedef struct sdp_message sdp_message_t;

struct media_caps_entry {
    std::string media;    // "audio"
    std::string proto;    // "RTP/AVP"
    int payload = 0;
    std::string encoding; // "PCMU/8000"
};

// A codec list: entries in the order they are offered, and what the
// gateway said of each codec map row.
struct media_caps {
    std::vector<media_caps_entry> entries;
    mg_map_state map;
};

media_caps *media_caps_create();
void media_caps_destroy(media_caps *caps);
void media_caps_clear(media_caps *caps);
int media_caps_add(media_caps *caps, const char *media, const char *proto, int payload,
                   const char *encoding);
// Logs the entries.
void media_caps_print(const media_caps *caps);

// One offered payload matched to an entry of the list.
struct sdp_oa_match {
    std::string payload;  // as offered
    std::string encoding; // the offer's rtpmap encoding, or the entry's
    const media_caps_entry *entry = nullptr;
};

// True when an offered encoding matches a local one: equal without regard
// to case over the length of the shorter, or both a G.723 or both a G.729.
bool sdp_oa_names_match(const char *offered, const char *local);
// Matches the payloads of offered media pos, in the offer's order, against
// the list (each entry at most once); the number of matches.
int sdp_oa_match_media(const media_caps *caps, sdp_message_t *offer, int pos,
                       std::vector<sdp_oa_match> *out);
// The answer's frame: v=, placeholder o=, s=, c=, t=0 0, and every m-line
// of the offer refused (port 0, the offer's formats). Null on failure.
sdp_message_t *sdp_oa_prepare_answer(sdp_message_t *offer);
// Accepts media pos of the answer: these formats (replacing the offer's) at port.
int sdp_oa_accept(sdp_message_t *answer, int pos, const std::vector<std::string> &formats,
                  int port);
// Accepts media pos of the answer with the matched formats and their rtpmaps at port.
int sdp_oa_complete_answer(sdp_message_t *answer, int pos, const std::vector<sdp_oa_match> &m,
                           int port);
// Puts the mirror of the offer's direction attributes (session level and
// media pos) into the answer: sendonly <-> recvonly, inactive, sendrecv.
void sdp_oa_mirror_direction(sdp_message_t *answer, sdp_message_t *offer, int pos);
// What the author of an SDP says of media pos: SDP_DIR_SEND and/or
// SDP_DIR_RECV (sendrecv both, inactive neither); the media's attribute
// wins over the session's, and none at all means both.
enum { SDP_DIR_SEND = 1, SDP_DIR_RECV = 2 };
int sdp_oa_direction(sdp_message_t *sdp, int pos);
// Removes the direction attributes of one level (-1 session).
void sdp_oa_clear_direction(sdp_message_t *sdp, int pos);
