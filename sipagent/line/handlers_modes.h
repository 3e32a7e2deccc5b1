// Line handlers of the operation modes 1 to 5 (their table sets are in
// line_modes.cpp). Same contract as handlers.h.
#pragma once

struct line;

// The key transfer of modes 2, 3 and 4: the held head of the pending list
// is referred to the current call's far end with Replaces of that call; a
// transfer session then holds both calls and the line goes idle.
int line_key_transfer(line *l);

// Mode 1: immediate blind transfer.
int on_mode1_ct_dial_lue_input(line *l);

// Mode 2: blind transfer by hang-up, conference by REFER.
int on_mode2_dial_lue_input(line *l);
int on_mode2_dialing_lue_hook_off(line *l);
int on_mode2_connected_lue_transfer(line *l);
int on_mode2_connected_lue_conf(line *l);
int on_mode2_conf_waiting_lne_success(line *l);
int on_mode2_conf_waiting_lne_fail(line *l);

// Mode 3: attended transfer by the transfer key.
int on_mode3_connected_lue_transfer(line *l);
int on_mode3_connected_lue_transfer_ex(line *l);

// Mode 4: the flash signalled to the server.
int mode4_on_idle_in_held_lne_call_in(line *l);
int on_mode4_connected_lue_hook_flash(line *l);
int mode4_on_connected_lne_retrieve(line *l);
int on_mode4_refer_lue_input(line *l);

// Mode 5: one held call, no call waiting, consultation before transfer.
// lne_invite_fail: the far end refused our hold re-INVITE (488): the held
// call comes back; without one the line is put in fallback.
int lne_invite_fail(line *l, int fallback);
int mode5_on_dial_lue_input(line *l);
int mode5_on_dial_lne_invite_fail(line *l);
int mode5_on_dialing_lue_blind_transfer(line *l);
int mode5_on_remote_ringing_lue_blind_transfer(line *l);
int mode5_on_remote_in_prog_lue_blind_transfer(line *l);
int mode5_on_ct_dial_lue_input(line *l);
int mode5_on_ct_waiting_lue_hook_off(line *l);
int mode5_on_holding_lne_retrieve(line *l);
int mode5_on_holding_lne_invite_fail(line *l);
int mode5_on_holding_lne_remote_busy(line *l);
int mode5_on_holding_lne_refresh(line *l);
int mode5_on_connected_lue_hook_flash(line *l);
int mode5_on_connected_lue_hold(line *l);
int mode5_on_connected_lne_remote_busy(line *l);
