// The FXO channel: creation, hook changes, caller identity, the predefined
// dial, the dial-out, star commands and the key path.
#include "channel/fxo.h"

#include "channel/dialplan.h"
#include "channel/fxo_calls.h"
#include "channel/fxo_ready.h"
#include "core/atacfg.h"
#include "core/atalog.h"
#include "core/coordinator.h"
#include "core/ctl_pipe.h"
#include "core/link.h"
#include "devio.h"
#include "device/led.h"
#include "group/group.h"
#include "gsm/gsm.h"
#include "zeq_root.h"

#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <string>

namespace {

// Consecutive failed reads of the DSP control device after which the
// process gives up.
constexpr int DSP_READ_ERRORS_MAX = 128;
constexpr size_t DSP_READ_MAX = 128;
constexpr int KEY_CODE_MAX = 11;
constexpr long KEY_REPEAT_WINDOW_S = 9;
constexpr int KEY_MIN_GAP_DEFAULT = 20;
constexpr size_t PASSWD_MAX = 31;
constexpr size_t RPID_NUMBER_MAX = 127;

int fxo_dsp_callback(void *ctx, int flags, int fd)
{
    auto *ch = static_cast<fxo_channel *>(ctx);
    if (!ch || !(flags & (APPFW_FD_READ | APPFW_FD_ERROR)))
        return 0;
    unsigned char rec[DSP_READ_MAX];
    ssize_t n = devio_read(fd, rec, sizeof rec);
    if (n <= 0) {
        if (++ch->dsp_read_errors > DSP_READ_ERRORS_MAX) {
            ATA_LOG(1, "SYS ERROR: %m");
            std::exit(-1);
        }
        return -1;
    }
    ch->dsp_read_errors = 0;
    if (n >= DEVIO_KEY_RECORD_LEN && rec[0] == DEVIO_KEY_EVENT && !(rec[1] & DEVIO_KEY_FLAG_NOKEY)) {
        unsigned int stamp = rec[4] | (rec[5] << 8);
        // The key itself stays out of the log: it may be a digit of a password.
        ATA_LOG(4, "dtmf detected: *");
        fxo_channel_processKey(ch, rec[6], stamp);
    }
    return 0;
}

// Undoes a channel whose creation failed after its control device opened.
void fxo_free(fxo_channel *ch)
{
    if (ch->audio.ctl_fd >= 0) {
        unregister_sock(ch->audio.ctl_fd);
        devio_close(ch->audio.ctl_fd);
    }
    std::free(ch);
}

bool cfg_is(const char *key, const char *value)
{
    const char *v = get_syscfg("%s", key);
    return v && std::strcmp(v, value) == 0;
}

const char *passwd(const char *key, char *buffer)
{
    const char *v = get_syscfg("%s", key);
    if (!v || !*v || !buffer)
        return nullptr;
    std::snprintf(buffer, PASSWD_MAX + 1, "%s", v);
    return buffer;
}

// 1 while the caller types a password on this channel: the keys stay out
// of the log.
bool collecting_password(const fxo_channel *ch)
{
    return ch->voip_passwd_active || ata_current_state(ch) == &fxo_pstn_auth_state;
}

int64_t tv_ms(const timeval &tv) { return int64_t(tv.tv_sec) * 1000 + tv.tv_usec / 1000; }

} // namespace

fxo_channel *fxo_create(int number)
{
    ATA_LOG(4, "!!! FXO create: %d!!!!", number);
    if (number < 0 || number >= FXO_MAX_CHANNELS)
        return nullptr;
    auto *ch = static_cast<fxo_channel *>(std::calloc(1, sizeof(fxo_channel)));
    if (!ch) {
        ATA_LOG(1, "SYS ERROR: %m");
        return nullptr;
    }
    ch->audio.ctl_fd = -1;
    ch->audio.play_fd = -1;
    ch->last_key = 0xff; // no key yet
    ch->gsm_told = -1;
    std::string ctl = zeq_path_fmt(DEVIO_VPDSPCTL_NODE, number);
    int fd = devio_open(ctl.c_str(), O_RDWR | O_NONBLOCK);
    if (fd < 0) {
        ATA_LOG(4, "%s:%m", ctl.c_str());
        std::free(ch);
        return nullptr;
    }
    ch->audio.ctl_fd = fd;
    register_sock(fd, APPFW_FD_READ, ch, fxo_dsp_callback);
    ch->number = number;
    // Lamp outputs default to one per channel.
    ch->lamp_output = static_cast<uint8_t>(get_syscfg_long(number, "O_L%d_LED", number + 1));

    char path[32];
    std::snprintf(path, sizeof path, "/tmp/.ippui%d", number);
    ch->link = callback_create(ch, path);
    if (!ch->link) {
        ATA_LOG(4, "FXO callback create unsuccessfully!");
        fxo_free(ch);
        return nullptr;
    }

    vpdsp_gpio_config(fd);
    register_audio(&ch->audio, number);
    register_channel(number, FXO_KIND, ch);
    ch->lamp = create_led(ch->lamp_output);

    fxo_hook_down(ch);
    dtmf_encode_detect(fd, 1);
    dtmf_detect_init(ch);
    gsm_init(ch);
    ch->group_client = cli_create(ch);

    ata_state_machine_init(&ch->sm);
    _ata_load_state(ch, "FXO IDLE STATE", &fxo_idle_state, 0, 1, nullptr);

    create_channel_ipin_callback(ch);
    return ch;
}

