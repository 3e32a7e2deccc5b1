// What each controller dialect sends in each situation, on a line with a
// connected call (Ann, 300, 42 s old) and one held call (400): the
// datagrams as the controller gets them and what is left in state_text.
#include "line/call.h"
#include "line/line_states.h"
#include "link/ui_dialect.h"
#include "link/ui_text.h"
#include "line_world.h"
#include "sip/alias.h"

#include <gtest/gtest.h>

#include <ctime>
#include <functional>
#include <string>
#include <vector>

namespace {

using line_test::LineWorld;
using strings = std::vector<std::string>;

// What one dialect is expected to produce in one situation. An empty {} in the table means no
// datagram and an empty state_text, and both are compared like any other value.
struct said {
    // Datagrams in the order they were sent. The order is part of the expectation, so {"idle",
    // "bz"} does not match {"bz", "idle"}.
    strings sent;
    std::string text; // state_text afterwards
};

// One row of the table: the call to make and what each of the three dialects must answer. Rows are
// filled by position, so a member added or moved here shifts every row.
struct situation {
    const char *what;
    // Receives the dialect under test and a line that is already set up, so a row holds just the
    // call itself and any preparation special to it.
    std::function<void(const ui_dialect &, line *)> say;
    // The order has to agree with the dialects[] and want[] arrays in the test loop, which pair
    // the expectations with the dialects by index.
    said dflt, old, report;
};

// The state-report call record.
std::string info_cdr(const char *dir, const char *number, const char *name, int start, int dur)
{
    // The trailing empty line is part of the datagram and is compared too. With ("IN", "300",
    // "Ann", 10, 20) the text ends in "start: 10", "duration: 20" and that empty line.
    return std::string("INFO CCP/1.0\ninfo-type: CDR\ndirection: ") + dir + "\nnumber: " + number +
           "\nname: " + name + "\nstart: " + std::to_string(start) +
           "\nduration: " + std::to_string(dur) + "\n\n";
}

// Matches ann_record below: direction "I" becomes IN, with start 10 and duration 20.
const std::string ann_cdr_i = info_cdr("IN", "300", "Ann", 10, 20);
const std::string ann_cdr_o = info_cdr("OUT", "300", "Ann", 10, 20);
// A call that was never answered is reported with start 0 and duration 0, the counterpart of "CDR
// I 300 "Ann" 0 0" in the default dialect.
const std::string ann_unanswered_i = info_cdr("IN", "300", "Ann", 0, 0);
const std::string ann_unanswered_o = info_cdr("OUT", "300", "Ann", 0, 0);
// What the default dialect sends for the held call from 400. It is spliced into the rows whose
// situation also refreshes the pending display, at the place where it is expected.
const strings pend = {"SCRI 400 pending", "LED:ON"};
// The state-report counterpart of pend: it is left in state_text and not sent as a datagram of its
// own.
const std::string pend_text = "pending: 400\n";

// Joins two datagram lists so that rows can put pend in the middle of a sequence. The rows write
// strings{...} in front of the plus because a bare braced list cannot be an operand.
strings operator+(strings a, const strings &b)
{
    // The left list was taken by value, so appending here leaves the shared constant pend
    // unchanged when it is used on that side.
    a.insert(a.end(), b.begin(), b.end());
    return a;
}

// Direction, start and duration, handed to the calls that report a finished call. The default
// dialect prints them in the same order: "CDR I 300 "Ann" 10 20".
const ui_record ann_record{"I", 10, 20};

// Adds an account to the line world and makes sure that the dialect chosen by a test does not
// outlive it.
class Dialect : public LineWorld {
protected:
    // Belongs to the fixture because table rows capture this to pass its address, so it has to
    // exist for as long as the rows are run.
    alias acc{};
    void SetUp() override
    {
        // The base comes first, since alias_init() below is given the header of the group g that
        // the base class provides.
        LineWorld::SetUp();
        alias_init(&acc, &g.hdr);
        // The id shows up in what is sent: the default dialect answers "registered" with SVRD3 for
        // this account, and with plain SVRD when no account is found.
        acc.id = 3;
    }
    void TearDown() override
    {
        // Takes back the choice made in the loop. It is process-wide, so otherwise the last
        // dialect tried would also apply to later tests.
        ui_dialect_use(nullptr);
        // Undone in the reverse order of SetUp(): the account was initialised with the group's
        // header, so it goes before the base class tears its world down.
        alias_destroy(&acc);
        LineWorld::TearDown();
    }
};

// Runs each row against all three dialects, and every run gets a line of its own so that no text
// or datagram carries over from the one before.
TEST_F(Dialect, WhatEachDialectSaysInEachSituation)
{
    // Columns are the name, the call, then the default, old and state-report expectations. In
    // "call record", for example, the default dialect sends a CDR line, the old one is silent and
    // the state-report one sends the INFO record.
    const situation table[] = {
        // ---- pieces
        {"call record", [](auto &d, line *l) { d.call_record(l, ann_record); },
         {{"CDR I 300 \"Ann\" 10 20"}, ""}, {}, {{ann_cdr_i}, ""}},
        {"pending display", [](auto &d, line *l) { d.pending_shown(l, nullptr); },
         {{"SCRI", "LED:OFF"}, ""}, {}, {{}, "pending: \n"}},
        {"after a step",
         [](auto &d, line *l) {
             // Text has to be waiting for this row to show the difference: the default and old
             // dialects leave "number: 1" in state_text, while the state-report dialect sends it
             // inside a STATE datagram and empties the buffer. CONNECTED in that datagram comes
             // from the line_state set in the loop.
             line_state_text_printf(l, "number: 1\n");
             d.after_step(l);
         },
         {{}, "number: 1\n"}, {{}, "number: 1\n"},
         {{"STATE CCP/1.0\nphone-state: CONNECTED\nnumber: 1\n\n\n"}, ""}},
        {"login report",
         [](auto &d, line *l) {
             // login_report() is given no line, just a string to fill, so the row sends the result
             // itself, and does so only when the function returns true.
             std::string out;
             if (d.login_report("SVRD1", &out))
                 line_ui_cmd(l, out.c_str());
         },
         {{"SVRD1"}, ""}, {}, {{"INFO CCP/1.0\ninfo-type: REGISTER\nstate: LOGIN\n\n"}, ""}},
        {"waiting call cancelled",
         [this](auto &d, line *l) { d.waiting_call_cancelled(l, "555", "Bob", &acc); },
         {{"CDR I 555 \"Bob\" 0 0"}, ""}, {}, {{info_cdr("IN", "555", "Bob", 0, 0)}, ""}},
        // ---- registration, idle line
        {"registration lost", [](auto &d, line *l) { d.registration_lost(l); }, {{"RSIP"}, ""},
         {{"FAIL"}, ""}, {}},
        {"registration lost dialling", [](auto &d, line *l) { d.registration_lost_dialling(l); },
         {{"RSIP", "idle", "bz"}, ""}, {{"FAIL"}, ""}, {{}, "reason: NOT LOGIN\n"}},
        {"registered", [this](auto &d, line *l) { d.registered(l, &acc); }, {{"SVRD3"}, ""},
         {{"LOGIN"}, ""}, {}},
        {"registered, none found", [](auto &d, line *l) { d.registered(l, nullptr); },
         {{"SVRD"}, ""}, {{"LOGIN"}, ""}, {}},
        {"registered while dialling", [](auto &d, line *l) { d.registered_while_dialling(l); },
         {{"SVRD", "dial", "dl"}, ""}, {{"LOGIN"}, ""}, {}},
        {"credentials needed", [](auto &d, line *l) { d.credentials_needed(l); }, {{"AUTH"}, ""},
         {}, {}},
        {"credentials refused", [](auto &d, line *l) { d.credentials_refused(l); },
         {{"REAUTH"}, ""}, {}, {}},
        {"identity refused", [](auto &d, line *l) { d.identity_refused(l); }, {{"ERRID"}, ""},
         {}, {}},
        {"line seized", [](auto &d, line *l) { d.line_seized(l); }, {{"dial", "dl"}, ""},
         {{"dl"}, ""}, {}},
        {"seized unregistered", [](auto &d, line *l) { d.seized_unregistered(l); },
         {{"idle", "bz"}, ""}, {{"hu"}, ""}, {{}, "reason: NOT LOGIN\n"}},
        {"transfer failed ring", [](auto &d, line *l) { d.transfer_failed_ring(l); },
         {{"rg1", "display TRANSFER FAILED"}, ""}, {}, {}},
        {"held call calls back", [](auto &d, line *l) { d.held_call_calls_back(l); },
         {{"SCRI PICK UP TO RECONNECT 300", "lchold"}, ""}, {},
         {{}, "number: 300\nname: Ann\n"}},
        // ---- incoming call
        {"caller shown", [](auto &d, line *l) { d.caller_shown(l, "#2300", "Ann"); },
         {{"ci(#2300,Ann)", "rg4"}, ""}, {{"ci(#2300,Ann)"}, ""},
         {{}, "nunmber: #2300\nname: Ann\n"}},
        {"caller shown dialling", [](auto &d, line *l) { d.caller_shown_dialling(l, "300", "Ann"); },
         {{"idle", "ci(300,Ann)", "rg4"}, ""}, {}, {}},
        {"incoming answered", [](auto &d, line *l) { d.incoming_answered(l); },
         {strings{"ss", "CONNECTED", "callstate 300,Ann,0"} + pend, ""}, {},
         {{}, "number: 300\nname: Ann\nduration: 0\n" + pend_text}},
        {"ringing gone", [](auto &d, line *l) { d.ringing_gone(l); },
         {strings{"ss", "idle"} + pend + strings{"CDR I 300 \"Ann\" 0 0"}, ""}, {{"hu"}, ""},
         {{ann_unanswered_i}, pend_text}},
        // ---- outgoing call
        {"dial failed, no account", [](auto &d, line *l) { d.dial_failed(l, true); },
         {{"ss", "display NOT REGISTERED", "bz"}, ""}, {}, {}},
        {"dial failed", [](auto &d, line *l) { d.dial_failed(l, false); },
         {{"ss", "display LINE ERROR", "bz"}, ""}, {}, {}},
        {"calling", [](auto &d, line *l) { d.calling(l, false); },
         {{"ss", "display CONNECTING 201"}, ""}, {}, {{}, "number: 201\n"}},
        {"calling, ring-back tone", [](auto &d, line *l) { d.calling(l, true); },
         {{"ss", "display CONNECTING 201", "wt"}, ""}, {}, {{}, "number: 201\n"}},
        {"far end ringing", [](auto &d, line *l) { d.far_end_ringing(l); }, {{"wt"}, ""},
         {{"wt"}, ""}, {}},
        {"busy", [](auto &d, line *l) { d.busy(l, "LINE BUSY"); },
         {{"display LINE BUSY", "bz", "CDR O 300 \"Ann\" 0 0"}, ""},
         {{"REASON LINEBUSY", "hu"}, ""}, {{ann_unanswered_o}, "LINE BUSY\n"}},
        {"busy after ringing", [](auto &d, line *l) { d.busy_after_ringing(l, "NO ANSWER", false); },
         {{"bz", "display NO ANSWER", "CDR O 300 \"Ann\" 0 0"}, ""},
         {{"REASON LINEBUSY", "hu"}, ""}, {{ann_unanswered_o}, "reason: NO ANSWER"}},
        {"busy after early media",
         [](auto &d, line *l) { d.busy_after_ringing(l, "NO ANSWER", true); },
         {{"bz", "display NO ANSWER", "CDR O 300 \"Ann\" 0 0"}, ""},
         {{"REASON LINEBUSY", "hu"}, ""}, {{ann_unanswered_o}, "reason: NO ANSWER\n"}},
        {"no answer", [](auto &d, line *l) { d.no_answer(l, false); },
         {{"display CALL END", "bz", "CDR O 300 \"Ann\" 0 0"}, ""},
         {{"REASON CALLEND", "hu"}, ""}, {{ann_unanswered_o}, "reason: TIME OUT\n"}},
        {"no answer after early media", [](auto &d, line *l) { d.no_answer(l, true); },
         {{"bz", "display CALL END", "CDR O 300 \"Ann\" 0 0"}, ""},
         {{"REASON CALLEND", "hu"}, ""}, {{ann_unanswered_o}, "reason: TIME OUT\n"}},
        {"hung up dialling", [](auto &d, line *l) { d.hung_up_dialling(l); },
         {strings{"idle"} + pend + strings{"CDR O 300 \"Ann\" 0 0"}, ""}, {},
         {{ann_unanswered_o}, ""}},
        {"call answered", [](auto &d, line *l) { d.call_answered(l); },
         {strings{"ss", "callstate 300,Ann,0"} + pend + strings{"CONNECTED"}, ""}, {},
         {{}, "number: 300\nname: Ann\nduration: 0\n" + pend_text}},
        {"call taken up", [](auto &d, line *l) { d.call_taken_up(l, 7); },
         {strings{"ss", "callstate 300,Ann,7"} + pend, ""}, {},
         {{}, "number: 300\nname: Ann\nduration: 7\n" + pend_text}},
        // ---- connected call
        {"hung up", [](auto &d, line *l) { d.hung_up(l, ann_record); },
         {strings{"idle"} + pend + strings{"CDR I 300 \"Ann\" 10 20"}, ""}, {},
         {{ann_cdr_i}, pend_text}},
        {"hung up alone", [](auto &d, line *l) { d.hung_up_alone(l); }, {{"idle"}, ""}, {}, {}},
        {"back to idle", [](auto &d, line *l) { d.back_to_idle(l); },
         {strings{"idle"} + pend, ""}, {}, {{}, pend_text}},
        {"far end hung up", [](auto &d, line *l) { d.far_end_hung_up(l, {"O", 10, 20}); },
         {{"bz", "display CALL END", "CDR O 300 \"Ann\" 10 20"}, ""},
         {{"REASON CALLEND", "hu"}, ""}, {{ann_cdr_o}, ""}},
        {"resume failed", [](auto &d, line *l) { d.resume_failed(l, ann_record); },
         {{"display CALL END", "CDR I 300 \"Ann\" 10 20", "bz"}, ""},
         {{"REASON CALLEND", "hu"}, ""}, {{ann_cdr_i}, ""}},
        {"far end held, music", [](auto &d, line *l) { d.far_end_held(l, true); },
         {{"music"}, ""}, {}, {}},
        {"far end held", [](auto &d, line *l) { d.far_end_held(l, false); }, {}, {}, {}},
        {"call refreshed", [](auto &d, line *l) { d.call_refreshed(l); },
         {strings{"callstate 300,Ann,42"} + pend, ""}, {},
         {{}, "number: 300\nname: Ann\nduration: 42" + pend_text}},
        // ---- hold and retrieve
        {"call held", [](auto &d, line *l) { d.call_held(l); },
         {{"LED:ON", "display HOLDING", "ss"}, ""}, {}, {{}, "number: 201"}},
        {"dial tone offered", [](auto &d, line *l) { d.dial_tone_offered(l, "transfer"); },
         {{"LED:ON", "dial", "dl"}, ""}, {}, {{}, "reason: transfer\n"}},
        {"dial tone holding", [](auto &d, line *l) { d.dial_tone_holding(l); },
         {{"dial", "dl"}, ""}, {}, {{}, "reason: hold\n"}},
        {"far end took back", [](auto &d, line *l) { d.far_end_took_back(l); },
         {{"callstate 300,Ann,42"}, ""}, {},
         {{"CONNECTED\nreason: retrieve\nnumber: 300\nname: Ann\nduration: 42\n"}, ""}},
        {"far end resumed", [](auto &d, line *l) { d.far_end_resumed(l); }, {{"ss"}, ""}, {},
         {{}, "number: 300\nname: Ann\nduration: 42\n"}},
        {"resumed call answered", [](auto &d, line *l) { d.resumed_call_answered(l); },
         {strings{"dial", "ss", "callstate 300,Ann,42"} + pend, ""}, {},
         {{}, "number: 300\nname: Ann\nduration: 42" + pend_text}},
        {"dialling given up", [](auto &d, line *l) { d.dialling_given_up(l); },
         {strings{"ss", "idle"} + pend, ""}, {}, {{}, pend_text}},
        // ---- transfer
        {"blind transfer offered", [](auto &d, line *l) { d.blind_transfer_offered(l); },
         {{"ss", "display HANGUP FOR BLNDXFR"}, ""}, {},
         {{}, "message: HANGUP FOR BLIND TRANSFER\n"}},
        {"ring-back answered", [](auto &d, line *l) { d.ring_back_answered(l); },
         {strings{"ss", "dial", "callstate 300,Ann,42"} + pend, ""}, {},
         {{}, "number: 300\nname: Ann\nduration: 42\n" + pend_text}},
        {"ring-back ended", [](auto &d, line *l) { d.ring_back_ended(l); },
         {strings{"ss", "idle"} + pend, ""}, {{"hu"}, ""}, {{}, pend_text}},
        // ---- operation mode 5
        {"m5 calling", [](auto &d, line *l) { d.calling_m5(l); },
         {{"ss", "display CONNECTING 201"}, ""}, {}, {{"CONNECTING\nreason: call\n"}, ""}},
        {"m5 blind transfer offered", [](auto &d, line *l) { d.blind_transfer_offered_m5(l); },
         {{"ss", "display HANGUP FOR BLNDXFR"}, ""}, {},
         {{"TRANSFERING\nmessage: HANGUP FOR BLIND TRANSFER\n"}, ""}},
        {"m5 dial tone offered", [](auto &d, line *l) { d.dial_tone_offered_m5(l); },
         {{"LED:ON", "dial", "dl"}, ""}, {}, {{"DIAL\nreason: hold\n"}, ""}},
        {"m5 call held", [](auto &d, line *l) { d.call_held_m5(l); },
         {{"LED:ON", "display HOLDING", "ss"}, ""}, {}, {{"IDLE\nreason: hold\n"}, ""}},
        {"m5 held call ended",
         [](auto &d, line *l) {
             // The current call, Ann's, plays the held call here, not the one from 400 in the
             // pending list.
             call *c = l->current_call;
             // Fixed times replace the 42-second age set in the loop, which makes the record
             // exact: 1020 - 1000 gives the duration 20, with 1000 as the start.
             c->start_time = 1000;
             c->end_time = 1020;
             d.held_call_ended_m5(l, c);
         },
         {{"bz", "display CALL END", "CDR O 300 \"Ann\" 1000 20"}, ""},
         {{"REASON CALLEND", "hu"}, ""},
         {{"CALLEND\n",
           "CDR\ndirection: OUT\nnumber: 300\nname: Ann\nstart: 1000\nduration: 20\n"},
          ""}},
        {"m5 consultation failed", [](auto &d, line *l) { d.consultation_failed_m5(l); },
         {{"callstate 300,Ann,42"}, ""}, {}, {}},
    };
    // Index 0, 1 and 2 must stay in step with the dflt, old and report columns collected in
    // want[].
    const ui_dialect *dialects[] = {&ui_dialect_default, &ui_dialect_old, &ui_dialect_report};
    for (const situation &s : table) {
        const said *want[] = {&s.dflt, &s.old, &s.report};
        for (int i = 0; i < 3; ++i) {
            const ui_dialect &d = *dialects[i];
            // The row calls d directly, but code that asks ui_dialect_get() on the way must find
            // the same dialect, so it is also made the current one before the line is set up.
            ui_dialect_use(&d);
            // Again when the clock's second turned meanwhile (the call's age).
            for (int attempt = 0; attempt < 3; ++attempt) {
                // A new line for each attempt, because the call under test may have written
                // state_text, changed the calls or sent datagrams.
                line *l = add_line();
                l->line_state = LS_CONNECTED;
                // Seen as "rg4" in the "caller shown" row. The "rg1" of "transfer failed ring"
                // does not depend on it.
                l->ring_type = 4;
                // The number in "display CONNECTING 201" and in "number: 201". It differs from
                // both calls' numbers, so a mix-up between them would show.
                l->dialed = "201";
                // Linked before the call under test, so that the controller end is there to
                // receive what it sends.
                auto &ctl = link(l);
                // Name and number in the expectations come from this remote address: "Ann" and
                // 300. The held call below has no display name, and its number 400 is what the
                // pending texts show.
                l->current_call = line_test::call_with_remote(l, "\"Ann\" <sip:300@h>");
                call *held = line_test::call_with_remote(l, "<sip:400@h>");
                // The held call is both marked as held and put on the pending list, as a real held
                // call would have to appear to the code that shows it.
                held->hold_state = CALL_HELD;
                klist_push_back(&l->pending_calls, held);
                // Read once and used both for the start time and for the check after the call, so
                // that both refer to the same second.
                time_t now = time(nullptr);
                // Gives the age of 42 in "callstate 300,Ann,42". Had the clock moved on by one
                // second, the same call would be 43 seconds old.
                l->current_call->start_time = now - 42;
                s.say(d, l);
                strings got = sent(ctl);
                // Checked before any expectation, so an attempt that crossed a second is dropped
                // without reporting a false failure.
                if (time(nullptr) != now)
                    continue;
                EXPECT_EQ(got, want[i]->sent) << s.what << " / " << d.name;
                // Compared with a std::string, so the contents of the buffer count and not its
                // address.
                EXPECT_EQ(l->state_text, want[i]->text) << s.what << " / " << d.name;
                // One attempt within a single second is enough, and the remaining ones are
                // skipped.
                break;
            }
        }
    }
}

// Ties each value of gi_old_ui to its dialect and checks the switches the dialect carries.
TEST(DialectSwitches, WhatEachDialectAllows)
{
    struct {
        const ui_dialect *d;
        int old_ui;
        bool hold_keys, mwi, in_progress;
    } cases[] = {
        {&ui_dialect_default, 0, true, true, false},
        {&ui_dialect_old, 1, false, false, false},
        {&ui_dialect_report, 2, true, false, true},
    };
    for (auto &c : cases) {
        globals_reset();
        // Set after the reset, which would otherwise overwrite it.
        gi_old_ui = c.old_ui;
        // Compares addresses: the getter has to return the very object, not an equal copy.
        EXPECT_EQ(&ui_dialect_get(), c.d) << c.d->name;
        EXPECT_EQ(c.d->hold_keys, c.hold_keys) << c.d->name;
        EXPECT_EQ(c.d->mwi_reports, c.mwi) << c.d->name;
        EXPECT_EQ(c.d->start_in_progress, c.in_progress) << c.d->name;
    }
    // A test's choice wins over the switch until it is taken back.
    ui_dialect_use(&ui_dialect_old);
    // gi_old_ui is still 2 from the last case, so without the explicit choice this would be the
    // state-report dialect.
    EXPECT_EQ(&ui_dialect_get(), &ui_dialect_old);
    ui_dialect_use(nullptr);
    // Relies on the state-report case being last in the table. Reordering the cases changes which
    // dialect is expected here.
    EXPECT_EQ(&ui_dialect_get(), &ui_dialect_report);
    // Leaves the globals at their defaults for tests that follow in the same process.
    globals_reset();
}

} // namespace
