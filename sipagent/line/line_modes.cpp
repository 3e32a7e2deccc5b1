// Table sets of the operation modes 1 to 5: each is the default set with
// some op arrays replaced, some states added and some left out. Every set
// keeps the default rows of LS_HW_FAIL, LS_HELD_ON_REMOTE_RINGING and
// LS_LOGOUT, so a line that gets there can leave again.
#include "line/handlers_modes.h"
#include "line/line_engine.h"
#include "line/line_table.h"

// ---- Mode 1: immediate blind transfer ----------------------------------------

inline constexpr line_op mode1_ct_dial_state_op_array[] = {
    {LUE_HOOK_OFF, on_ct_dial_lue_hook_off, LS_IDLE},
    {LUE_INPUT, on_mode1_ct_dial_lue_input, LS_IDLE},
    {LUE_TRANSFER, on_ct_dial_lue_transfer, LS_CONNECTED},
    LINE_OPS_END,
};

inline constexpr line_state_entry_t mode1_line_state_entry[] = {
    {LS_IDLE, idle_state_op_array},
    {LS_IDLE_ERROR, idle_error_state_op_array},
    {LS_DIAL, dial_state_op_array},
    {LS_DIAL_ERROR, dial_error_state_op_array},
    {LS_DIALING, dialing_state_op_array},
    {LS_REMOTE_BUSY, remote_busy_state_op_array},
    {LS_REMOTE_RINGING, remote_ringing_state_op_array},
    {LS_REMOTE_IN_PROG, remote_in_prog_state_op_array},
    {LS_CONNECTED, connected_state_op_array},
    {LS_CALL_END, call_end_state_op_array},
    {LS_RINGING, ringing_state_op_array},
    {LS_RETRIEVING, retrieving_state_op_array},
    {LS_HOLDING, holding_state_op_array},
    {LS_HELD, held_state_op_array},
    {LS_HELD_ON_DIALING, held_on_dialing_state_op_array},
    {LS_HELD_ON_REMOTE_RINGING, held_on_remote_ringing_state_op_array},
    {LS_CT_DIAL, mode1_ct_dial_state_op_array},
    {LS_CT_FAILED, local_ringing_state_op_array},
    {LS_LOCAL_CONF, local_conf_state_op_array},
    {LS_LOGOUT, logout_state_op_array},
    {LS_HW_FAIL, hw_fail_state_op_array},
    {0, nullptr},
};

// ---- Mode 2: state reports from the start, blind transfer by hang-up,
// conference by REFER ---------------------------------------------------------

inline constexpr line_op start_in_progress_state_op_array[] = {
    {LUE_HOOK_ON, on_idle_error_lue_hook_on, LS_START_IN_PROGRESS},
    {LNE_CONNECT, on_idle_error_lne_connect, LS_IDLE},
    {LNE_CALL_IN, on_idle_lne_call_in, LS_RINGING},
    {LNE_DISCONNECT, on_idle_lne_disconnect, LS_IDLE_ERROR},
    {LNE_AUTH, on_idle_error_lne_auth, LS_REGISTRY_FAIL},
    {LNE_REAUTH, on_idle_error_lne_reauth, LS_REGISTRY_FAIL},
    {LNE_ERRID, on_idle_error_lne_errid, LS_REGISTRY_FAIL},
    {LNE_REGISTRY_FAIL, on_registry_fail, LS_REGISTRY_FAIL},
    {LNE_HW_FAIL, on_hw_fail, LS_HW_FAIL},
    LINE_OPS_END,
};

inline constexpr line_op mode2_idle_state_op_array[] = {
    {LUE_HOOK_ON, on_idle_lue_hook_on, LS_DIAL},
    {LNE_DISCONNECT, on_idle_lne_disconnect, LS_IDLE_ERROR},
    {LNE_CALL_IN, on_idle_lne_call_in, LS_RINGING},
    {LNE_REFRESH, on_idle_lne_refresh, LS_IDLE},
    {LNE_LOCAL_RING, on_idle_lne_local_ring, LS_CT_FAILED},
    {LUE_LOGOUT, on_idle_lue_logout, LS_LOGOUT},
    {LNE_RETRIEVE, on_idle_lne_retrieve, LS_RETRIEVING},
    {LNE_REGISTRY_FAIL, on_registry_fail, LS_REGISTRY_FAIL},
    LINE_OPS_END,
};