void fxo_hook_up(fxo_channel *ch, int send)
{
    if (!ch)
        return;
    if (send)
        unix_write_text(ch, "hd");
    ch->hook_state = 1;
    if (ch->lamp)
        ata_emit_event(ch->lamp, "HookUp", nullptr);
    ch->fixed_destination = 0;
    keepAlive(static_cast<group_client *>(ch->group_client));
}

void fxo_send_hu(fxo_channel *ch)
{
    fxo_report_gsm(ch);
    unix_write_text(ch, "hu");
}

void fxo_hook_down(fxo_channel *ch)
{
    if (!ch)
        return;
    fxo_send_hu(ch);
    ch->hook_state = 0;
    std::free(ch->caller_number);
    ch->caller_number = nullptr;
    // The cause of the last failed call does not carry over to the next,
    // nor does a password that was being typed: its flags would keep the
    // next call's keys from the module and from the DSP.
    ch->vacant_number = 0;
    if (ch->voip_passwd_active)
        dtmf_decode_detect(ch->audio.ctl_fd, 0);
    ch->voip_passwd_active = 0;
    ch->sip_keys_seen = 0;
    if (ch->lamp)
        ata_emit_event(ch->lamp, "HookDown", nullptr);
    ch->fixed_destination = 0;
    keepAlive(static_cast<group_client *>(ch->group_client));
}

void send_call_party_id(fxo_channel *ch)
{
    if (!ch || cfg_is("ENDPOINT_TYPE", "H323"))
        return;
    if (!ch->caller_number)
        return;
    char msg[8 + RPID_NUMBER_MAX];
    std::snprintf(msg, sizeof msg, "RPID %.*s", static_cast<int>(RPID_NUMBER_MAX), ch->caller_number);
    unix_write_text(ch, msg);
    std::free(ch->caller_number);
    ch->caller_number = nullptr;
}

int fxo_mode_predefined_dial(fxo_channel *ch)
{
    if (!ch)
        return 0;
    const char *dest = get_syscfg("L%d_FW_NUM_TO_VOIP", ch->number + 1);
    if (!dest || !*dest)
        return 0;
    std::string number = dest; // the store may change under the sends
    ch->hook_state = 2;
    unix_write_text(ch, "hd");
    send_call_party_id(ch);
    unix_write_text(ch, number.c_str());
    ch->fixed_destination = 1;
    keepAlive(static_cast<group_client *>(ch->group_client));
    return 1;
}

int fxo_dial_out(fxo_channel *ch, char *digits)
{
    if (!ch || !digits || !*digits)
        return -1;
    char own[DIAL_PLAN_MAX];
    get_voip_dial_plan(ch->number, own);
    std::string plan = dial_plan_with_map(own);
    int res = dial_plan_matching(digits, plan.c_str(), ch->replacement);
    if (res > 1)
        res = handle_star_cmd(ch, digits);
    ch->replacement[0] = '\0';
    ch->exact_match = 0;
    ATA_LOG(4, "res=%d fxo dial out%s", res, digits);
    if (res > 1)
        return 0;
    if (!*digits) {
        ATA_LOG(4, "number erased by the dial plan, nothing dialled");
        return -1;
    }
    // The caller's identity goes just before the number it belongs to.
    send_call_party_id(ch);
    return unix_write_text(ch, digits);
}

int handle_star_cmd(fxo_channel *ch, const char *digits)
{
    if (!ch || !digits)
        return 0;
    if (std::strcmp(digits, "*00") == 0)
        get_ip_addr(ch, nullptr, "zh_CN");
    else if (std::strcmp(digits, "*01") == 0)
        get_ip_addr(ch, nullptr, "en_US");
    else if (std::strcmp(digits, "*02") == 0)
        get_ip_addr(ch, "@eth1_ip", "zh_CN");
    else
        return 0;
    return 2;
}

