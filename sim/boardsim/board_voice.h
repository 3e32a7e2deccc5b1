// Voice ports of the board simulator: where the media gateway (the VoIP
// side) and the GSM module simulator (the GSM side) meet a DSP channel.
//
// Each port is a SOCK_SEQPACKET socket under the runtime root. One packet is
// 10 ms of voice: BOARD_VOICE_FRAME bytes of 8 kHz A-law in time order.
// The simulator sends one packet per port every 10 ms on its own clock
// (what that side hears) and takes the packets it receives as that side's
// voice, at most BOARD_VOICE_RING frames ahead; a reader that does not keep
// up loses packets, and both losses are counted ("voice CH").
//
// A packet of BOARD_VOICE_KEY_LEN bytes from the VoIP side is a key the
// media gateway received as a telephone event: { BOARD_VOICE_KEY, code }
// with code 0-9, 10 "*", 11 "#". The DSP reports it as a key of the packet
// side on the channel's control device, as the board does.
#pragma once

#define BOARD_VOIP_PORT "/var/run/boardsim/voip%d"
#define BOARD_GSM_PORT "/var/run/boardsim/gsm%d"

enum { BOARD_VOICE_FRAME = 80, BOARD_VOICE_MS = 10, BOARD_VOICE_RING = 16, BOARD_VOICE_KEY = 0xee,
       BOARD_VOICE_KEY_LEN = 2 };
