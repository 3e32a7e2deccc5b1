// GSM calls to the VoIP side: the module reports a ring; the channel
// forwards it to the fixed VoIP destination, asks for the password, or
// answers it and lets the GSM caller dial a VoIP number after a dial tone.
#include "channel/dialplan.h"
#include "channel/fxo_calls.h"

#include "core/atacfg.h"
#include "core/atalog.h"
#include "core/link.h"

#include <cstdio>
#include <cstring>

namespace {

constexpr int DIAL_FIRST_TIMEOUT_S = 30;
constexpr int DIAL_NEXT_KEY_S = 5;
constexpr int DIAL_AFTER_AUTH_S = 15;
constexpr int DIAL_AFTER_FORWARD_S = 15;
constexpr int DIAL_POUND_WAIT_S = 60;
constexpr int WAIT_ANSWER_S = 6;
constexpr int PSTN_AUTH_TIMEOUT_S = 15;
constexpr int PSTN_AUTH_PROMPT_MS = 1500;
constexpr int AUTH_FAIL_MS = 2000;
constexpr int BUSY_HANGUP_MS = 3500;

void load_dial(fxo_channel *ch, int timeout, int clear)
{
    fxo_load(ch, "FXO DIAL STATE", &fxo_dial_state, timeout, clear);
}

void load_pstn_auth(fxo_channel *ch, int timeout, const char *timer_event = nullptr)
{
    fxo_load(ch, "PSTN AUTH STATE", &fxo_pstn_auth_state, timeout, 0, timer_event);
}

// Sends the collected number; the call goes on in FXO CALLING STATE, a star
// command in STAR CMD STATE, and a number that could not be sent (erased
// by the plan, or the agent unreachable) ends the call.
int dial_collected(fxo_channel *ch, int calling_timeout)
{
    int r = fxo_dial_out(ch, ch->sm.input);
    if (r > 0)
        fxo_load(ch, "FXO CALLING STATE", &fxo_calling_state, calling_timeout, 1);
    else if (r == 0)
        fxo_load(ch, "STAR CMD STATE", &fxo_star_cmd_state, 0, 1);
    else
        release_call(ch, "dial out failed", nullptr);
    return r;
}

void stop_line_audio(fxo_channel *ch)
{
    fxo_stop_line_tone(ch);
    fxo_stop_playback(ch);
}

void stop_packet_audio(fxo_channel *ch)
{
    fxo_stop_packet_tone(ch);
    fxo_stop_playback(ch);
}

void end_gsm_call(fxo_channel *ch, const char *event)
{
    fxo_hook_down(ch);
    fxo_gsm_end(ch, event);
    fxo_load_idle(ch);
}

// The fixed VoIP destination did not answer or was busy.
void failed_forward(fxo_channel *ch)
{
    fxo_send_hu(ch);
    switch (get_syscfg_long(0, "PSTN_FW_FAIL")) {
    case 0:
        end_gsm_call(ch, "GSMReject");
        break;
    case 1:
        fxo_hook_up(ch, 0);
        fxo_gsm_answer(ch);
        ivr(&ch->audio, ch->vacant_number ? "/usr/au/not_found" : "/usr/au/busy", 0);
        fxo_load(ch, "FXO IDLE STATE", &fxo_idle_state, ATA_MS(BUSY_HANGUP_MS), 1, "HookDown");
        break;
    case 2:
        fxo_start_user_dialing(ch, DIAL_FIRST_TIMEOUT_S);
        fxo_load(ch, "FXO DIAL STATE", &fxo_dial_after_forward_state, DIAL_AFTER_FORWARD_S, 1);
        break;
    default:
        break;
    }
}

} // namespace

FXO_HANDLER(on_gsm_incoming)
{
    fxo_channel *ch = fxo_of(object);
    ch->gsm_call = FXO_GSM_RINGING;
    ch->vacant_number = 0;
    if (!ch->login) {
        fxo_stop_packet_tone(ch);
        ivr(&ch->audio, "/usr/au/login_fail", 0);
        fxo_gsm_answer(ch);
        load_dial(ch, DIAL_FIRST_TIMEOUT_S, 1);
        return -1;
    }
    ch->best_prefix[0] = ch->matched_rule[0] = ch->replacement[0] = '\0';
    ch->exact_match = 0;
    char pw[32];
    if (pstn_auth_passwd(pw)) {
        std::memset(pw, 0, sizeof pw);
        fxo_hook_up(ch, 1);
        fxo_gsm_answer(ch);
        fxo_load(ch, "PSTN AUTH STATE", &fxo_pstn_auth_state, PSTN_AUTH_TIMEOUT_S, 1);
        return 0;
    }
    if (fxo_mode_predefined_dial(ch)) {
        fxo_load(ch, "FXO WAITING ANSWER STATE", &fxo_waiting_answer_state, WAIT_ANSWER_S, 1);
        return 0;
    }
    fxo_start_user_dialing(ch, DIAL_FIRST_TIMEOUT_S);
    return 0;
}

