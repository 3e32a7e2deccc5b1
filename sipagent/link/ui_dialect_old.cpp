// The old dialect: the fewest messages. No opening, no call state, no call
// records, no pending-call display; a call the far end ends or refuses
// gives a reason and the hang-up word "hu". Its controller has no hold,
// flash or transfer keys.
#include "link/ui_dialect.h"

#include "link/ui.h"

namespace {

void fail(line *l) { line_ui_cmd(l, "FAIL"); }

void login(line *l) { line_ui_cmd(l, "LOGIN"); }

void hang_up(line *l) { line_ui_cmd(l, "hu"); }

void call_end(line *l)
{
    line_ui_cmd(l, "REASON CALLEND");
    hang_up(l);
}

void line_busy(line *l)
{
    line_ui_cmd(l, "REASON LINEBUSY");
    hang_up(l);
}

} // namespace

constexpr ui_dialect ui_dialect_old = {
    .name = "old",
    .opening = {},
    .hold_keys = false,
    .mwi_reports = false,
    .start_in_progress = false,
    .registration_lost = fail,
    .registration_lost_dialling = fail,
    .registered = [](line *l, const alias *) { login(l); },
    .registered_while_dialling = login,
    .line_seized = [](line *l) { line_ui_cmd(l, "dl"); },
    .seized_unregistered = hang_up,
    .caller_shown = [](line *l, const char *caller,
                       const char *name) { line_ui_printf(l, "ci(%s,%s)", caller, name); },
    .ringing_gone = hang_up,
    .far_end_ringing = [](line *l) { line_ui_cmd(l, "wt"); },
    .busy = [](line *l, const char *) { line_busy(l); },
    .busy_after_ringing = [](line *l, const char *, bool) { line_busy(l); },
    .no_answer = [](line *l, bool) { call_end(l); },
    .far_end_hung_up = [](line *l, const ui_record &) { call_end(l); },
    .resume_failed = [](line *l, const ui_record &) { call_end(l); },
    .ring_back_ended = hang_up,
    .held_call_ended_m5 = [](line *l, call *) { call_end(l); },
};
