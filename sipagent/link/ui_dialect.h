// The three dialects the agent speaks toward a line controller: the default
// one, the old one and the state-report one. A dialect is a table of what
// the controller is told in each situation a line handler meets; the
// handlers name the situation and never ask which dialect is in force.
//
// Every entry sends through the link (ui.h); an entry a dialect leaves out
// sends nothing. The state-report dialect mostly writes into the line's
// state_text, which travels with the STATE report of the next accepted
// step (after_step). Entries that show the call state end with the
// pending-call display where the dialect shows it there.
#pragma once

#include <string>
#include <string_view>

struct line;
struct call;
struct alias;

// A call record as the controller gets it: direction "I" (the call's
// dialog was made as callee) or "O", start time, seconds.
struct ui_record {
    const char *direction;
    long start;
    long duration;
};

// The record of call c, ended at its end_time; a call that never started
// has no duration.
ui_record ui_record_of(const call *c);

// What an entry a dialect leaves out does: nothing.
template <typename... A> void ui_say_nothing(line *, A...) {}
inline bool ui_no_login_report(const char *, std::string *) { return false; }

struct ui_dialect {
    template <typename... A> using say = void (*)(line *, A...);

    const char *name;
    // Sent at once when the link opens (its bytes as they stand); empty:
    // nothing.
    std::string_view opening;
    // The hold, flash and transfer keys take up, hold and transfer calls
    // (the old controller has no such keys: they are refused).
    bool hold_keys;
    // Message-waiting summaries are reported to the controller.
    bool mwi_reports;
    // In operation mode 2 the lines start in START-IN-PROGRESS and a lost
    // registration is REGISTRY-FAIL rather than a disconnect.
    bool start_in_progress;

    // ---- pieces the others are made of
    // The call record of the line's current call.
    say<const ui_record &> call_record = ui_say_nothing;
    // The pending-call display for the first pending call (null: none).
    say<call *> pending_shown = ui_say_nothing;
    // After every accepted step of the line machine.
    say<> after_step = ui_say_nothing;
    // The report of a successful registration or unregistration whose
    // default text is text, into *out; false: nothing to report.
    bool (*login_report)(const char *text, std::string *out) = ui_no_login_report;
    // A waiting call whose caller gave up (user, display name); account:
    // the account the Request-URI names, or null.
    say<const char *, const char *, const alias *> waiting_call_cancelled = ui_say_nothing;

    // ---- registration and the idle line
    say<> registration_lost = ui_say_nothing;           // no account registered any more
    say<> registration_lost_dialling = ui_say_nothing;  // ... while the user dials
    say<const alias *> registered = ui_say_nothing;     // first registered account of the group, or null
    say<> registered_while_dialling = ui_say_nothing;
    say<> credentials_needed = ui_say_nothing;  // challenged, no password
    say<> credentials_refused = ui_say_nothing; // refused after authenticating
    say<> identity_refused = ui_say_nothing;    // refused without authenticating
    say<> line_seized = ui_say_nothing;         // hook on: dial tone
    say<> seized_unregistered = ui_say_nothing; // hook on without a registered account
    say<> transfer_failed_ring = ui_say_nothing;  // the line rings: a transfer failed
    say<> held_call_calls_back = ui_say_nothing;  // a held call resumed by its far end, line idle

    // ---- incoming call
    // The caller text and display name of an incoming call (idle line).
    say<const char *, const char *> caller_shown = ui_say_nothing;
    // The same while the user dials another number.
    say<const char *, const char *> caller_shown_dialling = ui_say_nothing;
    say<> incoming_answered = ui_say_nothing;
    say<> ringing_gone = ui_say_nothing; // refused, given up or ended before the answer

    // ---- outgoing call
    say<bool> dial_failed = ui_say_nothing; // true: no registered account
    // The dialled number is called; ring_back_tone: the box plays it.
    say<bool> calling = ui_say_nothing;
    say<> far_end_ringing = ui_say_nothing;
    // Busy (text: why) before any ringing; after ringing or early media.
    say<const char *> busy = ui_say_nothing;
    say<const char *, bool> busy_after_ringing = ui_say_nothing; // bool: after early media
    say<bool> no_answer = ui_say_nothing;                        // bool: after early media
    say<> hung_up_dialling = ui_say_nothing;                     // before any ringing
    say<> call_answered = ui_say_nothing;
    // A pending call answered or resumed (seconds since it started).
    say<long> call_taken_up = ui_say_nothing;

    // ---- connected call
    // The user hung up (the record of the call that ends).
    say<const ui_record &> hung_up = ui_say_nothing;
    // The user hung up with no call left to record.
    say<> hung_up_alone = ui_say_nothing;
    // Back to idle, pending calls shown.
    say<> back_to_idle = ui_say_nothing;
    say<const ui_record &> far_end_hung_up = ui_say_nothing;
    say<const ui_record &> resume_failed = ui_say_nothing;
    say<bool> far_end_held = ui_say_nothing; // bool: music on hold
    say<> call_refreshed = ui_say_nothing;

    // ---- hold and retrieve
    say<> call_held = ui_say_nothing;
    say<const char *> dial_tone_offered = ui_say_nothing; // why: "hold", "transfer"
    say<> dial_tone_holding = ui_say_nothing;             // flash again while holding
    say<> far_end_took_back = ui_say_nothing;             // far end resumed the held call
    say<> far_end_resumed = ui_say_nothing;               // far end resumed the call it held
    say<> resumed_call_answered = ui_say_nothing;         // the ring of a resumed call answered
    say<> dialling_given_up = ui_say_nothing;

    // ---- transfer
    say<> blind_transfer_offered = ui_say_nothing; // hang up now for a blind transfer
    say<> ring_back_answered = ui_say_nothing;     // the ring-back of a failed transfer answered
    say<> ring_back_ended = ui_say_nothing;        // ... its call ended meanwhile

    // ---- operation mode 5
    say<> calling_m5 = ui_say_nothing;
    say<> blind_transfer_offered_m5 = ui_say_nothing;
    say<> dial_tone_offered_m5 = ui_say_nothing;
    say<> call_held_m5 = ui_say_nothing;
    // The held call c (the line's current call meanwhile) was ended by its
    // far end at c->end_time.
    say<call *> held_call_ended_m5 = ui_say_nothing;
    say<> consultation_failed_m5 = ui_say_nothing; // back to the held call
};

extern const ui_dialect ui_dialect_default;
extern const ui_dialect ui_dialect_old;
extern const ui_dialect ui_dialect_report;

// The dialect in force: the one gi_old_ui names (0 default, 1 old, 2 state
// report; set once from the command line), unless a test chose another.
const ui_dialect &ui_dialect_get();
// Tests: speak d from now on (null: the one gi_old_ui names).
void ui_dialect_use(const ui_dialect *d);
