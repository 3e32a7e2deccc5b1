// Transfer sessions: their table, the release that every finished session
// gets, and the wait that ends a transfer whose outcome never comes.
#include "line/ct_session.h"
#include "line/line_states.h"
#include "line_world.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

using line_test::LineWorld;

// (state, event, next state) of every row, in table order.
std::vector<std::string> rows()
{
    std::vector<std::string> out;
    for (const state_entry<ct_session> *e = ct_session_state_handle.entries; e->ops; ++e)
        for (const ct_session_op *op = e->ops; op->handler; ++op)
            out.push_back(std::to_string(e->state) + " " + std::to_string(op->event) + " " +
                          std::to_string(op->next_state));
    return out;
}

TEST(CtSessionTable, StatesEventsAndNextStates)
{
    EXPECT_EQ(ct_session_state_handle.after, nullptr);
    // CONNECTING 6, REMOTE_RINGING 5, WAITING_REFER_RESPONSE 2, WAITING_NOTIFY 3.
    // The referrer leaving keeps the referred call going (6 5 6, 5 5 5); a failed
    // target after ringing (5 3 1), the held party leaving before the REFER
    // answer (2 5 1) and the consultation call ending then (2 6 2) are handled.
    const std::vector<std::string> want = {
        "6 2 5", "6 3 1", "6 4 1", "6 5 6",                  //
        "5 4 1", "5 5 5", "5 3 1",                           //
        "2 0 3", "2 1 1", "2 7 1", "2 8 1", "2 5 1", "2 6 2", //
        "3 7 1", "3 8 1", "3 5 1", "3 6 3", "3 3 1",
    };
    EXPECT_EQ(rows(), want);
}

class CtSession : public LineWorld {
protected:
    line *l = nullptr;
    ct_session *s = nullptr;

    void SetUp() override
    {
        LineWorld::SetUp();
        l = add_line();
        l->line_state = LS_IDLE;
        s = ct_session_start_transferor(l, call_create(l), nullptr);
        ASSERT_NE(s, nullptr);
    }
};

TEST_F(CtSession, EveryFinishedSessionIsReleasedTwoSecondsLater)
{
    const int calls = call_alive();
    const int sessions = ct_session_alive();
    // The held party hangs up before the REFER is answered.
    ASSERT_EQ(ct_session_proc_event(s, CTE_FIRST_CALL_END), 0);
    EXPECT_EQ(s->state, CTS_CLOSING);
    EXPECT_TRUE(s->release_armed);
    EXPECT_EQ(ct_session_proc_event(s, CTE_NOTIFY_SUCCESS), -1) << "CLOSING takes nothing";
    advance(CT_SESSION_RELEASE_MS - 1);
    EXPECT_EQ(l->ct_sessions.count, 1);
    advance(1);
    EXPECT_EQ(l->ct_sessions.count, 0);
    EXPECT_EQ(ct_session_alive(), sessions - 1);
    EXPECT_EQ(call_alive(), calls - 1) << "the release ends the call it still held";
}

TEST_F(CtSession, NoOutcomeInTimeFailsTheTransferAndRingsTheHeldPartyBack)
{
    call *held = s->first_call;
    ASSERT_EQ(ct_session_proc_event(s, CTE_SUCCESS), 0);
    EXPECT_EQ(s->state, CTS_WAITING_NOTIFY);
    advance(CT_SESSION_WAIT_MS - 1);
    EXPECT_EQ(s->state, CTS_WAITING_NOTIFY);
    advance(1);
    // The idle line rings with the held party; the session is finishing.
    EXPECT_EQ(l->current_call, held);
    EXPECT_EQ(l->line_state, LS_CT_FAILED);
    EXPECT_EQ(s->first_call, nullptr);
    advance(CT_SESSION_RELEASE_MS);
    EXPECT_EQ(l->ct_sessions.count, 0);
    EXPECT_EQ(l->current_call, held) << "the held party stays with the line";
}

TEST_F(CtSession, FailedTransferOnABusyLineGoesBackToThePendingList)
{
    call *held = s->first_call;
    call *other = call_create(l);
    l->current_call = other;
    l->line_state = LS_CONNECTED;
    ASSERT_EQ(ct_session_proc_event(s, CTE_NOTIFY_FAILED), 0);
    EXPECT_EQ(l->current_call, other);
    EXPECT_EQ(klist_first(&l->pending_calls), held);
    EXPECT_EQ(s->state, CTS_CLOSING);
}

} // namespace