inline constexpr line_op registry_failed_state_op_array[] = {
    {LNE_AUTH, on_idle_error_lne_auth, LS_REGISTRY_FAIL},
    {LNE_REAUTH, on_idle_error_lne_reauth, LS_REGISTRY_FAIL},
    {LNE_ERRID, on_idle_error_lne_errid, LS_REGISTRY_FAIL},
    {LNE_CONNECT, on_idle_error_lne_connect, LS_IDLE},
    {LUE_HOOK_ON, on_idle_error_lue_hook_on, LS_REGISTRY_FAIL},
    {LNE_DISCONNECT, on_idle_lne_disconnect, LS_IDLE_ERROR},
    {LNE_HW_FAIL, on_hw_fail, LS_HW_FAIL},
    LINE_OPS_END,
};

inline constexpr line_op mode2_dial_state_op_array[] = {
    {LUE_HOOK_OFF, on_dial_lue_hook_off, LS_IDLE},
    {LUE_INPUT, on_mode2_dial_lue_input, LS_DIALING},
    {LNE_DISCONNECT, on_dial_lne_disconnect, LS_DIAL_ERROR},
    {LUE_HOLD, on_dial_lue_hold, LS_CONNECTED},
    {LUE_HOOK_FLASH, on_dial_lue_hook_flash, LS_CONNECTED},
    {LUE_RETRIEVE, on_dial_lue_hook_flash, LS_CONNECTED},
    {LUE_TRANSFER, on_dial_lue_transfer, LS_CT_DIAL},
    {LNE_REFRESH, on_dial_lne_refresh, LS_DIAL},
    {LNE_RETRIEVE, on_dial_lne_retrieve, LS_CONNECTED},
    LINE_OPS_END,
};

inline constexpr line_op mode2_dialing_state_op_array[] = {
    {LUE_HOOK_OFF, on_mode2_dialing_lue_hook_off, LS_IDLE},
    {LNE_TIMEOUT, on_dialing_lne_timeout, LS_CALL_END},
    {LNE_REMOTE_BUSY, on_dialing_lne_remote_busy, LS_REMOTE_BUSY},
    {LNE_REMOTE_RINGING, on_dialing_lne_remote_ringing, LS_REMOTE_RINGING},
    {LNE_REMOTE_IN_PROG, on_dialing_lne_remote_in_prog, LS_REMOTE_IN_PROG},
    {LNE_REMOTE_ANSWER, on_dialing_lne_remote_answer, LS_CONNECTED},
    {LUE_HOOK_FLASH, on_dialing_lue_hook_flash, LS_DIALING},
    {LUE_TRANSFER, on_dialing_lue_transfer, LS_CONNECTED},
    {LNE_CT_WT_TIMEOUT, on_ct_waiting_lne_ct_wt_timeout, LS_DIALING},
    LINE_OPS_END,
};

inline constexpr line_op mode2_connected_state_op_array[] = {
    {LUE_HOOK_OFF, on_connected_lue_hook_off, LS_IDLE},
    {LUE_INPUT, on_connected_lue_input, LS_CONNECTED},
    {LNE_CALL_END, on_connected_lne_call_end, LS_CALL_END},
    {LUE_HOLD, on_connected_lue_hold, LS_HOLDING},
    {LUE_HOOK_FLASH, on_connected_lue_hook_flash, LS_DIAL},
    {LUE_RETRIEVE, on_connected_lue_hook_flash, LS_DIAL},
    {LUE_TRANSFER, on_mode2_connected_lue_transfer, LS_IDLE},
    {LUE_LOCAL_CONF, on_mode2_connected_lue_conf, LS_CONNECTED},
    {LNE_HELD, on_connected_lne_held, LS_HELD},
    {LNE_REFRESH, on_connected_lne_refresh, LS_CONNECTED},
    LINE_OPS_END,
};

inline constexpr line_op mode2_conf_waiting_state_op_array[] = {
    {LNE_CONF_SUCCESS, on_mode2_conf_waiting_lne_success, LS_CONNECTED},
    {LNE_CONF_FAIL, on_mode2_conf_waiting_lne_fail, LS_CONNECTED},
    LINE_OPS_END,
};

