// A telephone line of the agent: its calls, transfer sessions, sockets
// toward the line controller and the media gateway, and its state.
#pragma once

#include "runtime/klist.h"
#include "runtime/obj.h"

#include <string>
#include <sys/socket.h>

struct call;
struct alias;
struct media_caps; // codec list of the line (SDP offer and answer)
struct mgcli;      // media gateway client
struct mg_info;    // media gateway description from its greeting

enum { LINE_STATE_TEXT_LEN = 512 };

enum line_transfer_mode {
    TRANSFER_NONE = 0,
    TRANSFER_ARMED = 1,     // held party waits while a consultation call is dialled
    TRANSFER_CONF_REFER = 2 // conference REFER sent (mode 2)
};

struct line {
    obj hdr;                        // "line", parent = the group
    call *current_call = nullptr;   // the call the handset is attached to
    alias *line_alias = nullptr;    // account of the current or last call
    int line_state = 2;             // LS_IDLE_ERROR until registered
    int transfer_mode = TRANSFER_NONE;
    int ring_type = 1;              // cadence sent with "rg%d"
    int ui_sock = -1;               // datagram socket to the line controller
    int mg_sock = -1;               // socket to the media gateway
    int flash_hold = 0;             // a hook flash held the current call
    int pending_select = 0;         // 0 to 4: pending call a flash/retrieve refers to
    int fail_status = 0;            // status of the last failed outgoing INVITE
    media_caps *media_ctx = nullptr;
    std::string input;              // last free text from the controller; empty = none
    std::string dialed;             // number being dialled or last dialled
    std::string transfer_target;    // target of an attended transfer
    std::string mg_addr;            // media gateway address
    std::string ui_path;            // the controller's socket for this line
    std::string ui_cli_path;        // this line's own socket toward the controller
    std::string rpid;               // Remote-Party-ID text from the controller
    mgcli *mg_client = nullptr;
    mg_info *mg_gw_info = nullptr;
    klist pending_calls;            // of call, head first
    klist ct_sessions;              // of ct_session
    char state_text[LINE_STATE_TEXT_LEN] = {};
    int t38_enabled = 0;            // T.38 allowed (first two lines with the t38 option)
    int line_id = 0;                // 1-based number
    // Controller link (link/ui.h): how ui_sock reaches the controller.
    int ui_link = 0;                // ui_link_kind; 0 = no link
    sockaddr_storage ui_peer{};     // the controller's address (AF_UNIX or AF_INET)
    socklen_t ui_peer_len = 0;
    int timers_armed = 0;           // a line timer was armed (line_timers.h)
    std::string ui_console_rest;    // console link: start of a line not yet ended
    int gsm_ready = -1;             // the controller's last "GSM 0|1"; -1: never told
};

int line_init(line *l, obj *parent);
line *line_create(obj *parent);
// The line an object belongs to: itself or its nearest ancestor of that
// type; null when there is none.
inline line *line_find_parent(void *o) { return obj_find<line>(o, "line"); }
void line_destroy(void *l);
// Same record: 0, else -1 / 1.
int line_cmp(const void *item, const void *key);
// Line against a 1-based number (const int *).
int line_id_cmp(const void *item, const void *id);

// The dialled number as it is called: unless '#' is a digit or selects an
// account, a number of more than one character loses its last '#' and what
// follows; a lone "#" stays.
void trim_number(std::string &number);
