// The default table set against the listing of its rows.
#include "line/handlers_modes.h"
#include "line/line_table.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <vector>

namespace {

#define H(name) {reinterpret_cast<const void *>(name), #name}

// Every handler the tables may name, by name.
const std::map<const void *, std::string> &handler_names()
{
    static const std::map<const void *, std::string> names = {
        H(on_idle_lue_hook_on), H(on_idle_lne_disconnect), H(on_idle_lne_call_in),
        H(on_idle_lne_refresh), H(on_idle_lne_local_ring), H(on_idle_lne_connect),
        H(on_idle_lue_logout), H(on_idle_lne_retrieve), H(on_idle_lue_retrieve),
        H(on_registry_fail), H(on_hw_fail), H(on_logout_lue_login), H(on_idle_error_lue_hook_on),
        H(on_idle_error_lne_connect), H(on_idle_error_lne_auth), H(on_idle_error_lne_reauth),
        H(on_idle_error_lne_errid), H(on_dial_lue_hook_off), H(on_dial_lue_input),
        H(on_dial_lne_disconnect), H(on_dial_lne_refresh), H(on_dial_lne_retrieve),
        H(on_dial_lne_call_in), H(on_dial_error_lue_hook_off), H(on_dial_error_lne_connect),
        H(on_dialing_lue_hook_off), H(on_dialing_lne_timeout), H(on_dialing_lne_remote_busy),
        H(on_dialing_lne_remote_ringing), H(on_dialing_lne_remote_in_prog),
        H(on_dialing_lne_remote_answer), H(on_dialing_lne_held), H(on_dialing_lue_hook_flash),
        H(on_dialing_lue_transfer), H(on_remote_busy_lue_hook_off),
        H(on_remote_busy_lne_disconnect), H(on_remote_busy_lne_local_timeout),
        H(on_remote_busy_lue_hook_flash), H(on_remote_busy_lue_transfer),
        H(on_remote_ringing_lue_hook_off), H(on_remote_ringing_lne_remote_answer),
        H(on_remote_ringing_lne_timeout), H(on_remote_ringing_lne_remote_busy),
        H(on_remote_ringing_lue_hook_flash), H(on_remote_ringing_lue_transfer),
        H(on_remote_ringing_lne_remote_in_prog), H(on_remote_ringing_lue_held),
        H(on_remote_in_prog_lue_hook_off), H(on_remote_in_prog_lne_remote_answer),
        H(on_remote_in_prog_lne_timeout), H(on_remote_in_prog_lne_remote_busy),
        H(on_remote_in_prog_lue_hook_flash), H(on_remote_in_prog_lue_transfer),
        H(on_connected_lue_hook_off), H(on_connected_lue_input), H(on_connected_lne_call_end),
        H(on_connected_retrieve_fail), H(on_connected_lne_held), H(on_connected_lne_refresh),
        H(on_connected_lne_gen_indication_tone), H(on_connected_lue_t38),
        H(on_connected_dispatching_keep_hold), H(on_connected_dispatching_keep_reject),
        H(on_connected_dispatching_keep_wait), H(on_connected_dispatching_drop_answer),
        H(on_connected_dispatching_hold_answer), H(on_ringing_noresponse_timeout),
        H(on_ringing_noanswer_forward), H(on_dial_lue_hold), H(on_dial_lue_hook_flash),
        H(on_dial_lue_transfer), H(on_connected_lue_hold), H(on_connected_lue_hook_flash),
        H(on_connected_lue_transfer), H(on_connected_lue_local_conf), H(on_holding_lue_hold),
        H(on_holding_lne_held), H(on_holding_lue_hook_off), H(on_holding_lue_hook_flash),
        H(on_holding_lne_call_end), H(on_holding_lne_refresh), H(on_holding_lne_retrieve),
        H(on_holding_lue_input), H(on_held_lue_hook_off), H(on_held_lne_retrieve),
        H(on_held_lne_call_end), H(on_held_lue_hook_flash), H(on_call_end_lue_hook_off),
        H(on_call_end_lne_disconnect), H(on_call_end_lne_local_timeout),
        H(on_call_end_lue_hook_flash), H(on_call_end_lue_retrieve), H(on_call_end_lne_retrieve),
        H(on_ringing_lue_hook_on), H(on_ringing_lne_call_end), H(on_ringing_lue_hook_off),
        H(on_ringing_lue_dnd), H(on_retrieving_lue_hook_on), H(on_retrieving_lne_call_end),
        H(on_retrieving_lue_hook_off), H(on_retrieving_noresponse_timeout),
        H(on_ct_dial_lue_hook_off), H(on_ct_dial_lue_input), H(on_ct_dial_lue_transfer),
        H(on_ct_waiting_lue_hook_off), H(on_ct_waiting_lne_ct_wt_timeout),
        H(on_local_ringing_lue_hook_on), H(on_local_ringing_lne_call_end),
        H(on_local_conf_lue_hook_off), H(on_local_conf_lne_call_end),
        H(on_local_conf_lne_refresh),
        H(on_local_conf_lne_reinvite_fail),
        // The operation modes' own handlers.
        H(on_mode1_ct_dial_lue_input), H(on_mode2_dial_lue_input),
        H(on_mode2_dialing_lue_hook_off), H(on_mode2_connected_lue_transfer),
        H(on_mode2_connected_lue_conf), H(on_mode2_conf_waiting_lne_success),
        H(on_mode2_conf_waiting_lne_fail), H(on_mode3_connected_lue_transfer),
        H(on_mode3_connected_lue_transfer_ex), H(mode4_on_idle_in_held_lne_call_in),
        H(on_mode4_connected_lue_hook_flash), H(mode4_on_connected_lne_retrieve),
        H(on_mode4_refer_lue_input), H(mode5_on_dial_lue_input), H(mode5_on_dial_lne_invite_fail),
        H(mode5_on_dialing_lue_blind_transfer), H(mode5_on_remote_ringing_lue_blind_transfer),
        H(mode5_on_remote_in_prog_lue_blind_transfer), H(mode5_on_ct_dial_lue_input),
        H(mode5_on_ct_waiting_lue_hook_off), H(mode5_on_holding_lne_retrieve),
        H(mode5_on_holding_lne_invite_fail), H(mode5_on_holding_lne_remote_busy),
        H(mode5_on_holding_lne_refresh), H(mode5_on_connected_lue_hook_flash),
        H(mode5_on_connected_lue_hold), H(mode5_on_connected_lne_remote_busy),
    };
    return names;
}

std::string handler_name(const void *fn)
{
    auto it = handler_names().find(fn);
    return it == handler_names().end() ? "(unknown handler)" : it->second;
}

std::vector<std::string> listing_rows(const char *file = "default_table.txt")
{
    std::ifstream in(std::filesystem::path(__FILE__).parent_path() / file);
    std::vector<std::string> rows;
    std::string s;
    while (std::getline(in, s))
        if (!s.empty() && s[0] != '#')
            rows.push_back(s);
    return rows;
}

std::vector<std::string> table_rows(const line_state_entry_t *entries)
{
    std::vector<std::string> rows;
    for (const line_state_entry_t *e = entries; e->ops; ++e)
        for (const line_op *op = e->ops; op->handler; ++op)
            rows.push_back(std::string(line_state_id(e->state)) + " " + line_event_id(op->event) +
                           " " + handler_name(reinterpret_cast<const void *>(op->handler)) + " " +
                           line_state_id(op->next_state));
    return rows;
}

TEST(DefaultTable, EveryRowInOrder)
{
    std::vector<std::string> want = listing_rows();
    ASSERT_EQ(want.size(), 131u) << "listing not found or incomplete";
    std::vector<std::string> got = table_rows(default_line_state_entry);
    ASSERT_EQ(got.size(), want.size());
    for (size_t i = 0; i < want.size(); ++i)
        EXPECT_EQ(got[i], want[i]) << "row " << i + 1;
}

TEST(DefaultTable, HandleAndUnlistedStates)
{
    EXPECT_EQ(default_line_state_handle.entries, default_line_state_entry);
    EXPECT_EQ(default_line_state_handle.after, line_send_state);
    EXPECT_EQ(line_state_handle, &default_line_state_handle);
    for (int s : {LS_IDLE_IN_HELD, LS_CONF_WAITING, LS_REFER, LS_START_IN_PROGRESS,
                  LS_REGISTRY_FAIL})
        EXPECT_EQ(state_find_entry(&default_line_state_handle, s), nullptr) << line_state_id(s);
    EXPECT_EQ(state_find_entry(&default_line_state_handle, LS_CT_FAILED)->ops,
              local_ringing_state_op_array);
}

TEST(DefaultTable, EachStateOnceAndNoEventTwice)
{
    std::map<int, int> seen;
    for (const line_state_entry_t *e = default_line_state_entry; e->ops; ++e) {
        EXPECT_EQ(seen[e->state]++, 0) << line_state_id(e->state);
        std::map<int, int> events;
        for (const line_op *op = e->ops; op->handler; ++op)
            EXPECT_EQ(events[op->event]++, 0)
                << line_state_id(e->state) << " " << line_event_id(op->event);
    }
}

// ---- The operation modes' sets ---------------------------------------------------

struct mode_case {
    int mode;
    size_t rows;
};

class ModeTable : public testing::TestWithParam<mode_case> {};

TEST_P(ModeTable, EveryRowInOrderAndTheHandle)
{
    const mode_case c = GetParam();
    std::string file = "mode" + std::to_string(c.mode) + "_table.txt";
    std::vector<std::string> want = listing_rows(file.c_str());
    ASSERT_EQ(want.size(), c.rows) << file << " not found or incomplete";
    const line_state_handle_t *h = line_state_handle_for_mode(c.mode);
    ASSERT_NE(h, &default_line_state_handle);
    EXPECT_EQ(h->after, line_send_state);
    std::vector<std::string> got = table_rows(h->entries);
    ASSERT_EQ(got.size(), want.size());
    for (size_t i = 0; i < want.size(); ++i)
        EXPECT_EQ(got[i], want[i]) << file << " row " << i + 1;
    // Each state once, no event twice in a state.
    std::map<int, int> seen;
    for (const line_state_entry_t *e = h->entries; e->ops; ++e) {
        EXPECT_EQ(seen[e->state]++, 0) << line_state_id(e->state);
        std::map<int, int> events;
        for (const line_op *op = e->ops; op->handler; ++op)
            EXPECT_EQ(events[op->event]++, 0)
                << line_state_id(e->state) << " " << line_event_id(op->event);
    }
    // The states a line can fall into are never dead ends.
    for (int s : {LS_HW_FAIL, LS_HELD_ON_REMOTE_RINGING, LS_LOGOUT})
        EXPECT_NE(state_find_entry(h, s), nullptr) << "mode " << c.mode << " " << line_state_id(s);
}

INSTANTIATE_TEST_SUITE_P(Modes, ModeTable,
                         testing::Values(mode_case{1, 129}, mode_case{2, 132}, mode_case{3, 123},
                                         mode_case{4, 132}, mode_case{5, 121}),
                         [](const testing::TestParamInfo<mode_case> &i) {
                             return "mode" + std::to_string(i.param.mode);
                         });

TEST(ModeTable, OtherModesRunTheDefaultSet)
{
    for (int mode : {0, 6, 7, -1})
        EXPECT_EQ(line_state_handle_for_mode(mode), &default_line_state_handle) << mode;
}

} // namespace
