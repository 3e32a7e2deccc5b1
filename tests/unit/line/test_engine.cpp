// The step function on a machine of its own, and the line machine with its
// state reports.
#include "line/line_engine.h"
#include "line/line_states.h"
#include "line/line_table.h"
#include "line/state_engine.h"
#include "link/ui_text.h"
#include "line_world.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

// A machine that is not a line: the step function serves any object type.
struct gadget {
    // The step function gets this through a separate pointer, which is why it needs to know
    // nothing about the layout of the object.
    int state = 0;
    // Handlers and callback append to the same list, so it shows which of them ran and in what
    // order.
    std::vector<std::string> trace;
    int verdict = 0;       // what the handlers return
    int set_state_to = -1; // a handler that stores a state itself
};

// Can store a state before it returns, which shows who has the last word: on acceptance the
// table's next state replaces it, on refusal it stays.
int handler_a(gadget *g)
{
    g->trace.push_back("a");
    // Zero is a real state here, so only negative values mean that nothing is stored.
    if (g->set_state_to >= 0)
        g->state = g->set_state_to;
    return g->verdict;
}

// Leaves a different mark than handler_a, so the trace tells which of two rows for the same event
// was taken.
int handler_b(gadget *g)
{
    g->trace.push_back("b");
    return g->verdict;
}

// Records the state it is handed. Going from 0 to 7 leaves "after 7", so the callback is given the
// new state and not the old one.
void after(gadget *g, int s) { g->trace.push_back("after " + std::to_string(s)); }

// Event 1 is listed twice on purpose: the first row leads to 7 through handler_a, and 9 must never
// be reached. The null handler ends the list.
constexpr state_op<gadget> zero_ops[] = {{1, handler_a, 7}, {2, handler_b, 0}, {1, handler_b, 9},
                                         {0, nullptr, 0}};
constexpr state_op<gadget> seven_ops[] = {{1, handler_b, 0}, {0, nullptr, 0}};
// A second entry for state 7. Its event 3 must not be found, since the search stops at the first
// entry for a state.
constexpr state_op<gadget> seven_again_ops[] = {{3, handler_a, 0}, {0, nullptr, 0}};
// The end is marked by null ops and not by the state number, because 0 is also the number of the
// first real state.
constexpr state_entry<gadget> gadget_entries[] = {
    {0, zero_ops}, {7, seven_ops}, {7, seven_again_ops}, {0, nullptr}};
constexpr state_handle<gadget> gadget_handle = {gadget_entries, after};
// The same tables without a callback, to show that one is optional.
constexpr state_handle<gadget> quiet_handle = {gadget_entries, nullptr};

// Start, event, verdict and set_state_to are the input. The return code, the final state and the
// trace are the expected outcome.
struct step_case {
    const char *what;
    int start, event, verdict, set_state_to;
    int rc, end;
    std::vector<std::string> trace;
};

TEST(StateEngine, Steps)
{
    // In the row with verdict -1 and set_state_to 4, handler_a stores 4 and refuses: the result is
    // -1, the state stays 4 and the trace is just "a". With verdict 0 the same handler ends in 7,
    // followed by "after 7".
    const step_case cases[] = {
        {"accepted: next state stored, then the callback", 0, 1, 0, -1, 0, 7, {"a", "after 7"}},
        {"state 0 is a state like any other", 7, 1, 0, -1, 0, 0, {"b", "after 0"}},
        {"the same state again still counts", 0, 2, 0, -1, 0, 0, {"b", "after 0"}},
        {"first op of the event wins", 0, 1, 0, -1, 0, 7, {"a", "after 7"}},
        {"refused: state kept, no callback", 0, 1, -1, -1, -1, 0, {"a"}},
        {"any non-zero result refuses", 0, 2, 5, -1, -1, 0, {"b"}},
        {"a refusing handler's own state survives", 0, 1, -1, 4, -1, 4, {"a"}},
        {"an accepting handler's own state is overwritten", 0, 1, 0, 4, 0, 7, {"a", "after 7"}},
        {"event not listed", 0, 5, 0, -1, -1, 0, {}},
        {"state not listed", 3, 1, 0, -1, -1, 3, {}},
        {"only the first entry of a state is searched", 7, 3, 0, -1, -1, 7, {}},
    };
    for (const step_case &c : cases) {
        gadget g;
        g.state = c.start;
        g.verdict = c.verdict;
        g.set_state_to = c.set_state_to;
        // Any refusal comes back as -1, whatever the handler returned: verdict 5 also gives -1.
        EXPECT_EQ(state_proc_event(&gadget_handle, c.event, &g.state, &g), c.rc) << c.what;
        EXPECT_EQ(g.state, c.end) << c.what;
        EXPECT_EQ(g.trace, c.trace) << c.what;
    }
}

