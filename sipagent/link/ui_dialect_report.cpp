// The state-report dialect: after every accepted step the controller gets
// one "STATE CCP/1.0" report naming the new state, with what the step's
// handler wrote into the line's state_text ("number: ...", "reason: ...",
// "pending: ..."); call records and register states are "INFO CCP/1.0"
// messages. Operation mode 5 sends some whole messages of its own.
#include "link/ui_dialect.h"

#include "line/call.h"
#include "line/line.h"
#include "line/line_engine.h"
#include "line/line_search.h"
#include "link/ui.h"
#include "link/ui_build.h"
#include "link/ui_text.h"

#include <string>

namespace {

constexpr char OPENING[] = "STATE CCP/1.0\nphone-state: START-IN-PROGRESS\n";

// ---- pieces

void record(line *l, const ui_record &r)
{
    const bool in = r.direction && r.direction[0] == 'I';
    char msg[UI_CCP_MAX];
    std::string user = line_get_user_name(l);
    build_cdr(msg, sizeof msg, in ? "IN" : "OUT", user.c_str(), line_get_display_name(l), r.start,
              r.duration);
    line_ui_cmd(l, msg);
}

void record_unanswered(line *l, const char *direction) { record(l, {direction, 0, 0}); }

void pending(line *l, call *c)
{
    line_state_text_printf(l, "pending: %s\n", c ? call_get_user_name(c) : "");
}

void after_step(line *l)
{
    char msg[UI_CCP_MAX];
    l->state_text[LINE_STATE_TEXT_LEN - 1] = '\0';
    build_state_message(msg, sizeof msg, line_state_report_name(l->line_state), l->state_text);
    line_state_text_clear(l);
    line_ui_cmd(l, msg);
}

bool login_report(const char *, std::string *out)
{
    char buf[UI_CCP_MAX];
    if (build_register_state(buf, sizeof buf, "LOGIN") <= 0)
        return false;
    *out = buf;
    return true;
}

void waiting_call_cancelled(line *l, const char *user, const char *name, const alias *)
{
    char msg[UI_CCP_MAX];
    build_cdr(msg, sizeof msg, "IN", user, name, 0, 0);
    line_ui_cmd(l, msg);
}

// "number", "name" and "duration" of the current call into state_text,
// the line ended or not (every %s argument is cleaned of line breaks, so
// the format carries the newline).
void note_call(line *l, long duration, bool newline)
{
    std::string user = line_get_user_name(l);
    std::string name = line_get_display_name(l);
    if (newline)
        line_state_text_printf(l, "number: %s\nname: %s\nduration: %ld\n", user.c_str(),
                               name.c_str(), duration);
    else
        line_state_text_printf(l, "number: %s\nname: %s\nduration: %ld", user.c_str(),
                               name.c_str(), duration);
}

void note_reason(line *l, const char *reason) { line_state_text_printf(l, "reason: %s\n", reason); }

void not_login(line *l) { line_state_text_printf(l, "reason: NOT LOGIN\n"); }

void record_and_pending(line *l, const ui_record &r)
{
    record(l, r);
    line_show_pending_call(l);
}

void blind_transfer(line *l)
{
    line_state_text_printf(l, "message: HANGUP FOR BLIND TRANSFER\n");
}

// ---- the situations

void held_call_calls_back(line *l)
{
    std::string user = line_get_user_name(l);
    line_state_text_printf(l, "number: %s\nname: %s\n", user.c_str(), line_get_display_name(l));
}

void caller_shown(line *l, const char *caller, const char *name)
{
    line_state_text_printf(l, "nunmber: %s\nname: %s\n", caller, name);
}

void incoming_answered(line *l)
{
    note_call(l, 0, true);
    line_show_pending_call(l);
}

void ringing_gone(line *l) { record_and_pending(l, {"I", 0, 0}); }

void calling(line *l, bool) { line_state_text_printf(l, "number: %s\n", l->dialed.c_str()); }

void busy(line *l, const char *text)
{
    line_state_text_printf(l, "%s\n", text);
    record_unanswered(l, "O");
}

void busy_after_ringing(line *l, const char *text, bool early_media)
{
    if (early_media)
        line_state_text_printf(l, "reason: %s\n", text);
    else
        line_state_text_printf(l, "reason: %s", text);
    record_unanswered(l, "O");
}

void no_answer(line *l, bool)
{
    line_state_text_printf(l, "reason: TIME OUT\n");
    record_unanswered(l, "O");
}

void call_connected(line *l, long duration)
{
    note_call(l, duration, true);
    line_show_pending_call(l);
}

void call_answered(line *l) { call_connected(l, 0); }

void show_pending(line *l) { line_show_pending_call(l); }

void call_refreshed(line *l)
{
    note_call(l, call_seconds(l->current_call), false);
    line_show_pending_call(l);
}

void call_held(line *l) { line_state_text_printf(l, "number: %s", l->dialed.c_str()); }

void far_end_took_back(line *l)
{
    std::string user = line_get_user_name(l);
    std::string name = line_get_display_name(l);
    line_ui_printf(l, "CONNECTED\nreason: retrieve\nnumber: %s\nname: %s\nduration: %lu\n",
                   user.c_str(), name.c_str(),
                   static_cast<unsigned long>(call_seconds(l->current_call)));
}

void far_end_resumed(line *l)
{
    std::string user = line_get_user_name(l);
    std::string name = line_get_display_name(l);
    line_state_text_printf(l, "number: %s\nname: %s\nduration: %lu\n", user.c_str(), name.c_str(),
                           static_cast<unsigned long>(call_seconds(l->current_call)));
}

void resumed_call_answered(line *l)
{
    std::string user = line_get_user_name(l);
    std::string name = line_get_display_name(l);
    line_state_text_printf(l, "number: %s\nname: %s\nduration: %d", user.c_str(), name.c_str(),
                           static_cast<int>(call_seconds(l->current_call)));
    line_show_pending_call(l);
}

void ring_back_answered(line *l) { call_connected(l, call_seconds(l->current_call)); }

void held_call_ended_m5(line *l, call *c)
{
    std::string user = line_get_user_name(l);
    std::string name = line_get_display_name(l);
    line_ui_cmd(l, "CALLEND\n");
    line_ui_printf(l, "CDR\ndirection: %s\nnumber: %s\nname: %s\nstart: %lu\nduration: %lu\n",
                   call_direction(c)[0] == 'I' ? "IN" : "OUT", user.c_str(), name.c_str(),
                   static_cast<unsigned long>(c->start_time),
                   static_cast<unsigned long>(c->end_time - c->start_time));
}

} // namespace