inline constexpr line_state_entry_t mode2_line_state_entry[] = {
    {LS_IDLE, mode2_idle_state_op_array},
    {LS_IDLE_ERROR, idle_error_state_op_array},
    {LS_DIAL, mode2_dial_state_op_array},
    {LS_DIAL_ERROR, dial_error_state_op_array},
    {LS_DIALING, mode2_dialing_state_op_array},
    {LS_REMOTE_BUSY, remote_busy_state_op_array},
    {LS_REMOTE_RINGING, remote_ringing_state_op_array},
    {LS_REMOTE_IN_PROG, remote_in_prog_state_op_array},
    {LS_CONNECTED, mode2_connected_state_op_array},
    {LS_CALL_END, call_end_state_op_array},
    {LS_RINGING, ringing_state_op_array},
    {LS_RETRIEVING, retrieving_state_op_array},
    {LS_HOLDING, holding_state_op_array},
    {LS_HELD, held_state_op_array},
    {LS_HELD_ON_DIALING, held_on_dialing_state_op_array},
    {LS_HELD_ON_REMOTE_RINGING, held_on_remote_ringing_state_op_array},
    {LS_CT_DIAL, ct_dial_state_op_array},
    {LS_CT_WAITING, ct_waiting_state_op_array},
    {LS_CT_FAILED, local_ringing_state_op_array},
    {LS_LOGOUT, logout_state_op_array},
    {LS_HW_FAIL, hw_fail_state_op_array},
    {LS_START_IN_PROGRESS, start_in_progress_state_op_array},
    {LS_REGISTRY_FAIL, registry_failed_state_op_array},
    {LS_CONF_WAITING, mode2_conf_waiting_state_op_array},
    {0, nullptr},
};

// ---- Mode 3: attended transfer by the transfer key -----------------------------

inline constexpr line_op mode3_connected_state_op_array[] = {
    {LUE_HOOK_OFF, on_connected_lue_hook_off, LS_IDLE},
    {LUE_INPUT, on_connected_lue_input, LS_CONNECTED},
    {LNE_CALL_END, on_connected_lne_call_end, LS_CALL_END},
    {LUE_HOLD, on_connected_lue_hold, LS_HOLDING},
    {LUE_HOOK_FLASH, on_connected_lue_hook_flash, LS_DIAL},
    {LUE_RETRIEVE, on_connected_lue_hook_flash, LS_DIAL},
    {LUE_TRANSFER, on_mode3_connected_lue_transfer, LS_IDLE},
    {LUE_TRANSFER_EX, on_mode3_connected_lue_transfer_ex, LS_CT_DIAL},
    {LNE_HELD, on_connected_lne_held, LS_HELD},
    {LNE_REFRESH, on_connected_lne_refresh, LS_CONNECTED},
    {LUE_LOCAL_CONF, on_connected_lue_local_conf, LS_LOCAL_CONF},
    LINE_OPS_END,
};

// The default states with one LS_CONNECTED op array (modes 3 and 4).
#define DEFAULT_ENTRIES_WITH_CONNECTED(connected)                                      \
    {LS_IDLE, idle_state_op_array}, {LS_IDLE_ERROR, idle_error_state_op_array},        \
    {LS_DIAL, dial_state_op_array}, {LS_DIAL_ERROR, dial_error_state_op_array},        \
    {LS_DIALING, dialing_state_op_array}, {LS_REMOTE_BUSY, remote_busy_state_op_array}, \
    {LS_REMOTE_RINGING, remote_ringing_state_op_array},                                \
    {LS_REMOTE_IN_PROG, remote_in_prog_state_op_array}, {LS_CONNECTED, connected},     \
    {LS_CALL_END, call_end_state_op_array}, {LS_RINGING, ringing_state_op_array},      \
    {LS_RETRIEVING, retrieving_state_op_array}, {LS_HOLDING, holding_state_op_array},  \
    {LS_HELD, held_state_op_array}, {LS_HELD_ON_DIALING, held_on_dialing_state_op_array}, \
    {LS_HELD_ON_REMOTE_RINGING, held_on_remote_ringing_state_op_array},                \
    {LS_CT_DIAL, ct_dial_state_op_array}, {LS_CT_WAITING, ct_waiting_state_op_array},  \
    {LS_CT_FAILED, local_ringing_state_op_array},                                      \
    {LS_LOCAL_CONF, local_conf_state_op_array}, {LS_LOGOUT, logout_state_op_array},    \
    {LS_HW_FAIL, hw_fail_state_op_array}

