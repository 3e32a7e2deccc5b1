// Line handlers of hold and retrieve, call waiting, transfer and the local
// three-way conference, and of the states in which the far end holds the
// call, the call has ended, an incoming call rings, a resumed call rings
// back, a transfer is dialled or failed, or the conference runs. Same
// contract as handlers.h.
#pragma once

struct line;
struct contact;

// LS_DIAL (on_dial_lue_hook_flash for LUE_HOOK_FLASH and LUE_RETRIEVE)
int on_dial_lue_hold(line *l);
int on_dial_lue_hook_flash(line *l);
int on_dial_lue_transfer(line *l);

// LS_CONNECTED (on_connected_lue_hook_flash for LUE_HOOK_FLASH and
// LUE_RETRIEVE)
int on_connected_lue_hold(line *l);
int on_connected_lue_hook_flash(line *l);
int on_connected_lue_transfer(line *l);
int on_connected_lue_local_conf(line *l);

// LS_HOLDING
int on_holding_lue_hold(line *l);
int on_holding_lne_held(line *l);
int on_holding_lue_hook_off(line *l);
int on_holding_lue_hook_flash(line *l);
int on_holding_lne_call_end(line *l);
int on_holding_lne_refresh(line *l);
int on_holding_lne_retrieve(line *l);
int on_holding_lue_input(line *l);

// LS_HELD (on_held_lue_hook_off and on_held_lne_call_end also in
// LS_HELD_ON_DIALING and LS_HELD_ON_REMOTE_RINGING)
int on_held_lue_hook_off(line *l);
int on_held_lne_retrieve(line *l);
int on_held_lne_call_end(line *l);
int on_held_lue_hook_flash(line *l);

// LS_CALL_END (on_call_end_lue_retrieve also in LS_REMOTE_BUSY)
int on_call_end_lue_hook_off(line *l);
int on_call_end_lne_disconnect(line *l);
int on_call_end_lne_local_timeout(line *l);
int on_call_end_lue_hook_flash(line *l);
int on_call_end_lue_retrieve(line *l);
int on_call_end_lne_retrieve(line *l);

// LS_RINGING
int on_ringing_lue_hook_on(line *l);
int on_ringing_lne_call_end(line *l);
int on_ringing_lue_hook_off(line *l);
int on_ringing_lue_dnd(line *l);

// LS_RETRIEVING
int on_retrieving_lue_hook_on(line *l);
int on_retrieving_lne_call_end(line *l);
int on_retrieving_lue_hook_off(line *l);
int on_retrieving_noresponse_timeout(line *l);

// LS_CT_DIAL
int on_ct_dial_lue_hook_off(line *l);
int on_ct_dial_lue_input(line *l);
int on_ct_dial_lue_transfer(line *l);

// LS_CT_WAITING
int on_ct_waiting_lue_hook_off(line *l);
int on_ct_waiting_lne_ct_wt_timeout(line *l);

// LS_CT_FAILED
int on_local_ringing_lue_hook_on(line *l);
int on_local_ringing_lne_call_end(line *l);

// LS_LOCAL_CONF
int on_local_conf_lue_hook_off(line *l);
int on_local_conf_lne_call_end(line *l);
int on_local_conf_lne_refresh(line *l);
// The held party refused its re-INVITE into the conference: undone, the
// current call is heard alone again and the other stays held.
int on_local_conf_lne_reinvite_fail(line *l);

// The contact a pending-call selector ("hf1".."hf4", ":retrieve1"..) names
// when gi_pending_lbc is set; null when none.
contact *get_contact_by_id(line *l);