TEST(StateEngine, WithoutCallbackAndWithoutTables)
{
    gadget g;
    EXPECT_EQ(state_proc_event(&quiet_handle, 1, &g.state, &g), 0);
    EXPECT_EQ(g.state, 7);
    EXPECT_EQ(g.trace, std::vector<std::string>{"a"});
    // The object type is spelled out because it cannot be deduced from a bare nullptr.
    EXPECT_EQ(state_proc_event<gadget>(nullptr, 1, &g.state, &g), -1);
    EXPECT_EQ(state_proc_event(&quiet_handle, 1, nullptr, &g), -1);
    // A handle may have a callback and still no entries, and the event is then refused like an
    // unlisted one.
    constexpr state_handle<gadget> empty = {nullptr, after};
    EXPECT_EQ(state_proc_event(&empty, 1, &g.state, &g), -1);
    // The array has four elements, and the terminating one is not counted.
    EXPECT_EQ(state_op_count(zero_ops), 3u);
}

// Only the state-report dialect together with mode 2 starts in LS_START_IN_PROGRESS. Changing
// either of the two gives LS_IDLE_ERROR.
TEST(LineEngine, InitialState)
{
    struct {
        int old_ui, omode, want;
    } cases[] = {
        {2, 2, LS_START_IN_PROGRESS}, {0, 2, LS_IDLE_ERROR}, {1, 2, LS_IDLE_ERROR},
        {2, 0, LS_IDLE_ERROR},        {2, 5, LS_IDLE_ERROR},
    };
    for (auto &c : cases) {
        globals_reset();
        gi_old_ui = c.old_ui;
        // Both globals have to be set before line_init(), which picks the first state from them.
        gi_omode = c.omode;
        line l;
        ASSERT_EQ(line_init(&l, nullptr), 0);
        EXPECT_EQ(l.line_state, c.want) << c.old_ui << "/" << c.omode;
        line_destroy(&l);
        // line_init chose the mode's set for the process: back to the default.
        line_state_handle = &default_line_state_handle;
    }
    globals_reset();
}

TEST(LineEngine, ModeSevenKeepsTheDefaultSet)
{
    globals_reset();
    gi_omode = 7;
    line l;
    ASSERT_EQ(line_init(&l, nullptr), 0);
    // A mode without a set of its own falls back to the default one, and gi_omode itself is left
    // at 7.
    EXPECT_EQ(line_state_handle, &default_line_state_handle);
    EXPECT_EQ(gi_omode, 7);
    EXPECT_EQ(line_state_handle_for_mode(0), &default_line_state_handle);
    EXPECT_EQ(line_state_handle_for_mode(-3), &default_line_state_handle);
    line_destroy(&l);
    globals_reset();
}

TEST(LineEngine, ModesOneToFiveTakeTheirOwnSetWhenThereIsOne)
{
    for (int mode = 1; mode <= 5; ++mode) {
        const line_state_handle_t *h = line_state_handle_for_mode(mode);
        ASSERT_NE(h, nullptr) << mode;
        ASSERT_NE(h->entries, nullptr) << mode;
        // Every set reports its steps in the state-report dialect.
        EXPECT_EQ(h->after, line_send_state) << mode;
        // Null when the mode has no set of its own, which is where line_state_handle_for_mode()
        // has to supply the default.
        const line_state_handle_t *own = line_mode_state_handle(mode);
        EXPECT_EQ(h, own ? own : &default_line_state_handle) << mode;
    }
    EXPECT_EQ(line_mode_state_handle(7), nullptr);
}

