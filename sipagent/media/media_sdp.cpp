// The SDP bodies the agent sends: offers, answers, T.38 and hold copies.
#include "media/media_sdp.h"

#include "line/call.h"
#include "line/line.h"
#include "media/media_util.h"
#include "media/mgcli.h"
#include "media/sdp_oa.h"
#include "media/sdp_util.h"
#include "runtime/cmdline.h"
#include "runtime/globals.h"
#include "runtime/log.h"
#include "sip/alias.h"
#include "sip/phone.h"

#include <osipparser2/osip_port.h>
#include <osipparser2/sdp_message.h>

#include <arpa/inet.h>
#include <unistd.h>

#include <cctype>
#include <charconv>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <strings.h>

static const char *const k_telephone_event = "telephone-event";

// ---- Which codecs ----------------------------------------------------------

// The list a step uses: the account's (per-account codecs on and an account
// given) or the line's. Rows the line's gateway did not list are left out
// of an account's list, so that nothing is offered that the channel cannot
// carry.
static media_caps caps_for(line *l, alias *a)
{
    media_caps out;
    if (!l || !l->media_ctx)
        return out;
    const media_caps *src = l->media_ctx;
    if (gi_alias_codec && a && a->media_ctx)
        src = a->media_ctx;
    for (const media_caps_entry &e : src->entries) {
        const mg_map_item *row = find_mg_item_by_sdp(e.encoding.c_str());
        if (src != l->media_ctx && row && !mg_map_gw_name(&l->media_ctx->map, row))
            continue;
        out.entries.push_back(e);
    }
    out.map = l->media_ctx->map;
    return out;
}

int add_media(media_caps *caps, int payload, const char *encoding)
{
    return media_caps_add(caps, "audio", "RTP/AVP", payload, encoding);
}

// Adds each known codec of a device once, in the device's order.
static void caps_add_device(media_caps *caps, const mg_device *dev)
{
    if (dev->type != MG_DEV_AUDIO)
        return;
    for (const mg_media_fmt &f : dev->fmts) {
        const mg_map_item *row = find_mg_item_by_mg(f.name);
        int i = mg_map_index(row);
        if (i < 0 || caps->map.added[i])
            continue;
        caps->map.gw_name[i] = f.name;
        add_media(caps, row->payload_type, row->sdp_name);
        caps->map.added[i] = 1;
    }
}

static void caps_finish(media_caps *caps)
{
    if (gi_outband_dtmf_type == 1)
        add_media(caps, gi_dtmf_pt, "telephone-event/8000");
    media_caps_print(caps);
    mg_map_print(&caps->map);
}

int line_media_init(line *l)
{
    if (!l || !l->mg_gw_info) {
        LOG_ERR("FUNCTION FAILED");
        return -1;
    }
    if (!l->media_ctx)
        l->media_ctx = media_caps_create();
    media_caps_clear(l->media_ctx);
    mg_map_reset(&l->media_ctx->map);
    for (const mg_device &d : l->mg_gw_info->devices)
        caps_add_device(l->media_ctx, &d);
    caps_finish(l->media_ctx);
    return 0;
}

const char *const media_builtin_codecs[7] = {"ulaw", "alaw", "g7231", "g729",
                                             "g729a", "g729ab", "gsm"};

static bool is_name_char(char ch)
{
    return std::isalnum(static_cast<unsigned char>(ch)) || ch == '_' || ch == '-' || ch == '!';
}

mg_device *build_mg_info(int alias_index, const char *dev_name)
{
    auto *dev = new mg_device();
    dev->type = MG_DEV_AUDIO;
    std::snprintf(dev->name, sizeof dev->name, "%s", dev_name ? dev_name : "");
    char key[64];
    std::snprintf(key, sizeof key, "P%d_AUDIO_CODEC_PREFERENCE", alias_index);
    const char *value = getcfg(key);
    std::vector<std::string> names;
    if (!value) {
        names.assign(std::begin(media_builtin_codecs), std::end(media_builtin_codecs));
    } else {
        const char *p = value;
        for (;;) {
            while (std::isspace(static_cast<unsigned char>(*p)))
                ++p;
            const char *start = p;
            while (is_name_char(*p))
                ++p;
            if (p == start)
                break;
            std::string name(start, p);
            while (std::isspace(static_cast<unsigned char>(*p)))
                ++p;
            if (*p == ',' || *p == ':')
                ++p;
            bool builtin = false;
            for (const char *b : media_builtin_codecs)
                builtin = builtin || name == b;
            bool dup = false;
            for (const std::string &n : names)
                dup = dup || n == name;
            if (builtin && !dup)
                names.push_back(name);
        }
    }
    for (const std::string &n : names) {
        mg_media_fmt f;
        std::snprintf(f.name, sizeof f.name, "%s", n.c_str());
        dev->fmts.push_back(f);
    }
    return dev;
}

