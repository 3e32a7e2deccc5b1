// The flash that names one of the account's numbers ("hf2") takes up the
// pending call that came in on that number, not the head of the list.
#include "calls_world.h"

#include "line/call.h"
#include "line/handlers_hold.h"

TEST(PendingSelect, FlashTakesTheCallOfTheSelectedNumber)
{
    calls_world w;
    gi_pending_lbc = 1;
    w.ct->index = 0;
    contact *second = contact_create(&w.a->hdr);
    second->dial_digits = "1002";
    second->user_name = "u1002";
    second->index = 1;
    ASSERT_EQ(alias_add_contact(w.a, second), 0);
    w.l->line_alias = w.a;

    // Two calls wait: the head on the first number, the other on the second.
    call *head = call_create(w.l);
    call_set_contact(head, w.ct);
    head->hold_state = CALL_WAITING;
    klist_push_back(&w.l->pending_calls, head);
    call *on_second = call_create(w.l);
    call_set_contact(on_second, second);
    on_second->hold_state = CALL_WAITING;
    klist_push_back(&w.l->pending_calls, on_second);

    w.l->pending_select = 2; // "hf2": the account's second number
    EXPECT_EQ(on_dial_lue_hook_flash(w.l), 0);
    EXPECT_EQ(w.l->current_call, on_second);
    EXPECT_EQ(on_second->hold_state, CALL_NORMAL);
    EXPECT_EQ(w.l->pending_select, 0);
    ASSERT_EQ(w.l->pending_calls.count, 1);
    EXPECT_EQ(klist_first(&w.l->pending_calls), head);
    EXPECT_EQ(head->hold_state, CALL_WAITING);

    // A number with no pending call takes up nothing, not the head.
    w.l->current_call = nullptr;
    klist_push_back(&w.l->pending_calls, on_second);
    call_set_contact(on_second, nullptr);
    w.l->pending_select = 2;
    EXPECT_EQ(on_dial_lue_hook_flash(w.l), -1);
    EXPECT_EQ(w.l->current_call, nullptr);
    EXPECT_EQ(w.l->pending_calls.count, 2);
}
