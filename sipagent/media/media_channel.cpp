// The media channel of a call: session, channel settings from the negotiated
// SDP, switching and closing, in the gateway.
#include "media/media_channel.h"

#include "line/call.h"
#include "line/line.h"
#include "media/media_sdp.h"
#include "media/media_util.h"
#include "media/mgcli.h"
#include "media/sdp_oa.h"
#include "media/sdp_util.h"
#include "net/resolver.h"
#include "runtime/app.h"
#include "runtime/log.h"
#include "sip/alias.h"
#include "sip/phone.h"
#include "runtime/addr.h"

#include <osipparser2/sdp_message.h>

#include <arpa/inet.h>

#include <cstring>
#include <list>
#include <memory>
#include <string>
#include <strings.h>

static media_cipher_fn g_cipher_hook = nullptr;

void media_set_cipher_hook(media_cipher_fn fn) { g_cipher_hook = fn; }

// ---- The call's place in the gateway ---------------------------------------

struct call_media {
    line *l = nullptr;
    mgcli *cli = nullptr;
    int slot = -1;
};

// The line, client and session of a call whose session belongs to the
// line's current client.
static bool media_of(call *c, call_media *m)
{
    m->l = c ? line_find_parent(c->hdr.parent) : nullptr;
    m->cli = m->l ? m->l->mg_client : nullptr;
    if (!m->cli || c->channel < 0 || c->mg_serial != m->cli->serial) {
        LOG_ERR("FUNCTION FAILED");
        return false;
    }
    m->slot = c->channel;
    return true;
}

static void tell_cipher(const call_media &m, call *c)
{
    if (g_cipher_hook)
        g_cipher_hook(m.l, c);
}

static resolver *phone_resolver(phone *ph)
{
    app *a = ph ? app_of(&ph->hdr) : nullptr;
    return a ? &a->resolver : nullptr;
}

// ---- Connection addresses --------------------------------------------------

// Lookups still running for a call's channel: when the answer comes, the
// channel's remote addresses are moved to it (if the channel still points
// where it was set).
struct addr_lookup {
    line *l;
    uint32_t serial;
    int slot;
    mg_channel sent; // the setting sent with the interim address
};

static std::list<std::unique_ptr<addr_lookup>> g_lookups;

static void lookup_done(int status, uint32_t addr, void *ctx)
{
    auto it = g_lookups.begin();
    while (it != g_lookups.end() && it->get() != ctx)
        ++it;
    if (it == g_lookups.end())
        return;
    std::unique_ptr<addr_lookup> lk = std::move(*it);
    g_lookups.erase(it);
    mgcli *cli = lk->l->mg_client;
    if (status != 0 || !cli || cli->serial != lk->serial)
        return;
    mg_channel *now = cli->ops->get_channel_info(cli, lk->slot, MEDIA_CHANNEL_ID);
    const sockaddr_in &was = lk->sent.addr[MG_REMOTE_RTP];
    if (!now || now->addr[MG_REMOTE_RTP].sin_addr.s_addr != was.sin_addr.s_addr ||
        now->addr[MG_REMOTE_RTP].sin_port != was.sin_port)
        return; // set again since: that setting stands
    for (int i : {MG_REMOTE_RTP, MG_REMOTE_RTCP})
        if (mg_addr_present(&lk->sent.addr[i]))
            lk->sent.addr[i].sin_addr.s_addr = addr;
    char text[16];
    LOG("remote media address now %s", media_ipv4_text(addr, text, sizeof text));
    cli->ops->set_channel_info(cli, lk->slot, MEDIA_CHANNEL_ID, &lk->sent);
}

static void lookup_later(phone *ph, const call_media &m, const char *host, const mg_channel &sent)
{
    resolver *res = phone_resolver(ph);
    if (!res || !host)
        return;
    auto lk = std::make_unique<addr_lookup>(addr_lookup{m.l, m.cli->serial, m.slot, sent});
    if (resolver_go(res, host, lk.get(), lookup_done) == 0)
        g_lookups.push_back(std::move(lk));
}

