// The FXO channel: ata's half of one telephone line. It couples the line's
// DSP channel with the SIP line of the same number in sipagent (reached over
// its link) and with the GSM module.
//
// GSM calls: the box has one GSM module, and its calls are carried by the
// channel that owns it (the first channel made, channel 0). The other
// channels refuse VoIP calls toward the GSM side and never see GSM calls.
#pragma once

#include "channel/audio.h"
#include "core/linesplit.h"
#include "core/state_machine.h"

#include <cstdint>
#include <sys/time.h>

struct ipp_link;
struct ata_led;
struct ctl_pipe;

constexpr int FXO_MAX_CHANNELS = 8;
constexpr int FXO_KIND = 1; // kind of a telephone channel in the channel table
constexpr size_t FXO_INPUT_MAX = 127; // digits collected in one state

// The GSM side of the channel's current call.
enum fxo_gsm_call : int {
    FXO_GSM_NONE = 0,
    FXO_GSM_RINGING = 1, // an incoming GSM call, not answered yet
    FXO_GSM_ANSWERED = 2, // an incoming GSM call we answered
    FXO_GSM_DIALLED = 3, // a GSM call we dialled
};

struct fxo_channel {
    ata_state_machine sm; // first: the channel is its own state machine
    ipp_link *link;
    ata_led *lamp;
    audio_record audio;
    int number;
    int login;
    char best_prefix[128];
    char matched_rule[128];
    char replacement[128];
    char forward_number[128];
    unsigned int exact_match;
    int voip_passwd_active;
    int sip_keys_seen;
    int dial_tone_count;
    uint8_t vacant_number;
    void *group_client;
    uint8_t lamp_output;
    unsigned int hook_state; // 0 free, 1 in use, 2 in use toward the fixed VoIP destination
    int fixed_destination;
    uint8_t last_key;
    uint16_t last_key_stamp;
    struct timeval last_key_time;
    char *caller_number;
    char *pdial_number;
    ctl_pipe *pipe; // "/tmp/ipin%d", or null
    int dsp_read_errors;
    fxo_gsm_call gsm_call;
    int gsm_told; // last "GSM 0|1" sent to the agent: 0, 1; -1 none since the agent (re)started
};

// The channel states.
extern const ata_state fxo_idle_state;
extern const ata_state fxo_waiting_answer_state;
extern const ata_state fxo_prepare_outgoing_state;
extern const ata_state fxo_voip_auth_state;
extern const ata_state fxo_user_dialing_state;          // SIP call not answered yet
extern const ata_state fxo_user_dialing_answered_state; // SIP call answered
extern const ata_state fxo_calling_state;
extern const ata_state fxo_dial_state;
extern const ata_state fxo_dial_after_forward_state;
extern const ata_state fxo_pstn_auth_state;
extern const ata_state fxo_star_cmd_state;

// Creates channel number (0 to 7) with its DSP control device, link, lamp
// and pipe, registered in the channel table; null when it cannot be made
// (then nothing of it stays registered).
fxo_channel *fxo_create(int number);

// Seizes the line (sends "hd" when send is non-zero) / releases it ("hu").
void fxo_hook_up(fxo_channel *channel, int send);
void fxo_hook_down(fxo_channel *channel);
// Sends "hu" to the agent, the GSM side's readiness first (fxo_ready.h).
void fxo_send_hu(fxo_channel *channel);
// Sends "RPID <caller>" when a caller number is held (not for H323).
void send_call_party_id(fxo_channel *channel);
// Calls the fixed VoIP destination of an incoming GSM call; 1 when there is
// one ("L%d_FW_NUM_TO_VOIP"), else 0.
int fxo_mode_predefined_dial(fxo_channel *channel);
// Sends dialled digits to the agent after the VoIP plan: the bytes sent, 0
// for a star command, -1 when nothing was sent (no digits, an erased number
// or a failed send).
int fxo_dial_out(fxo_channel *channel, char *digits);
// Star commands: 2 when digits were one ("*00", "*01", "*02"), else 0.
int handle_star_cmd(fxo_channel *channel, const char *digits);
// Speaks the address named by key (LAN: "@ppp0_ip" or the LAN device's).
int get_ip_addr(fxo_channel *channel, const char *key, const char *language);

// Settings.
int have_183();
// 1 when DTMF travels in band ("INBAND_DTMF" for SIP, "H323_INBAND_DTMF"
// otherwise, "1").
int inband_dtmf();
// The configured passwords (at most 31 characters) into buffer (32 bytes);
// null when none is set.
const char *voip_auth_passwd(char *buffer);
const char *pstn_auth_passwd(char *buffer);
int disable_out();
int disable_in();
// 1 when "ENDPOINT_TYPE" is "SIP".
int endpoint_is_sip();
// Equal texts, compared in a time that does not depend on where they differ.
bool fxo_secret_equal(const char *a, const char *b);

// Keys detected by the DSP: code 0 to 9, 10 "*", 11 "#", with the DSP stamp.
void fxo_channel_processKey(fxo_channel *channel, int key, unsigned int stamp);
// The repeat filter: 1 when the key is to be dropped.
int timestamp_cmp(fxo_channel *channel, int key, unsigned int stamp);

// 1 when the channel has no call in any stage (free and in its idle state).
int fxo_is_idle(const fxo_channel *channel);