int alias_media_init(alias *a)
{
    if (!a)
        return -1;
    mg_device *dev = build_mg_info(a->id, "mg");
    if (!a->media_ctx)
        a->media_ctx = media_caps_create();
    media_caps_clear(a->media_ctx);
    mg_map_reset(&a->media_ctx->map);
    caps_add_device(a->media_ctx, dev);
    caps_finish(a->media_ctx);
    delete dev;
    return 0;
}

void line_media_destroy(line *l)
{
    if (!l)
        return;
    media_caps_destroy(l->media_ctx);
    l->media_ctx = nullptr;
    if (l->mg_sock >= 0)
        close(l->mg_sock);
    l->mg_sock = -1;
    if (l->mg_client)
        l->mg_client->ops->release(l->mg_client);
    l->mg_client = nullptr;
    l->mg_gw_info = nullptr; // the client's
}

// ---- Common parts of every body ---------------------------------------------

mg_channel *call_get_channel_info(call *c)
{
    line *l = c ? line_find_parent(c->hdr.parent) : nullptr;
    mgcli *cli = l ? l->mg_client : nullptr;
    if (!cli || c->channel < 0 || c->mg_serial != cli->serial)
        return nullptr;
    return cli->ops->get_channel_info(cli, c->channel, 1);
}

// The local RTP address and port of a channel.
static bool channel_local(const mg_channel *ch, char *addr, int size, int *port)
{
    if (!ch || !mg_addr_present(&ch->addr[MG_LOCAL_RTP]))
        return false;
    media_ipv4_text(ch->addr[MG_LOCAL_RTP].sin_addr.s_addr, addr, size);
    *port = ntohs(ch->addr[MG_LOCAL_RTP].sin_port);
    return true;
}

// Origin user and session name: the user agent text, or "ZEQ" and
// "ZEQ Session". The origin user is one token: blanks become "-".
static void local_names(line *l, std::string *user, std::string *session)
{
    phone *ph = l ? phone_find_parent(&l->hdr) : nullptr;
    if (ph && !ph->user_agent.empty()) {
        *session = ph->user_agent;
        *user = ph->user_agent;
        for (char &ch : *user)
            if (static_cast<unsigned char>(ch) <= ' ')
                ch = '-';
    } else {
        *user = "ZEQ";
        *session = "ZEQ Session";
    }
}

// v=, o=, s=, c= and t= of a body built by this agent.
static int set_frame(sdp_message_t *sdp, line *l, const char *addr)
{
    std::string user, session;
    local_names(l, &user, &session);
    char now[24];
    std::snprintf(now, sizeof now, "%lld", static_cast<long long>(time(nullptr)));
    if (!sdp->v_version)
        sdp_message_v_version_set(sdp, osip_strdup("0"));
    if (osip_list_size(&sdp->t_descrs) == 0)
        sdp_message_t_time_descr_add(sdp, osip_strdup("0"), osip_strdup("0"));
    if (sdp_set_origin(sdp, user.c_str(), now, now, addr) != 0 ||
        sdp_set_session_name(sdp, session.c_str()) != 0 || sdp_set_connection(sdp, addr) != 0)
        return -1;
    return 0;
}

static bool has_telephone_event(sdp_message_t *sdp, int pos)
{
    for (int k = 0; k < sdp_media_payload_count(sdp, pos); ++k) {
        const char *enc = sdp_rtpmap_for(sdp, pos, sdp_media_payload(sdp, pos, k));
        if (enc && strcasestr(enc, k_telephone_event))
            return true;
    }
    return false;
}