FXO_HANDLER(ignore_incoming)
{
    ATA_LOG(4, "channel %d: ring of another GSM call during the call, ignored", fxo_of(object)->number);
    return 0;
}

FXO_HANDLER(rearm_answer_wait)
{
    fxo_load(fxo_of(object), "FXO WAITING ANSWER STATE", &fxo_waiting_answer_state, WAIT_ANSWER_S, 1);
    return 0;
}

FXO_HANDLER(pstn_auth_wait_prompt)
{
    load_pstn_auth(fxo_of(object), ATA_MS(PSTN_AUTH_PROMPT_MS), "PSTNAuth");
    return 0;
}

FXO_HANDLER(pstn_auth_prompt)
{
    fxo_channel *ch = fxo_of(object);
    fxo_stop_packet_tone(ch);
    ivr(&ch->audio, "/usr/au/passwd", 0);
    load_pstn_auth(ch, PSTN_AUTH_TIMEOUT_S);
    return 0;
}

FXO_HANDLER(pstn_auth_key)
{
    fxo_channel *ch = fxo_of(object);
    stop_packet_audio(ch);
    char pw[32];
    if (!pstn_auth_passwd(pw))
        return -1;
    std::memset(pw, 0, sizeof pw);
    ATA_LOG(4, "key=*");
    fxo_append_key(ch, static_cast<const char *>(arg));
    load_pstn_auth(ch, PSTN_AUTH_TIMEOUT_S);
    return 0;
}

FXO_HANDLER(pstn_auth_check)
{
    fxo_channel *ch = fxo_of(object);
    stop_packet_audio(ch);
    char pw[32];
    if (!pstn_auth_passwd(pw))
        return -1;
    ATA_LOG(4, "key=*");
    bool right = fxo_secret_equal(ch->sm.input, pw);
    std::memset(pw, 0, sizeof pw);
    if (!right) {
        ATA_LOG(4, "channel %d: wrong password", ch->number);
        ivr(&ch->audio, "/usr/au/wrong_pw", 0);
        load_pstn_auth(ch, ATA_MS(AUTH_FAIL_MS), "AuthFail");
        return 0;
    }
    ivr(&ch->audio, "/usr/au/enter", 0);
    // With a fixed destination the number is on its way: the call goes on
    // without a dialling time-out that would cut it.
    if (fxo_mode_predefined_dial(ch))
        fxo_load(ch, "FXO CALLING STATE", &fxo_calling_state, 0, 1);
    else
        load_dial(ch, DIAL_AFTER_AUTH_S, 1);
    return 0;
}

FXO_HANDLER(pstn_auth_timeout)
{
    fxo_channel *ch = fxo_of(object);
    stop_packet_audio(ch);
    if (ch->sm.input[0])
        return 0; // keys were typed: wait for "#"
    // Nothing typed: the answered GSM call ends with the line.
    return release_call(object, event, arg);
}

FXO_HANDLER(dial_key)
{
    fxo_channel *ch = fxo_of(object);
    const char *key = static_cast<const char *>(arg);
    ATA_LOG(4, "key=%c", key && *key ? key[0] : '?');
    stop_line_audio(ch);
    fxo_append_key(ch, key);
    if (match_dial_rule(ch, ch->sm.input, 1)) {
        ATA_LOG(4, "dial out: %s", ch->sm.input);
        dial_collected(ch, 0);
        return 0;
    }
    load_dial(ch, DIAL_NEXT_KEY_S, 0);
    return 0;
}

FXO_HANDLER(dial_star)
{
    fxo_channel *ch = fxo_of(object);
    stop_line_audio(ch);
    fxo_append_key(ch, "*");
    load_dial(ch, DIAL_NEXT_KEY_S, 0);
    return 0;
}

FXO_HANDLER(dial_pound)
{
    fxo_channel *ch = fxo_of(object);
    stop_line_audio(ch);
    fxo_append_key(ch, "#");
    dial_collected(ch, DIAL_POUND_WAIT_S);
    return 0;
}

FXO_HANDLER(dial_timeout)
{
    fxo_channel *ch = fxo_of(object);
    if (ch->sm.input[0]) {
        dial_collected(ch, 0);
        return 0;
    }
    fxo_stop_line_tone(ch);
    end_gsm_call(ch, "GSMOutCall");
    return 0;
}

FXO_HANDLER(end_call)
{
    fxo_channel *ch = fxo_of(object);
    fxo_stop_packet_tone(ch);
    if (ch->fixed_destination) {
        failed_forward(ch);
        return 0;
    }
    end_gsm_call(ch, "GSMOutCall");
    return 0;
}

FXO_HANDLER(end_call_waiting)
{
    fxo_channel *ch = fxo_of(object);
    fxo_stop_packet_tone(ch);
    if (ch->fixed_destination) {
        failed_forward(ch);
        return 0;
    }
    end_gsm_call(ch, "GSMReject");
    return 0;
}

FXO_HANDLER(on_hook_down_timer)
{
    fxo_channel *ch = fxo_of(object);
    fxo_stop_packet_tone(ch);
    fxo_gsm_end(ch, "GSMOutCall");
    fxo_hook_down(ch);
    return 0;
}