// Drops the lookups of a call's session (it is closing; a later call may
// take the same slot).
static void lookups_cancel(phone *ph, const call_media &m)
{
    resolver *res = phone_resolver(ph);
    for (auto it = g_lookups.begin(); it != g_lookups.end();) {
        if ((*it)->l == m.l && (*it)->slot == m.slot && (*it)->serial == m.cli->serial) {
            if (res)
                resolver_cancel(res, it->get());
            it = g_lookups.erase(it);
        } else {
            ++it;
        }
    }
}

int sdp_c_addr_resolver(phone *ph, const char *host, uint32_t *addr, alias *a)
{
    if (!addr)
        return -1;
    *addr = 0;
    if (!host)
        return 1;
    if (media_parse_ipv4(host, addr))
        return 0;
    resolver *res = phone_resolver(ph);
    if (res && (*addr = resolver_lookup(res, host)) != 0)
        return 0;
    LOG_ERR("get server domain %s error!", host);
    if (a && !a->proxy.empty()) {
        std::string proxy = addr_host_part(a->proxy);
        if (!media_parse_ipv4(proxy.c_str(), addr) && res)
            *addr = resolver_lookup(res, proxy.c_str());
    }
    return 1;
}

// ---- Choosing the codec ------------------------------------------------------

struct codec_choice {
    const mg_map_item *row = nullptr;
    const char *gw_name = nullptr;
    int rate = 0;
    int pos = -1;   // media of the SDP the codec was found in
    int ptime = 0;
};

// The first audio media in use that names a codec this line's gateway
// listed: by payload type first, then by the rtpmap encodings.
static bool choose_codec(line *l, sdp_message_t *sdp, codec_choice *out)
{
    const mg_map_state *map = l->media_ctx ? &l->media_ctx->map : nullptr;
    for (int pos = 0; map && pos < sdp_media_count(sdp); ++pos) {
        if (!sdp_media_is(sdp, pos, "audio") || sdp_media_port(sdp, pos) <= 0)
            continue;
        for (int k = 0; k < sdp_media_payload_count(sdp, pos) && !out->row; ++k) {
            const char *pt = sdp_media_payload(sdp, pos, k);
            LOG("find payload type: %s", pt);
            const mg_map_item *row = find_mg_item_by_pt(sdp_payload_number(pt));
            if (row && mg_map_gw_name(map, row)) {
                out->row = row;
                out->rate = mg_map_clock_rate(row);
            }
        }
        for (int i = 0; !out->row; ++i) {
            sdp_attribute_t *a = sdp_message_attribute_get(sdp, pos, i);
            if (!a)
                break;
            if (!a->a_att_field || strcasecmp(a->a_att_field, "rtpmap") != 0)
                continue;
            LOG("attribute:%s=%s", a->a_att_field, a->a_att_value ? a->a_att_value : "");
            int number = -1;
            std::string enc;
            if (!sdp_rtpmap_split(a->a_att_value, &number, &enc))
                continue;
            LOG("li_type=%d", number);
            const mg_map_item *row = find_mg_item_by_sdp(enc.c_str());
            if (row && mg_map_gw_name(map, row)) {
                out->row = row;
                out->rate = sdp_encoding_rate(enc.c_str());
                if (out->rate <= 0)
                    out->rate = mg_map_clock_rate(row);
            }
        }
        if (out->row) {
            out->gw_name = mg_map_gw_name(map, out->row);
            out->pos = pos;
            if (const char *v = sdp_attr_get(sdp, pos, "ptime")) {
                LOG("attribute:%s->%s", "ptime", v);
                LOG("ptime = %s", v);
                unsigned long ms = 0;
                if (media_parse_uint_prefix(v, 0x7fffffffUL, &ms, nullptr))
                    out->ptime = static_cast<int>(ms);
            }
            return true;
        }
    }
    LOG_ERR("No match codec with MG");
    return false;
}