static bool only_telephone_event(sdp_message_t *sdp, int pos)
{
    int n = sdp_media_payload_count(sdp, pos);
    for (int k = 0; k < n; ++k) {
        const char *enc = sdp_rtpmap_for(sdp, pos, sdp_media_payload(sdp, pos, k));
        if (!enc || !strcasestr(enc, k_telephone_event))
            return false;
    }
    return n > 0;
}

void filter_sdp(sdp_message_t *sdp)
{
    for (int pos = 0; pos < sdp_media_count(sdp); ++pos) {
        if (!sdp_media_is(sdp, pos, "audio") || sdp_media_port(sdp, pos) == 0)
            continue;
        for (int k = 0; k < sdp_media_payload_count(sdp, pos); ++k) {
            const char *pt = sdp_media_payload(sdp, pos, k);
            const char *enc = sdp_rtpmap_for(sdp, pos, pt);
            if (enc && strcasestr(enc, k_telephone_event)) {
                char fmtp[32];
                std::snprintf(fmtp, sizeof fmtp, "%d 0-15", sdp_payload_number(pt));
                sdp_attr_add(sdp, pos, "fmtp", fmtp);
                break;
            }
        }
        if (gi_set_ptime > 0) {
            char ms[16];
            std::snprintf(ms, sizeof ms, "%d", gi_set_ptime);
            sdp_attr_add(sdp, pos, "ptime", ms);
        }
    }
}

int sdp_set_acrypt_key(sdp_message_t *local, sdp_message_t *remote)
{
    if (!gi_fast_crypt)
        return 0;
    const char *type = sdp_key_type(remote);
    if (!type)
        return 0;
    LOG("ls_ktype=%s", type);
    if (std::strcmp(type, "X-ACrypt") == 0)
        return sdp_set_key(local, -1, "X-ACrypt");
    return 0;
}

int media_port_set(sdp_message_t *sdp, int pos, int port)
{
    if (!sdp_media_at(sdp, pos)) {
        LOG_ERR("no media found!");
        return -1;
    }
    for (int i = 0; i < sdp_media_count(sdp); ++i)
        sdp_media_port_set(sdp, i, i == pos ? port : 0);
    return 0;
}

// The first image media in use (port above 0), or -1. An image line with
// port 0 is a fax stream the far end has put away (the offer that goes
// back to voice keeps it so), not a fax offer.
static int image_in_use(sdp_message_t *sdp)
{
    for (int pos = 0; pos < sdp_media_count(sdp); ++pos)
        if (sdp_media_is(sdp, pos, "image") && sdp_media_port(sdp, pos) > 0)
            return pos;
    return -1;
}

int is_t38(line *l, sdp_message_t *sdp)
{
    if (!l || !l->t38_enabled)
        return 0;
    return image_in_use(sdp) >= 0 ? 1 : 0;
}

// ---- Offers ----------------------------------------------------------------

static sdp_message_t *create_offer(line *l, call *c, bool with_key)
{
    if (!c) {
        LOG_ERR("current call is NULL");
        return nullptr;
    }
    char addr[16];
    int port = 0;
    if (!channel_local(call_get_channel_info(c), addr, sizeof addr, &port)) {
        LOG_ERR("cannot get channel info");
        return nullptr;
    }
    media_caps caps = caps_for(l, l->line_alias);
    if (caps.entries.empty()) {
        LOG_ERR("no codec to offer");
        return nullptr;
    }
    sdp_message_t *sdp = nullptr;
    if (sdp_message_init(&sdp) != 0) {
        LOG_ERR("sdp message init error!");
        return nullptr;
    }
    char port_text[8];
    std::snprintf(port_text, sizeof port_text, "%d", port);
    for (size_t i = 0; i < caps.entries.size(); ++i) {
        const media_caps_entry &e = caps.entries[i];
        LOG("ls_pos1 = %d", static_cast<int>(i));
        int pos = -1;
        for (int m = 0; m < sdp_media_count(sdp) && pos < 0; ++m)
            if (sdp_media_is(sdp, m, e.media.c_str()))
                pos = m;
        if (pos >= 0) {
            LOG("found same media!");
        } else {
            sdp_message_m_media_add(sdp, osip_strdup(e.media.c_str()), osip_strdup(port_text),
                                    nullptr, osip_strdup(e.proto.c_str()));
            pos = sdp_media_count(sdp) - 1;
        }
        char pt[8], rtpmap[96];
        std::snprintf(pt, sizeof pt, "%d", e.payload);
        std::snprintf(rtpmap, sizeof rtpmap, "%d %s", e.payload, e.encoding.c_str());
        sdp_message_m_payload_add(sdp, pos, osip_strdup(pt));
        sdp_attr_add(sdp, pos, "rtpmap", rtpmap);
    }
    if (set_frame(sdp, l, addr) != 0) {
        sdp_message_free(sdp);
        return nullptr;
    }
    if (with_key && gi_fast_crypt)
        sdp_set_key(sdp, -1, "X-ACrypt");
    filter_sdp(sdp);
    return sdp;
}