// clang-format off
inline constexpr line_state_entry_t mode3_line_state_entry[] = {
    DEFAULT_ENTRIES_WITH_CONNECTED(mode3_connected_state_op_array),
    {0, nullptr},
};

// ---- Mode 4: the flash signalled to the server ---------------------------------

inline constexpr line_op mode4_idle_in_held_state_op_array[] = {
    {LUE_HOOK_ON, on_idle_lue_hook_on, LS_DIAL},
    {LNE_DISCONNECT, on_idle_lne_disconnect, LS_IDLE_ERROR},
    {LNE_CALL_IN, mode4_on_idle_in_held_lne_call_in, LS_CONNECTED},
    {LNE_LOCAL_RING, on_idle_lne_local_ring, LS_CT_FAILED},
    {LNE_CONNECT, on_idle_lne_connect, LS_IDLE},
    {LUE_LOGOUT, on_idle_lue_logout, LS_LOGOUT},
    {LNE_RETRIEVE, on_idle_lne_retrieve, LS_RETRIEVING},
    LINE_OPS_END,
};

inline constexpr line_op mode4_refer_state_op_array[] = {
    {LUE_HOOK_OFF, on_dial_lue_hook_off, LS_IDLE},
    {LUE_INPUT, on_mode4_refer_lue_input, LS_REFER},
    {LNE_DISCONNECT, on_dial_lne_disconnect, LS_DIAL_ERROR},
    {LNE_REMOTE_BUSY, on_dialing_lne_remote_busy, LS_REMOTE_BUSY},
    {LNE_CALL_END, on_connected_lne_call_end, LS_CALL_END},
    LINE_OPS_END,
};

inline constexpr line_op mode4_connected_state_op_array[] = {
    {LUE_HOOK_OFF, on_connected_lue_hook_off, LS_IDLE},
    {LUE_INPUT, on_connected_lue_input, LS_CONNECTED},
    {LNE_CALL_END, on_connected_lne_call_end, LS_CALL_END},
    {LUE_HOLD, on_connected_lue_hold, LS_HOLDING},
    {LUE_HOOK_FLASH, on_mode4_connected_lue_hook_flash, LS_CONNECTED},
    {LNE_HELD, on_connected_lne_held, LS_HELD},
    {LNE_RETRIEVE, mode4_on_connected_lne_retrieve, LS_IDLE_IN_HELD},
    {LNE_REFRESH, on_connected_lne_refresh, LS_CONNECTED},
    LINE_OPS_END,
};

inline constexpr line_state_entry_t mode4_line_state_entry[] = {
    DEFAULT_ENTRIES_WITH_CONNECTED(mode4_connected_state_op_array),
    {LS_IDLE_IN_HELD, mode4_idle_in_held_state_op_array},
    {LS_REFER, mode4_refer_state_op_array},
    {0, nullptr},
};
// clang-format on

// ---- Mode 5: one held call, no call waiting, consultation before transfer ------

inline constexpr line_op mode5_dial_state_op_array[] = {
    {LUE_HOOK_OFF, on_dial_lue_hook_off, LS_IDLE},
    {LUE_INPUT, mode5_on_dial_lue_input, LS_DIALING},
    {LNE_DISCONNECT, on_dial_lne_disconnect, LS_DIAL_ERROR},
    {LUE_HOLD, on_dial_lue_hold, LS_CONNECTED},
    {LUE_HOOK_FLASH, on_dial_lue_hook_flash, LS_CONNECTED},
    {LUE_TRANSFER, on_dial_lue_transfer, LS_CT_DIAL},
    {LNE_REFRESH, on_dial_lne_refresh, LS_DIAL},
    {LNE_RETRIEVE, on_dial_lne_retrieve, LS_CONNECTED},
    {LNE_INVITE_FAIL, mode5_on_dial_lne_invite_fail, LS_CONNECTED},
    LINE_OPS_END,
};