int media_frames_per_packet(int ptime, int frame_duration, int def)
{
    if (ptime <= 0 || frame_duration <= 0)
        return def;
    long long n = (static_cast<long long>(ptime) + frame_duration / 2) / frame_duration;
    if (n < 1)
        n = 1;
    return n > 0xffff ? 0xffff : static_cast<int>(n);
}

static void audio_fmt(const codec_choice &ch, mg_media_fmt *f)
{
    *f = mg_media_fmt{};
    std::snprintf(f->name, sizeof f->name, "%s", ch.gw_name);
    f->payload_type = static_cast<uint8_t>(ch.row->payload_type);
    f->clock_rate = static_cast<uint32_t>(ch.rate);
    f->frame_size = static_cast<uint16_t>(ch.row->frame_size);
    f->frames_per_packet = static_cast<uint16_t>(
        media_frames_per_packet(ch.ptime, ch.row->frame_duration, ch.row->frames_per_packet));
    f->frame_duration = static_cast<uint16_t>(ch.row->frame_duration);
}

// ---- Addresses of a media ---------------------------------------------------

// The media of kind to take addresses from: pos when it is of that kind and
// in use, else the first of that kind in use.
static int media_for(sdp_message_t *sdp, const char *kind, int pos)
{
    if (sdp_media_is(sdp, pos, kind) && sdp_media_port(sdp, pos) > 0)
        return pos;
    for (int i = 0; i < sdp_media_count(sdp); ++i) {
        if (std::strcmp(kind, "image") == 0)
            LOG("media %s", sdp_media_kind(sdp, i));
        if (sdp_media_is(sdp, i, kind) && sdp_media_port(sdp, i) > 0)
            return i;
    }
    return -1;
}

// RTP and RTCP addresses (RTCP on the next port; none above 65535).
static void put_pair(mg_channel *ch, int rtp_index, uint32_t ip, int port)
{
    mg_addr_set(&ch->addr[rtp_index], ip, static_cast<uint16_t>(port));
    if (port < PORT_MAX)
        mg_addr_set(&ch->addr[rtp_index + 1], ip, static_cast<uint16_t>(port + 1));
}

struct remote_addr {
    const char *host = nullptr;
    uint32_t ip = 0;
    int port = 0;
    int pending = 0; // 1: host is being looked up
};

static bool remote_of(phone *ph, call *c, const char *kind, int pos, remote_addr *r)
{
    int m = media_for(c->remote_sdp, kind, pos);
    if (m < 0) {
        LOG_ERR("no %s media with a port in the remote SDP", kind);
        return false;
    }
    r->host = sdp_media_c_addr(c->remote_sdp, m);
    r->port = sdp_media_port(c->remote_sdp, m);
    r->pending = sdp_c_addr_resolver(ph, r->host, &r->ip, c->call_alias) == 1;
    return true;
}

// Local addresses of a media of the local SDP (a dotted address, no lookup).
static bool local_of(call *c, const char *kind, mg_channel *ch)
{
    int m = media_for(c->local_sdp, kind, 0);
    uint32_t ip = 0;
    if (m < 0 || !media_parse_ipv4(sdp_media_c_addr(c->local_sdp, m), &ip)) {
        LOG_ERR("no %s media with a port in the local SDP", kind);
        return false;
    }
    put_pair(ch, MG_LOCAL_RTP, ip, sdp_media_port(c->local_sdp, m));
    return true;
}

// The first audio media in use of an SDP, or -1.
static int audio_in_use(sdp_message_t *sdp)
{
    for (int i = 0; i < sdp_media_count(sdp); ++i)
        if (sdp_media_is(sdp, i, "audio") && sdp_media_port(sdp, i) > 0)
            return i;
    return -1;
}

enum { MODE_SEND = 1, MODE_RECV = 2 };