TEST(LineEngine, NamesOfStatesAndEvents)
{
    EXPECT_STREQ(line_state_report_name(LS_IDLE), "IDLE");
    EXPECT_STREQ(line_state_report_name(LS_REMOTE_IN_PROG), "REMOTE-IN-PROG");
    EXPECT_STREQ(line_state_report_name(LS_START_IN_PROGRESS), "START-IN-PROGRESS");
    // These states have no name for reports and share "UNKNOWN" with numbers that are no state at
    // all. Event names differ: an unused number gives an empty string.
    for (int s : std::initializer_list<int>{LS_IDLE_IN_HELD, LS_REFER, LS_HELD_ON_DIALING, LS_HELD_ON_REMOTE_RINGING,
                  LS_HW_FAIL, 27, -1})
        EXPECT_STREQ(line_state_report_name(s), "UNKNOWN") << s;
    EXPECT_STREQ(line_event_id(LNE_NOANSWER_FORWARD), "LNE_NOANSWER_FORWARD");
    for (int unused : {9, 29, 30, 34, 35, 37, 53})
        EXPECT_STREQ(line_event_id(unused), "") << unused;
}

// ---- the line machine with a table set of the test's own ----

using line_test::LineWorld;

// Leaves text for the report that line_send_state makes after the step is accepted.
int accept_note(line *l)
{
    line_state_text_printf(l, "number: %s\n", "100");
    return 0;
}
// Writes its text and then refuses, so no callback runs and the text stays in state_text until a
// later accepted step sends it.
int refuse_note(line *l)
{
    line_state_text_printf(l, "reason: %s\n", "kept");
    return -1;
}
int accept_quiet(line *) { return 0; }

// LNE_REFRESH returns to the same state and must still be reported. LNE_HELD leads to a state
// without a report name.
constexpr line_op test_idle_ops[] = {{LNE_REFRESH, accept_note, LS_IDLE},
                                     {LUE_HOOK_ON, accept_quiet, LS_DIAL},
                                     {LUE_TRANSFER, refuse_note, LS_CT_DIAL},
                                     {LNE_HELD, accept_quiet, LS_HELD_ON_DIALING},
                                     LINE_OPS_END};
constexpr line_op test_dial_ops[] = {{LUE_TRANSFER, refuse_note, LS_CT_DIAL},
                                     {LUE_HOOK_OFF, accept_quiet, LS_IDLE},
                                     LINE_OPS_END};
constexpr line_state_entry_t test_entries[] = {
    {LS_IDLE, test_idle_ops}, {LS_DIAL, test_dial_ops}, {0, nullptr}};
// Uses the real report function as the callback, so these tests cover the engine and the reports
// together.
constexpr line_state_handle_t test_handle = {test_entries, line_send_state};

class LineReports : public LineWorld {};

TEST_F(LineReports, EveryAcceptedStepSendsOneStateReport)
{
    gi_old_ui = 2;
    line *l = add_line();
    l->line_state = LS_IDLE;
    auto &c = link(l);
    // Set once the line exists, because line_init() chooses the handle for the whole process and
    // would replace it.
    line_state_handle = &test_handle;

    EXPECT_EQ(line_proc_event(l, LNE_REFRESH), 0);
    EXPECT_EQ(sent(c), std::vector<std::string>{"STATE CCP/1.0\nphone-state: IDLE\nnumber: 100\n\n\n"});
    // The text was sent with the report and cleared, which is why the next one, for DIAL, has no
    // number.
    EXPECT_STREQ(l->state_text, "");

    EXPECT_EQ(line_proc_event(l, LUE_HOOK_ON), 0);
    EXPECT_EQ(sent(c), std::vector<std::string>{"STATE CCP/1.0\nphone-state: DIAL\n\n\n"});

    // Refused: nothing sent, the handler's text waits for the next report.
    EXPECT_EQ(line_proc_event(l, LUE_TRANSFER), -1);
    EXPECT_EQ(l->line_state, LS_DIAL);
    EXPECT_TRUE(sent(c).empty());
    // Not listed: nothing at all.
    EXPECT_EQ(line_proc_event(l, LUE_HOLD), -1);
    EXPECT_TRUE(sent(c).empty());

    // This report carries "reason: kept", written two events earlier by the refused transfer. The
    // unlisted LUE_HOLD in between did not disturb it.
    EXPECT_EQ(line_proc_event(l, LUE_HOOK_OFF), 0);
    EXPECT_EQ(sent(c),
              std::vector<std::string>{"STATE CCP/1.0\nphone-state: IDLE\nreason: kept\n\n\n"});

    EXPECT_EQ(line_proc_event(l, LNE_HELD), 0);
    EXPECT_EQ(sent(c), std::vector<std::string>{"STATE CCP/1.0\nphone-state: UNKNOWN\n\n\n"});
}

