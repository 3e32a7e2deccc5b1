// VoIP calls to the GSM side: the agent offers a SIP call ("rg" or "fw"), the
// channel checks the module, asks for the password, answers the SIP call
// and dials a GSM number (stored, forwarded, fixed, or dialled by the VoIP
// caller after a second dial tone).
#include "channel/dialplan.h"
#include "channel/fxo_calls.h"
#include "channel/fxo_ready.h"

#include "core/atacfg.h"
#include "core/atalog.h"
#include "core/link.h"
#include "gsm/gsm.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace {

constexpr int PREPARE_TIMEOUT_S = 12;
constexpr int AUTH_TONE_DELAY_MS = 500;
constexpr int AUTH_TIMEOUT_S = 15;
constexpr int DIAL_TONE_PERIOD_MS = 2000;
constexpr int DIAL_TONE_RENEWALS_MAX = 15;
constexpr int AUTO_DIAL_OUT_S = 5;

void load_calling(fxo_channel *ch) { fxo_load(ch, "FXO CALLING STATE", &fxo_calling_state, 0, 1); }

// The state comes first: a module that refuses the number releases the
// call at once, from inside the dial.
void dial_and_call(fxo_channel *ch, const char *number)
{
    char copy[sizeof ch->sm.input];
    std::snprintf(copy, sizeof copy, "%s", number);
    load_calling(ch);
    fxo_gsm_dial(ch, copy);
}

// The packet side's keys are the caller's from now on (flag 1) or again
// those of the line (flag 0).
void detect_packet_keys(fxo_channel *ch, int flag) { dtmf_decode_detect(ch->audio.ctl_fd, flag); }

// Takes the GSM side of an offered VoIP call.
void connect_gsm_side(fxo_channel *ch)
{
    int send = endpoint_is_sip() && !have_183();
    fxo_hook_up(ch, send);
    if (ch->pdial_number) {
        char *number = ch->pdial_number;
        ch->pdial_number = nullptr;
        dial_and_call(ch, number);
        std::free(number);
        return;
    }
    if (ch->forward_number[0]) {
        char number[sizeof ch->forward_number];
        std::snprintf(number, sizeof number, "%s", ch->forward_number);
        ch->forward_number[0] = '\0';
        dial_and_call(ch, number);
        return;
    }
    const char *fixed = get_syscfg("L%d_FW_NUM_TO_PSTN", ch->number + 1);
    if (fixed && *fixed) {
        char number[128];
        std::snprintf(number, sizeof number, "%s", fixed);
        dial_and_call(ch, number);
        return;
    }
    fxo_stop_packet_tone(ch);
    gen_tone(&ch->audio, TONE_PACKET_DIAL);
    ch->dial_tone_count = 1;
    detect_packet_keys(ch, 1);
    fxo_load(ch, "FXO USER DIALING STATE", send ? &fxo_user_dialing_answered_state : &fxo_user_dialing_state,
             ATA_MS(DIAL_TONE_PERIOD_MS), 1, "DIAL_TONE");
}

// The end of password collection, for whatever reason.
void end_voip_auth(fxo_channel *ch)
{
    detect_packet_keys(ch, 0);
    fxo_clear_passwd_flags(ch);
}

void refuse(fxo_channel *ch)
{
    fxo_send_hu(ch);
    fxo_load_idle(ch);
}

// The GSM side cannot take the offered call (no module here, unregistered,
// in use, silent): said before the refusal, so a box behind a proxy lets
// the proxy try another box.
void refuse_unready(fxo_channel *ch)
{
    fxo_report_gsm_unready(ch);
    unix_write_text(ch, "hu");
    fxo_load_idle(ch);
}

// The number the GSM side will be dialled with when it is known before the
// call is answered (the PDIAL number, the forward number or the fixed
// destination, in that order); null for a second dial tone.
const char *number_to_dial(const fxo_channel *ch)
{
    if (ch->pdial_number)
        return ch->pdial_number;
    if (ch->forward_number[0])
        return ch->forward_number;
    const char *fixed = get_syscfg("L%d_FW_NUM_TO_PSTN", ch->number + 1);
    return fixed && *fixed ? fixed : nullptr;
}