int get_ip_addr(fxo_channel *ch, const char *key, const char *language)
{
    if (!ch)
        return -1;
    const char *addr = nullptr;
    if (!key) {
        addr = get_syscfg("@ppp0_ip");
        const char *dev = get_syscfg("LAN_PORT_DEV");
        if ((!addr || !*addr) && dev && *dev)
            addr = get_syscfg("@%s_ip", dev);
    } else {
        addr = get_syscfg("%s", key);
    }
    std::string text = addr && *addr ? addr : "0";
    const char *lang = language && *language ? language : get_syscfg("LANG");
    std::snprintf(ch->audio.language, sizeof ch->audio.language, "%s", lang ? lang : "");
    return dsp_play_digit(&ch->audio, text.c_str());
}

int have_183() { return cfg_is("SIP_183", "1"); }

int endpoint_is_sip() { return cfg_is("ENDPOINT_TYPE", "SIP"); }

int inband_dtmf() { return cfg_is(endpoint_is_sip() ? "INBAND_DTMF" : "H323_INBAND_DTMF", "1"); }

const char *voip_auth_passwd(char *buffer) { return passwd("L1_FW_TO_PSTN_PASSWD", buffer); }

const char *pstn_auth_passwd(char *buffer) { return passwd("L1_FW_TO_VOIP_PASSWD", buffer); }

int disable_out() { return get_syscfg_long(0, "L1_DISABLE_OUT") != 0; }

int disable_in() { return get_syscfg_long(0, "L1_DISABLE_IN") != 0; }

bool fxo_secret_equal(const char *a, const char *b)
{
    if (!a || !b)
        return false;
    size_t la = std::strlen(a), lb = std::strlen(b);
    size_t n = la > lb ? la : lb;
    unsigned diff = static_cast<unsigned>(la ^ lb);
    for (size_t i = 0; i < n; ++i) {
        unsigned char ca = i < la ? static_cast<unsigned char>(a[i]) : 0;
        unsigned char cb = i < lb ? static_cast<unsigned char>(b[i]) : 0;
        diff |= static_cast<unsigned>(ca ^ cb);
    }
    return diff == 0;
}

int timestamp_cmp(fxo_channel *ch, int key, unsigned int stamp)
{
    int64_t now = appfw_now_ms();
    bool drop = false;
    if (key == ch->last_key && (now - tv_ms(ch->last_key_time)) / 1000 <= KEY_REPEAT_WINDOW_S) {
        int inv = static_cast<int>(stamp & 0xffff) - ch->last_key_stamp;
        if (inv < 0)
            inv += 65536;
        long tgap = get_syscfg_long(-1, "DTMF_MIN_TGAP");
        int min_gap = tgap >= 0 ? static_cast<int>(4 * tgap) : KEY_MIN_GAP_DEFAULT;
        ATA_LOG(4, "pre_timestamp=%d timestamp=%d inv=%d min_gap=%d", ch->last_key_stamp,
                static_cast<int>(stamp & 0xffff), inv, min_gap);
        if (inv < min_gap) {
            ATA_LOG(4, "key %d filtered! %d/%d", key, inv, min_gap);
            ATA_LOG(3, "CHECK POINT");
            drop = true;
        }
    }
    ch->last_key = static_cast<uint8_t>(key);
    ch->last_key_stamp = static_cast<uint16_t>(stamp);
    ch->last_key_time.tv_sec = static_cast<time_t>(now / 1000);
    ch->last_key_time.tv_usec = static_cast<suseconds_t>((now % 1000) * 1000);
    return drop ? 1 : 0;
}

void fxo_channel_processKey(fxo_channel *ch, int key, unsigned int stamp)
{
    if (!ch || key < 0 || key > KEY_CODE_MAX || ch->sip_keys_seen)
        return;
    if (ch->hook_state != 0 && timestamp_cmp(ch, key, stamp))
        return;
    char arg[2] = {key == 10 ? '*' : key == 11 ? '#' : static_cast<char>('0' + key), '\0'};
    const char *event = key == 10 ? "StarKeyPress" : key == 11 ? "PoundKeyPress" : "DTMFKeyPress";
    if (collecting_password(ch))
        ATA_LOG(4, "key=* *");
    else
        ATA_LOG(4, "key=%d %c", key, arg[0]);
    ata_emit_event(ch, event, arg);
}

int fxo_is_idle(const fxo_channel *ch)
{
    return ch && ch->hook_state == 0 && ata_current_state(ch) == &fxo_idle_state;
}