// The channel's direction as the two SDPs negotiated it: the gateway sends
// when we may send and the far end receives, and receives when we may
// receive and the far end sends (a far end holding with sendonly gets our
// recvonly: nothing goes to it).
static int negotiated_mode(call *c)
{
    int local = SDP_DIR_SEND | SDP_DIR_RECV;
    if (c->local_sdp)
        local = sdp_oa_direction(c->local_sdp, audio_in_use(c->local_sdp));
    int remote = sdp_oa_direction(c->remote_sdp, audio_in_use(c->remote_sdp));
    int mode = 0;
    if ((local & SDP_DIR_SEND) && (remote & SDP_DIR_RECV))
        mode |= MODE_SEND;
    if ((local & SDP_DIR_RECV) && (remote & SDP_DIR_SEND))
        mode |= MODE_RECV;
    return mode;
}

static mg_channel setting(int mode)
{
    mg_channel ch;
    ch.id = MEDIA_CHANNEL_ID;
    ch.type = 1;
    ch.mode = static_cast<uint32_t>(mode);
    return ch;
}

// Sends a setting; when the remote host is still being looked up the
// channel is moved to it once the answer comes.
static int send_setting(phone *ph, const call_media &m, const mg_channel &ch,
                        const remote_addr &r)
{
    if (m.cli->ops->set_channel_info(m.cli, m.slot, MEDIA_CHANNEL_ID, &ch) != 0)
        return -1;
    if (r.pending)
        lookup_later(ph, m, r.host, ch);
    return 0;
}

// ---- Operations ------------------------------------------------------------

static int open_channel(phone *ph, call *c, const call_media &m, bool caller_is_local = false)
{
    mg_channel ch = setting(3);
    if (ph) {
        ch.addr[MG_REMOTE_RTCP] = ph->server_addr; // absent unless AF_INET
        // A caller at our own address is not our server: no address then.
        if (caller_is_local)
            ch.addr[MG_REMOTE_RTCP].sin_addr.s_addr = 0;
    }
    if (m.cli->ops->open_channel(m.cli, m.slot, &ch, 0) < 0) {
        LOG_ERR("open channel error!");
        // No channel, no session: the slot is free for the next call.
        m.cli->ops->close_session(m.cli, m.slot);
        c->channel = -1;
        c->mg_serial = 0;
        return -1;
    }
    c->channel_opened = 1;
    return 0;
}

// Creates the session of a call; false when the line has no client.
static bool create_session(call *c, call_media *m)
{
    m->l = c ? line_find_parent(c->hdr.parent) : nullptr;
    m->cli = m->l ? m->l->mg_client : nullptr;
    if (!m->cli) {
        LOG_ERR("FUNCTION FAILED");
        return false;
    }
    LOG("open media");
    m->slot = m->cli->ops->create_session(m->cli, 0);
    if (m->slot < 0) {
        LOG_ERR("open channel error!");
        return false;
    }
    c->channel = m->slot;
    c->mg_serial = m->cli->serial;
    return true;
}

int call_open_media(call *c, bool caller_is_local)
{
    call_media m;
    if (!create_session(c, &m))
        return -1;
    return open_channel(phone_find_parent(&c->hdr), c, m, caller_is_local);
}

int phone_open_media(phone *ph, call *c)
{
    call_media m;
    if (!create_session(c, &m))
        return -1;
    LOG("session id = %d", m.slot);
    tell_cipher(m, c);
    return open_channel(ph, c, m);
}

// Voice codecs of the codec map all run at 8000 Hz.
enum { VOICE_RATE = 8000 };

// The telephone-event setting at the voice codec's rate: of the far end's
// telephone-events (one per rate in some offers) only the one at that rate
// is negotiated; digits in the others are not ours.
static int rfc2833_setting(call *c, const call_media &m, int rate)
{
    int pt = sdp_telephone_event_pt(c->remote_sdp, rate > 0 ? rate : VOICE_RATE);
    if (pt < 0 || pt > 0xff) {
        LOG_ERR("FUNCTION FAILED");
        return -1;
    }
    c->dtmf_pt = pt;
    mg_channel ch = setting(0);
    ch.has_fmt = true;
    std::snprintf(ch.fmt.name, sizeof ch.fmt.name, "rfc2833");
    ch.fmt.payload_type = static_cast<uint8_t>(pt);
    LOG("name:%s payload type:%d", ch.fmt.name, pt);
    return m.cli->ops->set_channel_info(m.cli, m.slot, MEDIA_CHANNEL_ID, &ch);
}