// A number the module would refuse is refused before the SIP call is
// answered: the caller gets a final error answer, not 200 and a hang-up.
bool number_refused(fxo_channel *ch)
{
    const char *number = number_to_dial(ch);
    if (!number || at_number_valid(number))
        return false;
    ATA_LOG(2, "FAILED: channel %d: number refused for the GSM side", ch->number);
    std::free(ch->pdial_number);
    ch->pdial_number = nullptr;
    ch->forward_number[0] = '\0';
    refuse(ch);
    return true;
}

} // namespace

FXO_HANDLER(on_ring)
{
    fxo_channel *ch = fxo_of(object);
    ch->vacant_number = 0;
    if (!fxo_owns_gsm(ch)) {
        ATA_LOG(4, "channel %d carries no GSM calls: refused", ch->number);
        refuse_unready(ch);
        return 0;
    }
    if (gsm_login) {
        // One question at a time: an offer the caller gave up before the
        // answer leaves its question queued, and callers who give up one
        // after another must not pile them up ahead of this call's dial.
        gsm_remove_cmds("AT+CPAS");
        gsm_push_cmd("AT+CPAS", -1);
        fxo_load(ch, "PREPARE OUTGOING CALL STATE", &fxo_prepare_outgoing_state, PREPARE_TIMEOUT_S, 1);
        return 0;
    }
    fxo_report_gsm_unready(ch);
    unix_write_text(ch, "hu");
    fxo_gsm_end(ch, "GSMOutCall");
    fxo_load_idle(ch);
    return 0;
}

FXO_HANDLER(on_gateway_forward)
{
    fxo_channel *ch = fxo_of(object);
    std::snprintf(ch->forward_number, sizeof ch->forward_number, "%s", arg ? static_cast<const char *>(arg) : "");
    return on_ring(object, event, arg);
}

FXO_HANDLER(on_gsm_free)
{
    fxo_channel *ch = fxo_of(object);
    if (disable_out()) {
        refuse(ch);
        return 0;
    }
    if (number_refused(ch))
        return 0;
    char pw[32];
    if (voip_auth_passwd(pw)) {
        ch->voip_passwd_active = 1;
        ch->sip_keys_seen = 0;
        unix_write_text(ch, "hd");
        fxo_load(ch, "VOIP AUTH STATE", &fxo_voip_auth_state, ATA_MS(AUTH_TONE_DELAY_MS), 1,
                 "VoIPAuthToneStart");
        return 0;
    }
    connect_gsm_side(ch);
    return 0;
}

FXO_HANDLER(refuse_call)
{
    refuse(fxo_of(object));
    return 0;
}

FXO_HANDLER(refuse_gsm_in_use)
{
    refuse_unready(fxo_of(object));
    return 0;
}

FXO_HANDLER(refuse_gsm_silent)
{
    ATA_LOG(2, "FAILED: channel %d: the GSM module did not tell its activity", fxo_of(object)->number);
    gsm_mark_silent();
    refuse_unready(fxo_of(object));
    return 0;
}

FXO_HANDLER(voip_auth_prompt)
{
    fxo_channel *ch = fxo_of(object);
    fxo_stop_packet_tone(ch);
    gen_tone(&ch->audio, TONE_PACKET_PROMPT);
    detect_packet_keys(ch, 1);
    fxo_load(ch, "VOIP AUTH STATE", &fxo_voip_auth_state, AUTH_TIMEOUT_S, 1);
    return 0;
}

// A key of the caller's password: the prompt stops and the key is logged
// as "*". Without a password (the setting gone meanwhile) the check is over
// and the GSM side is connected at once: false then. pw gets the password.
static bool voip_auth_step(fxo_channel *ch, char (&pw)[32])
{
    fxo_stop_packet_tone(ch);
    if (!voip_auth_passwd(pw)) {
        end_voip_auth(ch);
        connect_gsm_side(ch);
        return false;
    }
    ATA_LOG(4, "key=*");
    return true;
}

