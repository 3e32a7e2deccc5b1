// The default dialect: short words ("ss", "idle", "bz", "dl"...), the
// caller shown as "ci(...)", the call state as "callstate", the display
// texts as "display ...", call records as "CDR ...".
#include "link/ui_dialect.h"

#include "line/call.h"
#include "line/line.h"
#include "line/line_search.h"
#include "link/ui.h"
#include "link/ui_build.h"
#include "link/ui_text.h"
#include "runtime/globals.h"
#include "sip/alias.h"

#include <string>

namespace {

// ---- pieces

void record(line *l, const ui_record &r)
{
    const bool in = r.direction && r.direction[0] == 'I';
    std::string user = line_get_user_name(l);
    std::string name = line_get_display_name(l);
    line_ui_cmd(l, build_cdr_1(l, in ? "I" : "O", user.c_str(), name.c_str(), r.start,
                               r.duration));
}

void record_unanswered(line *l, const char *direction) { record(l, {direction, 0, 0}); }

void pending(line *l, call *c)
{
    if (gi_mul_svr || gi_mul_num) {
        if (!c) {
            line_ui_cmd(l, "LINEX NOPEND");
            return;
        }
        const char *kind = c->hold_state == CALL_WAITING ? "INCOMING" : "PENDING";
        int n = ui_account_number(c);
        if (n < 0)
            line_ui_printf(l, "LINE1 %s P2P", kind);
        else
            line_ui_printf(l, "LINE%d %s %s", n, kind, call_get_user_name(c));
        return;
    }
    if (!c) {
        line_ui_cmd(l, "SCRI");
        line_ui_cmd(l, "LED:OFF");
        return;
    }
    line_ui_printf(l, "SCRI %s pending", call_get_user_name(c));
    line_ui_cmd(l, "LED:ON");
}

bool login_report(const char *text, std::string *out)
{
    *out = text ? text : "";
    return text != nullptr;
}

void waiting_call_cancelled(line *l, const char *user, const char *name, const alias *a)
{
    if (!a)
        return;
    if (gi_mul_svr)
        line_ui_printf(l, "CDR I #%d%s \"%s\" %d %d", a->id - 1, user, name, 0, 0);
    else
        line_ui_printf(l, "CDR I %s \"%s\" %d %d", user, name, 0, 0);
}

// "callstate" of the current call with seconds since its start.
void callstate(line *l)
{
    std::string user = line_get_user_name(l);
    std::string name = line_get_display_name(l);
    line_ui_printf(l, "callstate %s,%s,%ld", user.c_str(), name.c_str(),
                   call_seconds(l->current_call));
}

// "display CONNECTING" and the dialled number (at most 127 characters).
void connecting(line *l)
{
    line_ui_cmd(l, "ss");
    char text[128];
    ui_format(text, sizeof text, "display CONNECTING %s", l->dialed.c_str());
    line_ui_cmd(l, text);
}

void idle_and_pending(line *l)
{
    line_ui_cmd(l, "idle");
    line_show_pending_call(l);
}

void ss_idle_and_pending(line *l)
{
    line_ui_cmd(l, "ss");
    idle_and_pending(l);
}

void caller(line *l, const char *caller, const char *name)
{
    line_ui_printf(l, "ci(%s,%s)", caller, name);
    line_ui_printf(l, "rg%d", l->ring_type);
}

void dial_tone(line *l)
{
    line_ui_cmd(l, "dial");
    line_ui_cmd(l, "dl");
}

void lamp_and_dial_tone(line *l)
{
    line_ui_cmd(l, "LED:ON");
    dial_tone(l);
}

void holding(line *l)
{
    line_ui_cmd(l, "LED:ON");
    line_ui_cmd(l, "display HOLDING");
    line_ui_cmd(l, "ss");
}

void blind_transfer(line *l)
{
    line_ui_cmd(l, "ss");
    line_ui_cmd(l, "display HANGUP FOR BLNDXFR");
}

void call_end(line *l, const ui_record &r)
{
    line_ui_cmd(l, "bz");
    line_ui_cmd(l, "display CALL END");
    record(l, r);
}

void connected(line *l, long duration, bool answered)
{
    std::string user = line_get_user_name(l);
    std::string name = line_get_display_name(l);
    line_ui_cmd(l, "ss");
    line_ui_printf(l, "callstate %s,%s,%ld", user.c_str(), name.c_str(), duration);
    line_show_pending_call(l);
    if (answered)
        line_ui_cmd(l, "CONNECTED");
}

// ---- the situations

void registration_lost(line *l) { line_ui_cmd(l, "RSIP"); }

void registration_lost_dialling(line *l)
{
    line_ui_cmd(l, "RSIP");
    line_ui_cmd(l, "idle");
    line_ui_cmd(l, "bz");
}

void registered(line *l, const alias *a)
{
    if (a)
        line_ui_printf(l, "SVRD%d", a->id);
    else
        line_ui_cmd(l, "SVRD");
}

void registered_while_dialling(line *l)
{
    line_ui_cmd(l, "SVRD");
    dial_tone(l);
}

void seized_unregistered(line *l)
{
    line_ui_cmd(l, "idle");
    line_ui_cmd(l, "bz");
}

void transfer_failed_ring(line *l)
{
    line_ui_cmd(l, "rg1");
    line_ui_cmd(l, "display TRANSFER FAILED");
}

void held_call_calls_back(line *l)
{
    std::string user = line_get_user_name(l);
    line_ui_printf(l, "SCRI PICK UP TO RECONNECT %s", user.c_str());
    line_ui_cmd(l, "lchold");
}

void caller_shown_dialling(line *l, const char *text, const char *name)
{
    line_ui_cmd(l, "idle");
    caller(l, text, name);
}

void incoming_answered(line *l)
{
    std::string user = line_get_user_name(l);
    std::string name = line_get_display_name(l);
    line_ui_cmd(l, "ss");
    line_ui_cmd(l, "CONNECTED");
    line_ui_printf(l, "callstate %s,%s,0", user.c_str(), name.c_str());
    line_show_pending_call(l);
}

void ringing_gone(line *l)
{
    ss_idle_and_pending(l);
    record_unanswered(l, "I");
}

void dial_failed(line *l, bool no_account)
{
    line_ui_cmd(l, "ss");
    line_ui_printf(l, "display %s", no_account ? "NOT REGISTERED" : "LINE ERROR");
    line_ui_cmd(l, "bz");
}

void calling(line *l, bool ring_back_tone)
{
    connecting(l);
    if (ring_back_tone)
        line_ui_cmd(l, "wt");
}

void far_end_ringing(line *l) { line_ui_cmd(l, "wt"); }

void busy(line *l, const char *text)
{
    std::string user = line_get_user_name(l);
    line_ui_printf(l, "display %s", text);
    line_ui_cmd(l, "bz");
    if (!user.empty())
        record_unanswered(l, "O");
}

void busy_after_ringing(line *l, const char *text, bool)
{
    line_ui_cmd(l, "bz");
    line_ui_printf(l, "display %s", text);
    record_unanswered(l, "O");
}

void no_answer(line *l, bool early_media)
{
    if (early_media)
        line_ui_cmd(l, "bz");
    line_ui_cmd(l, "display CALL END");
    if (!early_media)
        line_ui_cmd(l, "bz");
    record_unanswered(l, "O");
}

void hung_up_dialling(line *l)
{
    idle_and_pending(l);
    record_unanswered(l, "O");
}

void call_answered(line *l) { connected(l, 0, true); }

void call_taken_up(line *l, long duration) { connected(l, duration, false); }

void hung_up(line *l, const ui_record &r)
{
    idle_and_pending(l);
    record(l, r);
}

void hung_up_alone(line *l) { line_ui_cmd(l, "idle"); }

void resume_failed(line *l, const ui_record &r)
{
    line_ui_cmd(l, "display CALL END");
    record(l, r);
    line_ui_cmd(l, "bz");
}

void far_end_held(line *l, bool music)
{
    if (music)
        line_ui_cmd(l, "music");
}

void call_refreshed(line *l)
{
    callstate(l);
    line_show_pending_call(l);
}

void far_end_took_back(line *l)
{
    std::string user = line_get_user_name(l);
    std::string name = line_get_display_name(l);
    line_ui_printf(l, "callstate %s,%s,%lu", user.c_str(), name.c_str(),
                   static_cast<unsigned long>(call_seconds(l->current_call)));
}

void far_end_resumed(line *l) { line_ui_cmd(l, "ss"); }

void resumed_call_answered(line *l)
{
    std::string user = line_get_user_name(l);
    std::string name = line_get_display_name(l);
    line_ui_cmd(l, "dial");
    line_ui_cmd(l, "ss");
    line_ui_printf(l, "callstate %s,%s,%d", user.c_str(), name.c_str(),
                   static_cast<int>(call_seconds(l->current_call)));
    line_show_pending_call(l);
}

void ring_back_answered(line *l)
{
    line_ui_cmd(l, "ss");
    line_ui_cmd(l, "dial");
    callstate(l);
    line_show_pending_call(l);
}

void consultation_failed_m5(line *l) { callstate(l); }

void held_call_ended_m5(line *l, call *c) { call_end(l, ui_record_of(c)); }

} // namespace