int phone_set_rfc2833_channel_info(phone *, call *c)
{
    call_media m;
    if (!media_of(c, &m))
        return -1;
    return rfc2833_setting(c, m, VOICE_RATE);
}

int phone_init_media(phone *ph, call *c, int from_local, int stay_disabled)
{
    LOG("phone init media");
    call_media m;
    if (!media_of(c, &m))
        return -1;
    tell_cipher(m, c);
    sdp_message_t *temp = nullptr;
    sdp_message_t *sdp = c->local_sdp;
    if (!from_local)
        sdp = temp = c->remote_sdp ? line_create_local_sdp_for(m.l, c, c->remote_sdp) : nullptr;
    codec_choice cc;
    bool chosen = sdp && choose_codec(m.l, sdp, &cc);
    sdp_message_free(temp);
    remote_addr r;
    if (!chosen || !c->remote_sdp || !remote_of(ph, c, "audio", cc.pos, &r)) {
        LOG_ERR("FUNCTION FAILED");
        return -1;
    }
    LOG("addr:%s  port:%d  type:%d type_name:%s rate:%d", r.host ? r.host : "", r.port,
        cc.row->payload_type, cc.row->sdp_name, cc.rate);
    mg_channel ch = setting(negotiated_mode(c));
    put_pair(&ch, MG_REMOTE_RTP, r.ip, r.port);
    ch.has_fmt = true;
    audio_fmt(cc, &ch.fmt);
    if (send_setting(ph, m, ch, r) != 0)
        return -1;
    if (stay_disabled) {
        rfc2833_setting(c, m, cc.rate);
        return 0;
    }
    if (m.cli->ops->set_channel_enable(m.cli, m.slot, MEDIA_CHANNEL_ID, MG_ENABLE_ON) != 0)
        return -1;
    rfc2833_setting(c, m, cc.rate);
    return 0;
}

int phone_set_channel_info(phone *ph, call *c)
{
    call_media m;
    if (!media_of(c, &m))
        return -1;
    tell_cipher(m, c);
    codec_choice cc;
    remote_addr r;
    if (!c->remote_sdp) {
        LOG_ERR("FUNCTION FAILED");
        return -1;
    }
    if (!choose_codec(m.l, c->remote_sdp, &cc))
        return -1;
    LOG("name=%s %s", cc.row->sdp_name, cc.gw_name);
    mg_channel ch = setting(negotiated_mode(c));
    if (!remote_of(ph, c, "audio", cc.pos, &r) || !local_of(c, "audio", &ch))
        return -1;
    put_pair(&ch, MG_REMOTE_RTP, r.ip, r.port);
    ch.has_fmt = true;
    audio_fmt(cc, &ch.fmt);
    if (send_setting(ph, m, ch, r) != 0)
        return -1;
    rfc2833_setting(c, m, cc.rate);
    return 0;
}

std::string call_media_key(call *c)
{
    if (!c || !c->remote_sdp || !c->local_sdp)
        return std::string();
    std::string key;
    int local = audio_in_use(c->local_sdp), remote = audio_in_use(c->remote_sdp);
    if (local < 0 || remote < 0)
        return std::string();
    for (int k = 0; k < sdp_media_payload_count(c->local_sdp, local); ++k) {
        const char *pt = sdp_media_payload(c->local_sdp, local, k);
        const char *enc = sdp_rtpmap_for(c->local_sdp, local, pt);
        key += std::string(pt ? pt : "") + "=" + (enc ? enc : "") + ",";
    }
    const char *host = sdp_media_c_addr(c->remote_sdp, remote);
    const char *lp = sdp_attr_get(c->local_sdp, local, "ptime");
    const char *rp = sdp_attr_get(c->remote_sdp, remote, "ptime");
    key += std::string("|") + (host ? host : "") + ":" +
           std::to_string(sdp_media_port(c->remote_sdp, remote)) + "|" + (lp ? lp : "") + "|" +
           (rp ? rp : "") + "|" + std::to_string(negotiated_mode(c)) + "|" +
           std::to_string(sdp_telephone_event_pt(c->remote_sdp, VOICE_RATE)) + "|" +
           std::to_string(sdp_media_port(c->local_sdp, local));
    return key;
}

