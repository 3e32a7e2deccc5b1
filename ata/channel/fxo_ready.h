// The GSM side's readiness, told to the agent of a box behind a SIP proxy
// (store key SIP_GW_BEHIND_PROXY=1): "GSM 1" when the GSM side serves calls
// and, with the channel idle, could take a new one now; "GSM 0" when it
// could not (the channel carries no GSM calls, the module is unregistered,
// silent or its port closed, or a GSM call rings in). While the channel has
// a call the agent's line is busy anyway and the readiness is the module's
// service alone, so the end of a call changes nothing. The message goes
// when the readiness changes (looked at every FXO_READY_PERIOD_MS while the
// agent is logged in), again after the agent (re)started ("RSIP"), and just
// before every "hu", so that the agent knows why an offered call is
// refused: "GSM 0" then "hu" is a box that cannot take the call (503 to the
// proxy, which tries the next box), "GSM 1" then "hu" a GSM party that is
// busy (486 to the caller). Without the setting nothing is sent.
#pragma once

struct fxo_channel;

constexpr int FXO_READY_PERIOD_MS = 250;

// 1 when channel could take a new call to the GSM side now (it carries the
// module's calls and the module is ready: gsm_ready_for_call), else 0.
int fxo_gsm_ready(const fxo_channel *channel);
// Tells the agent the readiness when it changed since last told.
void fxo_report_gsm(fxo_channel *channel);
// Tells the agent "GSM 0" now: the module refused the offered call (it is
// in use or did not answer). The next look tells "GSM 1" again when the
// module is ready by then.
void fxo_report_gsm_unready(fxo_channel *channel);
// The agent (re)started: the next look tells the readiness again.
void fxo_report_gsm_forget(fxo_channel *channel);
// Starts the periodic look over every channel (once; ata's start-up).
void fxo_report_gsm_start();