constexpr ui_dialect ui_dialect_default = {
    .name = "default",
    .opening = "RSIP",
    .hold_keys = true,
    .mwi_reports = true,
    .start_in_progress = false,
    .call_record = record,
    .pending_shown = pending,
    .login_report = login_report,
    .waiting_call_cancelled = waiting_call_cancelled,
    .registration_lost = registration_lost,
    .registration_lost_dialling = registration_lost_dialling,
    .registered = registered,
    .registered_while_dialling = registered_while_dialling,
    .credentials_needed = [](line *l) { line_ui_cmd(l, "AUTH"); },
    .credentials_refused = [](line *l) { line_ui_cmd(l, "REAUTH"); },
    .identity_refused = [](line *l) { line_ui_cmd(l, "ERRID"); },
    .line_seized = dial_tone,
    .seized_unregistered = seized_unregistered,
    .transfer_failed_ring = transfer_failed_ring,
    .held_call_calls_back = held_call_calls_back,
    .caller_shown = caller,
    .caller_shown_dialling = caller_shown_dialling,
    .incoming_answered = incoming_answered,
    .ringing_gone = ringing_gone,
    .dial_failed = dial_failed,
    .calling = calling,
    .far_end_ringing = far_end_ringing,
    .busy = busy,
    .busy_after_ringing = busy_after_ringing,
    .no_answer = no_answer,
    .hung_up_dialling = hung_up_dialling,
    .call_answered = call_answered,
    .call_taken_up = call_taken_up,
    .hung_up = hung_up,
    .hung_up_alone = hung_up_alone,
    .back_to_idle = idle_and_pending,
    .far_end_hung_up = call_end,
    .resume_failed = resume_failed,
    .far_end_held = far_end_held,
    .call_refreshed = call_refreshed,
    .call_held = holding,
    .dial_tone_offered = [](line *l, const char *) { lamp_and_dial_tone(l); },
    .dial_tone_holding = dial_tone,
    .far_end_took_back = far_end_took_back,
    .far_end_resumed = far_end_resumed,
    .resumed_call_answered = resumed_call_answered,
    .dialling_given_up = ss_idle_and_pending,
    .blind_transfer_offered = blind_transfer,
    .ring_back_answered = ring_back_answered,
    .ring_back_ended = ss_idle_and_pending,
    .calling_m5 = connecting,
    .blind_transfer_offered_m5 = blind_transfer,
    .dial_tone_offered_m5 = lamp_and_dial_tone,
    .call_held_m5 = holding,
    .held_call_ended_m5 = held_call_ended_m5,
    .consultation_failed_m5 = consultation_failed_m5,
};