// ---- T.38 ------------------------------------------------------------------

static bool attr_is(const char *a, const char *b) { return a && b && strcasecmp(a, b) == 0; }

// A number attribute: decimal, saturated at max; an empty value counts as
// 1 (a flag given without value is on).
static unsigned long t38_number(const char *value, unsigned long max)
{
    if (!value || !*value)
        return 1;
    unsigned long v = 0;
    if (!media_parse_uint_prefix(value, 0xffffffffUL, &v, nullptr))
        return std::strspn(value, "0123456789") ? max : 0; // too many digits
    return v > max ? max : v;
}

int get_t38_fmt_from_sdp(sdp_message_t *sdp, mg_media_fmt *fmt)
{
    if (!fmt)
        return -1;
    *fmt = mg_media_fmt{};
    int pos = -1;
    for (int i = 0; i < sdp_media_count(sdp) && pos < 0; ++i)
        if (sdp_media_is(sdp, i, "image"))
            pos = i;
    for (int i = 0; pos >= 0; ++i) {
        sdp_attribute_t *a = sdp_message_attribute_get(sdp, pos, i);
        if (!a)
            break;
        const char *f = a->a_att_field, *v = a->a_att_value;
        if (attr_is(f, "T38FaxVersion"))
            fmt->payload_type = static_cast<uint8_t>(t38_number(v, 0xff));
        else if (attr_is(f, "T38FaxFillBitRemoval"))
            fmt->bit_rate |= static_cast<uint32_t>((t38_number(v, 1) & 1) << 5);
        else if (attr_is(f, "T38FaxTranscodingJBIG"))
            fmt->bit_rate |= static_cast<uint32_t>((t38_number(v, 1) & 1) << 6);
        else if (attr_is(f, "T38FaxTranscodingMMR"))
            fmt->bit_rate |= static_cast<uint32_t>((t38_number(v, 1) & 1) << 7);
        else if (attr_is(f, "T38FaxRateManagement"))
            fmt->clock_rate = attr_is(v, "transferredTCF") ? 1 : 0;
        else if (attr_is(f, "T38FaxMaxBuffer"))
            fmt->frame_size = static_cast<uint16_t>(t38_number(v, 0xffff));
        else if (attr_is(f, "T38FaxMaxDatagram"))
            fmt->samples_per_frame = static_cast<uint16_t>(t38_number(v, 0xffff));
        else if (attr_is(f, "T38FaxUdpEC"))
            fmt->frames_per_packet = attr_is(v, "t38UDPFEC") ? 1 : 0;
    }
    return 0;
}

static void t38_fmt(sdp_message_t *sdp, int flag, mg_media_fmt *f)
{
    get_t38_fmt_from_sdp(sdp, f);
    std::snprintf(f->name, sizeof f->name, "t38fax");
    f->bit_rate = static_cast<uint32_t>(flag);
    f->clock_rate = 1;
}

int phone_init_t38_media(phone *ph, call *c, int from_local, int flag)
{
    LOG("phone init T38Fax media");
    call_media m;
    if (!media_of(c, &m))
        return -1;
    LOG("%s", from_local ? "use local sdp" : "use remote sdp");
    sdp_message_t *sdp = from_local ? c->local_sdp : c->remote_sdp;
    if (!sdp || !c->remote_sdp) {
        LOG_ERR("FUNCTION FAILED");
        return -1;
    }
    mg_channel ch = setting(3);
    ch.has_fmt = true;
    t38_fmt(sdp, flag, &ch.fmt);
    tell_cipher(m, c);
    remote_addr r;
    if (!remote_of(ph, c, "image", -1, &r))
        return -1;
    put_pair(&ch, MG_REMOTE_RTP, r.ip, r.port);
    c->t38_sdp = 0;
    LOG("fmt.name=%s", ch.fmt.name);
    if (send_setting(ph, m, ch, r) != 0)
        return -1;
    return m.cli->ops->set_channel_enable(m.cli, m.slot, MEDIA_CHANNEL_ID, MG_ENABLE_ON);
}

