// Private to ata/channel: the handlers of the channel states and the steps
// they share. fxo_voip_calls.cpp carries VoIP calls to the GSM side,
// fxo_gsm_calls.cpp GSM calls to the VoIP side; fxo_states.cpp binds them.
#pragma once

#include "channel/fxo.h"

// Handler signature of the state tables.
#define FXO_HANDLER(name) int name(void *object, [[maybe_unused]] const char *event, [[maybe_unused]] void *arg)

// Shared steps.
fxo_channel *fxo_of(void *object);
void fxo_load(fxo_channel *ch, const char *name, const ata_state *state, int timeout, int clear,
              const char *timer_event = nullptr);
void fxo_stop_packet_tone(fxo_channel *ch);
void fxo_stop_line_tone(fxo_channel *ch);
void fxo_stop_playback(fxo_channel *ch);
// Appends one key to the input (at most FXO_INPUT_MAX characters held).
void fxo_append_key(fxo_channel *ch, const char *key);
// 1 when this channel carries the GSM module's calls.
bool fxo_owns_gsm(const fxo_channel *ch);
// The GSM side of the call: dial a number, answer the ringing incoming
// call (only that: an outgoing call is never answered), end the call.
void fxo_gsm_dial(fxo_channel *ch, const char *number);
void fxo_gsm_answer(fxo_channel *ch);
void fxo_gsm_end(fxo_channel *ch, const char *event); // "GSMOutCall" or "GSMReject"
void fxo_load_idle(fxo_channel *ch);
void fxo_clear_passwd_flags(fxo_channel *ch);
// Starts two-stage dialling of a GSM caller: line taken, GSM call answered,
// FXO DIAL STATE.
void fxo_start_user_dialing(fxo_channel *ch, int timeout);

// Handlers (names as in the state tables).
FXO_HANDLER(on_ring);
FXO_HANDLER(on_gateway_forward);
FXO_HANDLER(on_gsm_free);
FXO_HANDLER(refuse_call);
FXO_HANDLER(refuse_gsm_in_use); // the module is in use: refused, "GSM 0" first
FXO_HANDLER(refuse_gsm_silent); // the module did not answer: silent, refused
FXO_HANDLER(voip_auth_prompt);
FXO_HANDLER(voip_auth_key);
FXO_HANDLER(voip_auth_check);
FXO_HANDLER(voip_auth_timeout);
FXO_HANDLER(repeat_dial_tone);
FXO_HANDLER(user_dialing_key);
FXO_HANDLER(user_dialing_send);
FXO_HANDLER(on_gsm_connected);
FXO_HANDLER(on_connected);
FXO_HANDLER(relay_key);
FXO_HANDLER(stop_tone);
FXO_HANDLER(ringback_tone);
FXO_HANDLER(dial_tone);
FXO_HANDLER(play_music);

FXO_HANDLER(on_gsm_incoming);
FXO_HANDLER(ignore_incoming);
FXO_HANDLER(rearm_answer_wait);
FXO_HANDLER(pstn_auth_wait_prompt);
FXO_HANDLER(pstn_auth_prompt);
FXO_HANDLER(pstn_auth_key);
FXO_HANDLER(pstn_auth_check);
FXO_HANDLER(pstn_auth_timeout);
FXO_HANDLER(dial_key);
FXO_HANDLER(dial_star);
FXO_HANDLER(dial_pound);
FXO_HANDLER(dial_timeout);
FXO_HANDLER(end_call);
FXO_HANDLER(end_call_waiting);
FXO_HANDLER(on_hook_down_timer);
FXO_HANDLER(release_call);