sdp_message_t *line_create_sdp(line *l)
{
    return l ? create_offer(l, l->current_call, true) : nullptr;
}

sdp_message_t *line_create_sdp_with_call(line *l, call *c)
{
    return l ? create_offer(l, c, false) : nullptr;
}

// ---- T.38 ------------------------------------------------------------------

// The T.38 body of a call: an answer to offer when it has an image media
// (its other m-lines refused), else a one-line offer.
static sdp_message_t *create_t38(line *l, call *c, sdp_message_t *offer)
{
    char addr[16];
    int port = 0;
    if (!l || !channel_local(call_get_channel_info(c), addr, sizeof addr, &port)) {
        LOG_ERR("cannot get channel info");
        return nullptr;
    }
    int image = offer ? image_in_use(offer) : -1;
    sdp_message_t *sdp = nullptr;
    if (image >= 0) {
        sdp = sdp_oa_prepare_answer(offer);
        if (sdp && sdp_oa_accept(sdp, image, {"t38"}, port) != 0) {
            sdp_message_free(sdp);
            sdp = nullptr;
        }
        if (sdp)
            sdp_oa_mirror_direction(sdp, offer, image);
    } else if (sdp_message_init(&sdp) == 0) {
        char port_text[8];
        std::snprintf(port_text, sizeof port_text, "%d", port);
        sdp_message_m_media_add(sdp, osip_strdup("image"), osip_strdup(port_text), nullptr,
                                osip_strdup("udptl"));
        sdp_message_m_payload_add(sdp, 0, osip_strdup("t38"));
    }
    if (!sdp) {
        LOG_ERR("sdp message init error!");
        return nullptr;
    }
    if (set_frame(sdp, l, addr) != 0) {
        sdp_message_free(sdp);
        return nullptr;
    }
    if (gi_fast_crypt)
        sdp_set_key(sdp, -1, "X-ACrypt");
    c->t38_sdp = 1;
    return sdp;
}

sdp_message_t *call_create_t38_sdp(call *c)
{
    line *l = c ? line_find_parent(c->hdr.parent) : nullptr;
    return create_t38(l, c, c ? c->remote_sdp : nullptr);
}

sdp_message_t *line_create_t38_sdp(line *l)
{
    return l ? create_t38(l, l->current_call, nullptr) : nullptr;
}

// ---- Answers ---------------------------------------------------------------

static bool payload_used(sdp_message_t *sdp, int pos, int pt)
{
    for (int k = 0; k < sdp_media_payload_count(sdp, pos); ++k)
        if (sdp_payload_number(sdp_media_payload(sdp, pos, k)) == pt)
            return true;
    return false;
}