inline constexpr line_op mode5_dialing_state_op_array[] = {
    {LUE_HOOK_OFF, on_dialing_lue_hook_off, LS_IDLE},
    {LNE_TIMEOUT, on_dialing_lne_timeout, LS_CALL_END},
    {LNE_REMOTE_BUSY, on_dialing_lne_remote_busy, LS_REMOTE_BUSY},
    {LNE_REMOTE_RINGING, on_dialing_lne_remote_ringing, LS_REMOTE_RINGING},
    {LNE_REMOTE_IN_PROG, on_dialing_lne_remote_in_prog, LS_REMOTE_IN_PROG},
    {LNE_REMOTE_ANSWER, on_dialing_lne_remote_answer, LS_CONNECTED},
    {LUE_HOOK_FLASH, on_dialing_lue_hook_flash, LS_DIALING},
    {LUE_TRANSFER, on_dialing_lue_transfer, LS_CONNECTED},
    {LUE_BLIND_TRANSFER, mode5_on_dialing_lue_blind_transfer, LS_IDLE},
    LINE_OPS_END,
};

inline constexpr line_op mode5_remote_ringing_state_op_array[] = {
    {LUE_HOOK_OFF, on_remote_ringing_lue_hook_off, LS_IDLE},
    {LNE_REMOTE_ANSWER, on_remote_ringing_lne_remote_answer, LS_CONNECTED},
    {LNE_TIMEOUT, on_remote_ringing_lne_timeout, LS_CALL_END},
    {LNE_REMOTE_BUSY, on_remote_ringing_lne_remote_busy, LS_REMOTE_BUSY},
    {LUE_HOOK_FLASH, on_remote_ringing_lue_hook_flash, LS_REMOTE_RINGING},
    {LUE_TRANSFER, on_remote_ringing_lue_transfer, LS_CONNECTED},
    {LUE_BLIND_TRANSFER, mode5_on_remote_ringing_lue_blind_transfer, LS_IDLE},
    LINE_OPS_END,
};

inline constexpr line_op mode5_remote_in_prog_state_op_array[] = {
    {LUE_HOOK_OFF, on_remote_in_prog_lue_hook_off, LS_IDLE},
    {LNE_REMOTE_ANSWER, on_remote_in_prog_lne_remote_answer, LS_CONNECTED},
    {LNE_TIMEOUT, on_remote_in_prog_lne_timeout, LS_CALL_END},
    {LNE_REMOTE_BUSY, on_remote_in_prog_lne_remote_busy, LS_REMOTE_BUSY},
    {LUE_HOOK_FLASH, on_remote_in_prog_lue_hook_flash, LS_REMOTE_IN_PROG},
    {LUE_TRANSFER, on_remote_in_prog_lue_transfer, LS_CONNECTED},
    {LUE_BLIND_TRANSFER, mode5_on_remote_in_prog_lue_blind_transfer, LS_IDLE},
    LINE_OPS_END,
};

inline constexpr line_op mode5_connected_state_op_array[] = {
    {LUE_HOOK_OFF, on_connected_lue_hook_off, LS_IDLE},
    {LUE_INPUT, on_connected_lue_input, LS_CONNECTED},
    {LNE_CALL_END, on_connected_lne_call_end, LS_CALL_END},
    {LUE_HOLD, mode5_on_connected_lue_hold, LS_HOLDING},
    {LUE_HOOK_FLASH, mode5_on_connected_lue_hook_flash, LS_DIAL},
    {LUE_TRANSFER, on_connected_lue_transfer, LS_CT_DIAL},
    {LNE_HELD, on_connected_lne_held, LS_HELD},
    {LNE_REFRESH, on_connected_lne_refresh, LS_CONNECTED},
    {LUE_LOCAL_CONF, on_connected_lue_local_conf, LS_LOCAL_CONF},
    {LNE_LOCAL_TIMEOUT, on_connected_lne_gen_indication_tone, LS_CONNECTED},
    {LNE_REMOTE_BUSY, mode5_on_connected_lne_remote_busy, LS_REMOTE_BUSY},
    LINE_OPS_END,
};

