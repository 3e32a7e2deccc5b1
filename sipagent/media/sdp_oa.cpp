// Offer and answer: codec lists and the steps that build an answer from an
// offer.
#include "media/sdp_oa.h"

#include "media/sdp_util.h"
#include "runtime/log.h"

#include <osipparser2/osip_port.h>
#include <osipparser2/sdp_message.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <strings.h>

media_caps *media_caps_create() { return new media_caps(); }

void media_caps_destroy(media_caps *caps) { delete caps; }

void media_caps_clear(media_caps *caps)
{
    if (caps)
        caps->entries.clear();
}

int media_caps_add(media_caps *caps, const char *media, const char *proto, int payload,
                   const char *encoding)
{
    if (!caps || !media || !proto || !encoding || payload < 0 || payload > 127)
        return -1;
    caps->entries.push_back({media, proto, payload, encoding});
    return 0;
}

void media_caps_print(const media_caps *caps)
{
    if (!caps)
        return;
    for (const media_caps_entry &e : caps->entries)
        LOG("%s %s %d %s", e.media.c_str(), e.proto.c_str(), e.payload, e.encoding.c_str());
}

bool sdp_oa_names_match(const char *offered, const char *local)
{
    if (!offered || !local || !*offered || !*local)
        return false;
    size_t n = std::min(std::strlen(offered), std::strlen(local));
    if (strncasecmp(offered, local, n) == 0)
        return true;
    for (const char *family : {"723", "729"})
        if (std::strstr(offered, family) && std::strstr(local, family))
            return true;
    return false;
}

int sdp_oa_match_media(const media_caps *caps, sdp_message_t *offer, int pos,
                       std::vector<sdp_oa_match> *out)
{
    out->clear();
    const char *kind = sdp_media_kind(offer, pos);
    sdp_media_t *m = sdp_media_at(offer, pos);
    if (!caps || !kind || !m || !m->m_proto)
        return 0;
    std::vector<bool> taken(caps->entries.size(), false);
    for (int k = 0; k < sdp_media_payload_count(offer, pos); ++k) {
        const char *pt = sdp_media_payload(offer, pos, k);
        int number = sdp_payload_number(pt);
        const char *enc = sdp_rtpmap_for(offer, pos, pt);
        for (size_t i = 0; i < caps->entries.size(); ++i) {
            const media_caps_entry &e = caps->entries[i];
            if (taken[i] || strcasecmp(e.media.c_str(), kind) != 0 ||
                strcasecmp(e.proto.c_str(), m->m_proto) != 0)
                continue;
            bool hit = enc ? sdp_oa_names_match(enc, e.encoding.c_str())
                           : (number >= 0 && number == e.payload);
            if (!hit)
                continue;
            taken[i] = true;
            out->push_back({pt, enc ? enc : e.encoding, &e});
            break;
        }
    }
    return static_cast<int>(out->size());
}

sdp_message_t *sdp_oa_prepare_answer(sdp_message_t *offer)
{
    if (!offer)
        return nullptr;
    sdp_message_t *ans = nullptr;
    if (sdp_message_init(&ans) != 0)
        return nullptr;
    sdp_message_v_version_set(ans, osip_strdup("0"));
    sdp_set_origin(ans, "-", "0", "0", "0.0.0.0");
    sdp_set_session_name(ans, "-");
    sdp_set_connection(ans, "0.0.0.0");
    sdp_message_t_time_descr_add(ans, osip_strdup("0"), osip_strdup("0"));
    for (int pos = 0; pos < sdp_media_count(offer); ++pos) {
        sdp_media_t *m = sdp_media_at(offer, pos);
        if (sdp_message_m_media_add(ans, osip_strdup(m->m_media ? m->m_media : "audio"),
                                    osip_strdup("0"), nullptr,
                                    osip_strdup(m->m_proto ? m->m_proto : "RTP/AVP")) != 0) {
            sdp_message_free(ans);
            return nullptr;
        }
        for (int k = 0; k < sdp_media_payload_count(offer, pos); ++k)
            sdp_message_m_payload_add(ans, pos, osip_strdup(sdp_media_payload(offer, pos, k)));
    }
    return ans;
}

int sdp_oa_accept(sdp_message_t *answer, int pos, const std::vector<std::string> &formats,
                  int port)
{
    sdp_media_t *med = sdp_media_at(answer, pos);
    if (!med || formats.empty())
        return -1;
    osip_list_ofchar_free(&med->m_payloads);
    osip_list_init(&med->m_payloads);
    for (const std::string &f : formats)
        if (sdp_message_m_payload_add(answer, pos, osip_strdup(f.c_str())) != 0)
            return -1;
    return sdp_media_port_set(answer, pos, port);
}

int sdp_oa_complete_answer(sdp_message_t *answer, int pos, const std::vector<sdp_oa_match> &m,
                           int port)
{
    std::vector<std::string> formats;
    for (const sdp_oa_match &x : m)
        formats.push_back(x.payload);
    if (sdp_oa_accept(answer, pos, formats, port) != 0)
        return -1;
    for (const sdp_oa_match &x : m) {
        char rtpmap[160];
        std::snprintf(rtpmap, sizeof rtpmap, "%s %s", x.payload.c_str(), x.encoding.c_str());
        if (sdp_attr_add(answer, pos, "rtpmap", rtpmap) != 0)
            return -1;
    }
    return 0;
}

static const char *const direction_attrs[] = {"sendrecv", "sendonly", "recvonly", "inactive"};

static const char *mirror_of(const char *dir)
{
    if (strcasecmp(dir, "sendonly") == 0)
        return "recvonly";
    if (strcasecmp(dir, "recvonly") == 0)
        return "sendonly";
    if (strcasecmp(dir, "inactive") == 0)
        return "inactive";
    return "sendrecv";
}

void sdp_oa_clear_direction(sdp_message_t *sdp, int pos)
{
    for (const char *d : direction_attrs)
        sdp_attr_del(sdp, pos, d);
}

void sdp_oa_mirror_direction(sdp_message_t *answer, sdp_message_t *offer, int pos)
{
    for (int level : {-1, pos}) {
        for (const char *d : direction_attrs) {
            if (!sdp_attr_get(offer, level, d))
                continue;
            sdp_oa_clear_direction(answer, level);
            sdp_attr_add(answer, level, mirror_of(d), nullptr);
            break;
        }
    }
}

int sdp_oa_direction(sdp_message_t *sdp, int pos)
{
    static const int bits[] = {SDP_DIR_SEND | SDP_DIR_RECV, SDP_DIR_SEND, SDP_DIR_RECV, 0};
    for (int level : {pos, -1}) {
        if (level >= 0 && !sdp_media_at(sdp, level))
            continue;
        for (size_t i = 0; i < sizeof bits / sizeof bits[0]; ++i)
            if (sdp_attr_get(sdp, level, direction_attrs[i]))
                return bits[i];
    }
    return SDP_DIR_SEND | SDP_DIR_RECV;
}
