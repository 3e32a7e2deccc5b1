// The channel states (event name -> handler) and the steps their handlers
// share.
#include "channel/fxo_calls.h"

#include "core/atalog.h"
#include "core/link.h"
#include "gsm/gsm.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace {

constexpr ata_binding idle_bindings[] = {
    {"GSMIncoming", on_gsm_incoming},
    {"IPPINFO_RG", on_ring},
    {"GateWayFW", on_gateway_forward},
    {"GSMDropCall", release_call},
    {"HookDown", on_hook_down_timer},
    {nullptr, nullptr},
};

constexpr ata_binding waiting_answer_bindings[] = {
    {"GSMIncoming", rearm_answer_wait},
    {"GSMDropCall", release_call},
    {"OnTimedOut", release_call},
    {"IPPINFO_BZ_TONE", end_call_waiting},
    {"IPPINFO_IDLE", release_call},
    {"IPPINFO_CNT", on_connected},
    {nullptr, nullptr},
};

constexpr ata_binding prepare_outgoing_bindings[] = {
    {"GSMIdle", on_gsm_free},
    {"GSMInUsed", refuse_gsm_in_use},
    {"GSMInCalling", refuse_gsm_in_use},
    {"OnTimedOut", refuse_gsm_silent},
    {"IPPINFO_IDLE", release_call},
    {nullptr, nullptr},
};

constexpr ata_binding voip_auth_bindings[] = {
    {"DTMFKeyPress", voip_auth_key},
    {"StarKeyPress", voip_auth_key},
    {"PoundKeyPress", voip_auth_check},
    {"IPPINFO_BZ_TONE", end_call},
    {"IPPINFO_IDLE", release_call},
    {"VoIPAuthToneStart", voip_auth_prompt},
    {"OnTimedOut", voip_auth_timeout},
    {"GSMDropCall", release_call},
    {nullptr, nullptr},
};

constexpr ata_binding user_dialing_bindings[] = {
    {"DTMFKeyPress", user_dialing_key},
    {"StarKeyPress", user_dialing_key},
    {"PoundKeyPress", user_dialing_send},
    {"IPPINFO_BZ_TONE", end_call},
    {"AutoDialOut", user_dialing_send},
    {"OnTimedOut", release_call},
    {"IPPINFO_IDLE", release_call},
    {"IPPINFO_CNT", on_connected},
    {"GSMInCalling", on_gsm_connected},
    {"DIAL_TONE", repeat_dial_tone},
    {nullptr, nullptr},
};

constexpr ata_binding user_dialing_answered_bindings[] = {
    {"DTMFKeyPress", user_dialing_key},
    {"StarKeyPress", user_dialing_key},
    {"PoundKeyPress", user_dialing_send},
    {"IPPINFO_BZ_TONE", end_call},
    {"AutoDialOut", user_dialing_send},
    {"OnTimedOut", release_call},
    {"IPPINFO_IDLE", release_call},
    {"GSMInCalling", on_gsm_connected},
    {"DIAL_TONE", repeat_dial_tone},
    {nullptr, nullptr},
};

// A ring while a call is up belongs to a second GSM call: it must not start
// the incoming path over the current call.
constexpr ata_binding calling_bindings[] = {
    {"GSMIncoming", ignore_incoming},
    {"DTMFKeyPress", relay_key},
    {"StarKeyPress", relay_key},
    {"PoundKeyPress", relay_key},
    {"OnTimedOut", release_call},
    {"IPPINFO_BZ_TONE", end_call},
    {"IPPINFO_IDLE", release_call},
    {"IPPINFO_SS", stop_tone},
    {"IPPINFO_WT_TONE", ringback_tone},
    {"GSMDropCall", release_call},
    {"IPPINFO_CNT", on_connected},
    {"IPPINFO_MUSIC", play_music},
    {"GSMInCalling", on_gsm_connected},
    {nullptr, nullptr},
};

constexpr ata_binding dial_bindings[] = {
    {"OnTimedOut", dial_timeout},
    {"DTMFKeyPress", dial_key},
    {"StarKeyPress", dial_star},
    {"PoundKeyPress", dial_pound},
    {"IPPINFO_DL_TONE", dial_tone},
    {"IPPINFO_WT_TONE", ringback_tone},
    {"IPPINFO_BZ_TONE", end_call},
    {"IPPINFO_IDLE", release_call},
    {"IPPINFO_SS", stop_tone},
    {"GSMDropCall", release_call},
    {nullptr, nullptr},
};

constexpr ata_binding dial_after_forward_bindings[] = {
    {"OnTimedOut", dial_timeout},
    {"DTMFKeyPress", dial_key},
    {"StarKeyPress", dial_star},
    {"PoundKeyPress", dial_pound},
    {"IPPINFO_DL_TONE", dial_tone},
    {"IPPINFO_WT_TONE", ringback_tone},
    {"IPPINFO_BZ_TONE", end_call},
    {"IPPINFO_SS", stop_tone},
    {"GSMDropCall", release_call},
    {nullptr, nullptr},
};

constexpr ata_binding pstn_auth_bindings[] = {
    {"OnTimedOut", pstn_auth_timeout},
    {"DTMFKeyPress", pstn_auth_key},
    {"StarKeyPress", pstn_auth_key},
    {"PoundKeyPress", pstn_auth_check},
    {"IPPINFO_BZ_TONE", end_call},
    {"IPPINFO_DL_TONE", pstn_auth_wait_prompt},
    {"IPPINFO_IDLE", release_call},
    {"GSMDropCall", release_call},
    {"PSTNAuth", pstn_auth_prompt},
    {"AuthFail", release_call},
    {nullptr, nullptr},
};