inline constexpr line_op mode5_holding_state_op_array[] = {
    {LUE_HOLD, on_holding_lue_hold, LS_CONNECTED},
    {LNE_HELD, on_holding_lne_held, LS_HELD},
    {LUE_HOOK_OFF, on_holding_lue_hook_off, LS_IDLE},
    {LUE_HOOK_FLASH, on_holding_lue_hook_flash, LS_DIAL},
    {LNE_RETRIEVE, mode5_on_holding_lne_retrieve, LS_CONNECTED},
    {LNE_CALL_END, on_holding_lne_call_end, LS_CALL_END},
    {LNE_REFRESH, mode5_on_holding_lne_refresh, LS_CALL_END},
    {LNE_INVITE_FAIL, mode5_on_holding_lne_invite_fail, LS_CONNECTED},
    {LNE_REMOTE_BUSY, mode5_on_holding_lne_remote_busy, LS_REMOTE_BUSY},
    LINE_OPS_END,
};

inline constexpr line_op mode5_ct_dial_state_op_array[] = {
    {LUE_HOOK_OFF, on_ct_dial_lue_hook_off, LS_IDLE},
    {LUE_INPUT, mode5_on_ct_dial_lue_input, LS_CT_WAITING},
    {LUE_TRANSFER, on_ct_dial_lue_transfer, LS_CONNECTED},
    LINE_OPS_END,
};

inline constexpr line_op mode5_ct_waiting_state_op_array[] = {
    {LUE_HOOK_OFF, mode5_on_ct_waiting_lue_hook_off, LS_IDLE},
    {LUE_BLIND_TRANSFER, mode5_on_ct_waiting_lue_hook_off, LS_IDLE},
    {LUE_HOLD, mode5_on_ct_waiting_lue_hook_off, LS_IDLE},
    {LNE_REMOTE_RINGING, on_dialing_lne_remote_ringing, LS_CT_WAITING},
    {LNE_REMOTE_ANSWER, on_remote_ringing_lne_remote_answer, LS_CONNECTED},
    {LNE_REMOTE_BUSY, on_remote_ringing_lne_remote_busy, LS_REMOTE_BUSY},
    LINE_OPS_END,
};

inline constexpr line_state_entry_t mode5_line_state_entry[] = {
    {LS_IDLE, idle_state_op_array},
    {LS_IDLE_ERROR, idle_error_state_op_array},
    {LS_DIAL, mode5_dial_state_op_array},
    {LS_DIAL_ERROR, dial_error_state_op_array},
    {LS_DIALING, mode5_dialing_state_op_array},
    {LS_REMOTE_BUSY, remote_busy_state_op_array},
    {LS_REMOTE_RINGING, mode5_remote_ringing_state_op_array},
    {LS_REMOTE_IN_PROG, mode5_remote_in_prog_state_op_array},
    {LS_CONNECTED, mode5_connected_state_op_array},
    {LS_CALL_END, call_end_state_op_array},
    {LS_RINGING, ringing_state_op_array},
    {LS_RETRIEVING, retrieving_state_op_array},
    {LS_HOLDING, mode5_holding_state_op_array},
    {LS_HELD, held_state_op_array},
    {LS_HELD_ON_REMOTE_RINGING, held_on_remote_ringing_state_op_array},
    {LS_CT_DIAL, mode5_ct_dial_state_op_array},
    {LS_CT_WAITING, mode5_ct_waiting_state_op_array},
    {LS_CT_FAILED, local_ringing_state_op_array},
    {LS_LOCAL_CONF, local_conf_state_op_array},
    {LS_LOGOUT, logout_state_op_array},
    {LS_HW_FAIL, hw_fail_state_op_array},
    {0, nullptr},
};

constexpr line_state_handle_t mode1_line_state_handle = {mode1_line_state_entry, line_send_state};
constexpr line_state_handle_t mode2_line_state_handle = {mode2_line_state_entry, line_send_state};
constexpr line_state_handle_t mode3_line_state_handle = {mode3_line_state_entry, line_send_state};
constexpr line_state_handle_t mode4_line_state_handle = {mode4_line_state_entry, line_send_state};
constexpr line_state_handle_t mode5_line_state_handle = {mode5_line_state_entry, line_send_state};

const line_state_handle_t *line_mode_state_handle(int mode)
{
    switch (mode) {
    case 1:
        return &mode1_line_state_handle;
    case 2:
        return &mode2_line_state_handle;
    case 3:
        return &mode3_line_state_handle;
    case 4:
        return &mode4_line_state_handle;
    case 5:
        return &mode5_line_state_handle;
    default:
        return nullptr;
    }
}