int phone_set_t38_channel_info(phone *ph, call *c, int flag)
{
    call_media m;
    if (!media_of(c, &m))
        return -1;
    tell_cipher(m, c);
    if (!c->remote_sdp || !c->local_sdp) {
        LOG_ERR("FUNCTION FAILED");
        return -1;
    }
    remote_addr r;
    mg_channel ch = setting(3);
    if (!remote_of(ph, c, "image", -1, &r))
        return -1;
    ch.has_fmt = true;
    t38_fmt(c->remote_sdp, flag, &ch.fmt);
    LOG("name:%s", ch.fmt.name);
    if (!local_of(c, "image", &ch))
        return -1;
    put_pair(&ch, MG_REMOTE_RTP, r.ip, r.port);
    c->t38_sdp = 0;
    return send_setting(ph, m, ch, r);
}

int call_media_set_attr(call *c, const char *name, const char *value)
{
    call_media m;
    if (!media_of(c, &m))
        return -1;
    return m.cli->ops->set_session_attr(m.cli, m.slot, name, value);
}

int call_media_send_dtmf(call *c, int payload_type, char digit)
{
    call_media m;
    if (!media_of(c, &m) || payload_type < 0 || payload_type > 127)
        return -1;
    const uint8_t data[2] = {static_cast<uint8_t>(payload_type), static_cast<uint8_t>(digit)};
    mgcli_event ev;
    ev.type = MG_EVENT_DTMF;
    ev.session = m.slot;
    ev.channel_id = MEDIA_CHANNEL_ID;
    ev.len = sizeof data;
    ev.data = data;
    return m.cli->ops->send_event(m.cli, &ev);
}

// ---- Switching and closing --------------------------------------------------

static int enable(call *c, int value, const char *error)
{
    call_media m;
    if (!media_of(c, &m))
        return -1;
    if (m.cli->ops->set_channel_enable(m.cli, m.slot, MEDIA_CHANNEL_ID, value) != 0) {
        if (error)
            LOG_ERR("%s", error);
        return -1;
    }
    return 0;
}

int phone_enable_media(phone *, call *c)
{
    call_media m;
    if (!media_of(c, &m))
        return -1;
    tell_cipher(m, c);
    LOG("enable media");
    return enable(c, MG_ENABLE_ON, nullptr);
}

int phone_disable_media(phone *, call *c) { return enable(c, MG_ENABLE_OFF, nullptr); }

int phone_enable_media_conf(phone *, call *c)
{
    if (enable(c, MG_ENABLE_OFF, "disable media error!") != 0)
        return -1;
    return enable(c, MG_ENABLE_CONF, "enable conference error!");
}

int phone_close_channel(phone *, call *c)
{
    call_media m;
    if (!media_of(c, &m))
        return -1;
    return m.cli->ops->close_channel(m.cli, m.slot, MEDIA_CHANNEL_ID);
}

// Closes the call's session when it is one of the line's current client; a
// slot of an earlier client is just forgotten (that client closed it).
static int close_media(phone *ph, call *c)
{
    if (!c)
        return -1;
    line *l = line_find_parent(c->hdr.parent);
    mgcli *cli = l ? l->mg_client : nullptr;
    int rc = 0;
    if (cli && c->channel >= 0 && c->mg_serial == cli->serial) {
        call_media m{l, cli, c->channel};
        lookups_cancel(ph, m);
        rc = cli->ops->close_session(cli, c->channel);
    }
    c->channel = -1;
    c->mg_serial = 0;
    c->channel_opened = 0;
    return rc;
}

int phone_close_media(phone *ph, call *c)
{
    LOG("phone close media");
    return close_media(ph, c);
}

int call_close_media(call *c)
{
    LOG("call close media");
    return close_media(c ? phone_find_parent(&c->hdr) : nullptr, c);
}