constexpr ui_dialect ui_dialect_report = {
    .name = "state report",
    .opening = std::string_view(OPENING, sizeof OPENING), // with its NUL
    .hold_keys = true,
    .mwi_reports = false,
    .start_in_progress = true,
    .call_record = record,
    .pending_shown = pending,
    .after_step = after_step,
    .login_report = login_report,
    .waiting_call_cancelled = waiting_call_cancelled,
    .registration_lost_dialling = not_login,
    .seized_unregistered = not_login,
    .held_call_calls_back = held_call_calls_back,
    .caller_shown = caller_shown,
    .incoming_answered = incoming_answered,
    .ringing_gone = ringing_gone,
    .calling = calling,
    .busy = busy,
    .busy_after_ringing = busy_after_ringing,
    .no_answer = no_answer,
    .hung_up_dialling = [](line *l) { record_unanswered(l, "O"); },
    .call_answered = call_answered,
    .call_taken_up = call_connected,
    .hung_up = record_and_pending,
    .back_to_idle = show_pending,
    .far_end_hung_up = record,
    .resume_failed = record,
    .call_refreshed = call_refreshed,
    .call_held = call_held,
    .dial_tone_offered = note_reason,
    .dial_tone_holding = [](line *l) { note_reason(l, "hold"); },
    .far_end_took_back = far_end_took_back,
    .far_end_resumed = far_end_resumed,
    .resumed_call_answered = resumed_call_answered,
    .dialling_given_up = show_pending,
    .blind_transfer_offered = blind_transfer,
    .ring_back_answered = ring_back_answered,
    .ring_back_ended = show_pending,
    .calling_m5 = [](line *l) { line_ui_cmd(l, "CONNECTING\nreason: call\n"); },
    .blind_transfer_offered_m5 =
        [](line *l) { line_ui_cmd(l, "TRANSFERING\nmessage: HANGUP FOR BLIND TRANSFER\n"); },
    .dial_tone_offered_m5 = [](line *l) { line_ui_cmd(l, "DIAL\nreason: hold\n"); },
    .call_held_m5 = [](line *l) { line_ui_cmd(l, "IDLE\nreason: hold\n"); },
    .held_call_ended_m5 = held_call_ended_m5,
};