static sdp_message_t *create_answer(line *l, call *c, alias *a, sdp_message_t *offer, int te_pt)
{
    char addr[16];
    int port = 0;
    if (!l || !offer || !channel_local(call_get_channel_info(c), addr, sizeof addr, &port)) {
        LOG_ERR("cannot get channel info");
        return nullptr;
    }
    media_caps caps = caps_for(l, a);
    sdp_message_t *ans = sdp_oa_prepare_answer(offer);
    if (!ans) {
        LOG_ERR("sdp message init error!");
        return nullptr;
    }
    bool any_audio = false;
    int matched = -1;
    std::vector<sdp_oa_match> m;
    for (int pos = 0; pos < sdp_media_count(offer) && matched < 0; ++pos) {
        sdp_media_t *med = sdp_media_at(offer, pos);
        if (!sdp_media_is(offer, pos, "audio") || !med->m_proto ||
            strcasecmp(med->m_proto, "RTP/AVP") != 0 || sdp_media_port(offer, pos) <= 0)
            continue;
        any_audio = true;
        if (sdp_oa_match_media(&caps, offer, pos, &m) > 0)
            matched = pos;
    }
    if (!any_audio || matched < 0) {
        LOG_ERR("%s", any_audio ? "no match audio codec" : "no media found!");
        sdp_message_free(ans);
        return nullptr;
    }
    for (const sdp_oa_match &x : m)
        LOG("media:%s:%s:%s", sdp_media_kind(offer, matched), x.payload.c_str(),
            x.encoding.c_str());
    if (sdp_oa_complete_answer(ans, matched, m, port) != 0) {
        LOG_ERR("complete answer error!");
        sdp_message_free(ans);
        return nullptr;
    }
    if (gi_outband_dtmf_type == 1 && !has_telephone_event(ans, matched) && te_pt >= 0 &&
        te_pt <= 127 && !payload_used(ans, matched, te_pt)) {
        char pt[8], rtpmap[48];
        std::snprintf(pt, sizeof pt, "%d", te_pt);
        std::snprintf(rtpmap, sizeof rtpmap, "%d telephone-event/8000", te_pt);
        sdp_message_m_payload_add(ans, matched, osip_strdup(pt));
        sdp_attr_add(ans, matched, "rtpmap", rtpmap);
    }
    if (only_telephone_event(ans, matched)) {
        LOG_ERR("only dtmf payload matched!");
        sdp_message_free(ans);
        return nullptr;
    }
    if (set_frame(ans, l, addr) != 0 || media_port_set(ans, matched, port) != 0) {
        sdp_message_free(ans);
        return nullptr;
    }
    sdp_oa_mirror_direction(ans, offer, matched);
    sdp_set_acrypt_key(ans, offer);
    filter_sdp(ans);
    return ans;
}

static void take_offer_ptime(sdp_message_t *offer)
{
    int ptime = sdp_get_ptime(offer);
    if (ptime > 0)
        gi_set_ptime = ptime;
}

sdp_message_t *call_create_local_sdp(call *c, sdp_message_t *offer)
{
    line *l = c ? line_find_parent(c->hdr.parent) : nullptr;
    if (!l || !offer) {
        LOG_ERR("FUNCTION FAILED");
        return nullptr;
    }
    take_offer_ptime(offer);
    if (is_t38(l, offer))
        return create_t38(l, c, offer);
    return create_answer(l, c, c->call_alias, offer, c->dtmf_pt);
}

sdp_message_t *line_create_local_sdp_for(line *l, call *c, sdp_message_t *offer)
{
    if (!l || !c || !offer) {
        LOG_ERR("FUNCTION FAILED");
        return nullptr;
    }
    take_offer_ptime(offer);
    return create_answer(l, c, l->line_alias, offer, gi_dtmf_pt);
}

sdp_message_t *line_create_local_sdp(line *l, sdp_message_t *offer)
{
    return l ? line_create_local_sdp_for(l, l->current_call, offer) : nullptr;
}

// ---- Hold ------------------------------------------------------------------

sdp_message_t *line_create_hold_sdp(sdp_message_t *local)
{
    sdp_message_t *copy = nullptr;
    if (!local || sdp_message_clone(local, &copy) != 0 || !copy)
        return nullptr;
    // 48 bits of version on every target (a 32-bit long would cut them).
    unsigned long long version = 0;
    if (const char *v = local->o_sess_version) {
        auto [end, ec] = std::from_chars(v, v + std::strlen(v), version);
        if (ec != std::errc() || *end || version > 0xffffffffffffULL)
            version = 0;
    }
    char text[24];
    std::snprintf(text, sizeof text, "%llu", version + 1);
    osip_free(copy->o_sess_version);
    copy->o_sess_version = osip_strdup(text);
    std::snprintf(text, sizeof text, "%llu", version + 2);
    osip_free(local->o_sess_version);
    local->o_sess_version = osip_strdup(text);
    sdp_set_connection(copy, "0.0.0.0");
    // The media in use (the first with a port) is the one put on hold.
    int pos = 0;
    for (int i = 0; i < sdp_media_count(copy); ++i)
        if (sdp_media_port(copy, i) > 0) {
            pos = i;
            break;
        }
    sdp_oa_clear_direction(copy, pos);
    sdp_attr_add(copy, pos, "sendonly", nullptr);
    return copy;
}