FXO_HANDLER(voip_auth_key)
{
    fxo_channel *ch = fxo_of(object);
    char pw[32];
    if (!voip_auth_step(ch, pw))
        return -1;
    std::memset(pw, 0, sizeof pw);
    fxo_append_key(ch, static_cast<const char *>(arg));
    fxo_load(ch, "VOIP AUTH STATE", &fxo_voip_auth_state, AUTH_TIMEOUT_S, 0);
    return 0;
}

FXO_HANDLER(voip_auth_check)
{
    fxo_channel *ch = fxo_of(object);
    char pw[32];
    if (!voip_auth_step(ch, pw))
        return -1;
    bool right = fxo_secret_equal(ch->sm.input, pw);
    std::memset(pw, 0, sizeof pw);
    end_voip_auth(ch);
    if (!right) {
        ATA_LOG(4, "channel %d: wrong password", ch->number);
        refuse(ch);
        return 0;
    }
    connect_gsm_side(ch);
    return 0;
}

FXO_HANDLER(voip_auth_timeout)
{
    fxo_channel *ch = fxo_of(object);
    fxo_stop_packet_tone(ch);
    end_voip_auth(ch);
    refuse(ch);
    return 0;
}

FXO_HANDLER(repeat_dial_tone)
{
    fxo_channel *ch = fxo_of(object);
    fxo_stop_packet_tone(ch);
    gen_tone(&ch->audio, TONE_PACKET_DIAL);
    if (++ch->dial_tone_count > DIAL_TONE_RENEWALS_MAX)
        return release_call(object, event, arg);
    fxo_load(ch, "FXO USER DIALING STATE", ata_current_state(ch), ATA_MS(DIAL_TONE_PERIOD_MS), 1, "DIAL_TONE");
    return 0;
}

FXO_HANDLER(user_dialing_key)
{
    fxo_channel *ch = fxo_of(object);
    fxo_stop_packet_tone(ch);
    fxo_append_key(ch, static_cast<const char *>(arg));
    if (match_dial_rule(ch, ch->sm.input, 0)) {
        ATA_LOG(4, "GSM dial out: %s", ch->sm.input);
        detect_packet_keys(ch, 0);
        ch->dial_tone_count = 0;
        dial_and_call(ch, ch->sm.input);
        return 0;
    }
    fxo_load(ch, "FXO USER DIALING STATE", ata_current_state(ch), AUTO_DIAL_OUT_S, 0, "AutoDialOut");
    return 0;
}

FXO_HANDLER(user_dialing_send)
{
    fxo_channel *ch = fxo_of(object);
    if (!ch->sm.input[0])
        return release_call(object, event, arg);
    detect_packet_keys(ch, 0);
    fxo_stop_packet_tone(ch);
    ch->dial_tone_count = 0;
    ATA_LOG(4, "GSM dial out: %s", ch->sm.input);
    dial_and_call(ch, ch->sm.input);
    return 0;
}

FXO_HANDLER(on_gsm_connected)
{
    fxo_channel *ch = fxo_of(object);
    unix_write_text(ch, "hd");
    load_calling(ch);
    return 0;
}

FXO_HANDLER(on_connected)
{
    fxo_channel *ch = fxo_of(object);
    fxo_hook_up(ch, 1);
    // Answers a GSM caller who waited for the VoIP side; a call we dialled
    // is never answered.
    fxo_gsm_answer(ch);
    load_calling(ch);
    return 0;
}

FXO_HANDLER(relay_key)
{
    fxo_channel *ch = fxo_of(object);
    const char *key = static_cast<const char *>(arg);
    if (inband_dtmf() || !key || !*key)
        return 0;
    ATA_LOG(4, "Key=*");
    char msg[2] = {key[0], '\0'};
    return unix_write_text(ch, msg);
}