TEST_F(LineReports, OtherDialectsSendNoStateReport)
{
    for (int dialect : {0, 1}) {
        gi_old_ui = dialect;
        line *l = add_line();
        l->line_state = LS_IDLE;
        auto &c = link(l);
        line_state_handle = &test_handle;
        // The step itself is accepted in every dialect. Just the STATE datagram depends on the
        // state-report one.
        EXPECT_EQ(line_proc_event(l, LNE_REFRESH), 0);
        EXPECT_EQ(l->line_state, LS_IDLE);
        EXPECT_TRUE(sent(c).empty()) << dialect;
    }
}

TEST_F(LineReports, GroupEventsReachEveryLine)
{
    gi_old_ui = 2;
    line *a = add_line();
    line *b = add_line();
    line *c = add_line();
    a->line_state = LS_IDLE;
    b->line_state = LS_DIAL; // does not list the event
    c->line_state = LS_IDLE;
    auto &ca = link(a);
    auto &cc = link(c);
    line_state_handle = &test_handle;
    int ev = LUE_HOOK_ON;
    // The result is 0 although line b refuses the event, so it does not tell whether each line
    // took it.
    EXPECT_EQ(group_change_state(&g, &ev), 0);
    EXPECT_EQ(a->line_state, LS_DIAL);
    // Already in LS_DIAL before the event, which shows that a refusing line neither changes nor
    // keeps the event from line c.
    EXPECT_EQ(b->line_state, LS_DIAL);
    EXPECT_EQ(c->line_state, LS_DIAL);
    EXPECT_EQ(sent(ca).size(), 1u);
    EXPECT_EQ(sent(cc).size(), 1u);
    int unlisted = LNE_CALL_IN;
    // Unlike line_proc_event(), which gives -1 for an unlisted event, line_change_state() returns
    // 0.
    EXPECT_EQ(line_change_state(a, &unlisted), 0);
}

TEST_F(LineReports, DefaultSetIgnoresEventsOfUnlistedStates)
{
    line *l = add_line();
    l->line_state = LS_START_IN_PROGRESS;
    // Goes through the whole number range, including numbers that belong to no event.
    for (int ev = 0; ev < LINE_EVENT_COUNT; ++ev)
        EXPECT_EQ(line_proc_event(l, ev), -1) << ev;
    EXPECT_EQ(l->line_state, LS_START_IN_PROGRESS);
    // An event the state does not list: LUE_HOLD while ringing.
    l->line_state = LS_RINGING;
    EXPECT_EQ(line_proc_event(l, LUE_HOLD), -1);
    EXPECT_EQ(l->line_state, LS_RINGING);
}

TEST(StateText, BoundedAppendAndCleanedArguments)
{
    line l;
    ASSERT_EQ(line_init(&l, nullptr), 0);
    // Long enough to fill the buffer, so the name is cut and one byte is left for the terminating
    // zero.
    std::string longname(700, 'x');
    line_state_text_printf(&l, "number: %s\n", "12");
    line_state_text_printf(&l, "name: %s\n", longname.c_str());
    EXPECT_EQ(std::strlen(l.state_text), static_cast<size_t>(LINE_STATE_TEXT_LEN - 1));
    // "number: 12" with its newline takes 11 characters and "name: " another 6, so the first 17
    // show that the earlier text survived the cut.
    EXPECT_EQ(std::string(l.state_text).substr(0, 17), "number: 12\nname: ");
    // Full: further text is cut, nothing overruns.
    EXPECT_EQ(line_state_text_printf(&l, "duration: %ld\n", 5L), LINE_STATE_TEXT_LEN - 1);
    line_state_text_clear(&l);
    line_state_text_printf(&l, "name: %s\n", "Eve\r\nreason: hold");
    // The carriage return and the newline inside the argument each become a space, so a caller's
    // name cannot add a line of its own. The newline of the format stays.
    EXPECT_STREQ(l.state_text, "name: Eve  reason: hold\n");
    line_destroy(&l);
}

} // namespace