constexpr ata_binding star_cmd_bindings[] = {
    {"IPPINFO_BZ_TONE", end_call},
    {"IPPINFO_IDLE", release_call},
    {"GSMDropCall", release_call},
    {nullptr, nullptr},
};

// Events of the channel on the module: only from the channel that carries
// GSM calls, so that another line never ends or answers its call.
void gsm_event(fxo_channel *ch, const char *name, void *arg)
{
    if (fxo_owns_gsm(ch))
        emit_event_to_gsm(name, arg);
}

} // namespace

const ata_state fxo_idle_state = {"FXO IDLE STATE", idle_bindings};
const ata_state fxo_waiting_answer_state = {"FXO WAITING ANSWER STATE", waiting_answer_bindings};
const ata_state fxo_prepare_outgoing_state = {"PREPARE OUTGOING CALL STATE", prepare_outgoing_bindings};
const ata_state fxo_voip_auth_state = {"VOIP AUTH STATE", voip_auth_bindings};
const ata_state fxo_user_dialing_state = {"FXO USER DIALING STATE", user_dialing_bindings};
const ata_state fxo_user_dialing_answered_state = {"FXO USER DIALING STATE (answered)",
                                                   user_dialing_answered_bindings};
const ata_state fxo_calling_state = {"FXO CALLING STATE", calling_bindings};
const ata_state fxo_dial_state = {"FXO DIAL STATE", dial_bindings};
const ata_state fxo_dial_after_forward_state = {"FXO DIAL STATE (after forward)", dial_after_forward_bindings};
const ata_state fxo_pstn_auth_state = {"PSTN AUTH STATE", pstn_auth_bindings};
const ata_state fxo_star_cmd_state = {"STAR CMD STATE", star_cmd_bindings};

fxo_channel *fxo_of(void *object) { return static_cast<fxo_channel *>(object); }

void fxo_load(fxo_channel *ch, const char *name, const ata_state *state, int timeout, int clear,
              const char *timer_event)
{
    _ata_load_state(ch, name, state, timeout, clear, timer_event);
}

void fxo_load_idle(fxo_channel *ch) { fxo_load(ch, "FXO IDLE STATE", &fxo_idle_state, 0, 1); }

void fxo_stop_packet_tone(fxo_channel *ch) { gen_tone(&ch->audio, TONE_PACKET_STOP); }

void fxo_stop_line_tone(fxo_channel *ch) { gen_tone(&ch->audio, TONE_LINE_STOP); }

void fxo_stop_playback(fxo_channel *ch) { dsp_stop_music(&ch->audio); }

void fxo_append_key(fxo_channel *ch, const char *key)
{
    size_t n = std::strlen(ch->sm.input);
    if (key && *key && n < FXO_INPUT_MAX) {
        ch->sm.input[n] = key[0];
        ch->sm.input[n + 1] = '\0';
    }
}

bool fxo_owns_gsm(const fxo_channel *ch) { return ch && gsm && gsm->owner == ch; }

void fxo_gsm_dial(fxo_channel *ch, const char *number)
{
    ch->gsm_call = FXO_GSM_DIALLED;
    // The module copies the number.
    gsm_event(ch, "GSMDial", const_cast<char *>(number));
}

void fxo_gsm_answer(fxo_channel *ch)
{
    if (ch->gsm_call != FXO_GSM_RINGING)
        return;
    ch->gsm_call = FXO_GSM_ANSWERED;
    gsm_event(ch, "GSMAnswer", nullptr);
}

// Only a GSM call the channel has is ended: a call from the VoIP side that
// never reached the module (or was dialled by an SMS) leaves the module
// alone, and with it a GSM call that may just be ringing in.
void fxo_gsm_end(fxo_channel *ch, const char *event)
{
    if (ch->gsm_call == FXO_GSM_NONE)
        return;
    ch->gsm_call = FXO_GSM_NONE;
    gsm_event(ch, event, nullptr);
}

void fxo_clear_passwd_flags(fxo_channel *ch)
{
    ch->voip_passwd_active = 0;
    ch->sip_keys_seen = 0;
}

void fxo_start_user_dialing(fxo_channel *ch, int timeout)
{
    fxo_hook_up(ch, 1);
    fxo_gsm_answer(ch);
    fxo_load(ch, "FXO DIAL STATE", &fxo_dial_state, timeout, 1);
}

FXO_HANDLER(stop_tone)
{
    fxo_channel *ch = fxo_of(object);
    fxo_stop_line_tone(ch);
    fxo_stop_playback(ch);
    return 0;
}

FXO_HANDLER(ringback_tone) { return gen_tone(&fxo_of(object)->audio, TONE_LINE_RINGBACK); }

FXO_HANDLER(dial_tone) { return gen_tone(&fxo_of(object)->audio, TONE_LINE_DIAL); }

FXO_HANDLER(play_music) { return ivr(&fxo_of(object)->audio, "/usr/au/music", 1); }

FXO_HANDLER(release_call)
{
    fxo_channel *ch = fxo_of(object);
    ch->forward_number[0] = '\0';
    ch->dial_tone_count = 0;
    fxo_stop_packet_tone(ch);
    fxo_stop_playback(ch);
    fxo_hook_down(ch);
    fxo_gsm_end(ch, "GSMOutCall");
    fxo_load_idle(ch);
    return 0;
}
