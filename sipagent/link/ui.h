// The agent's side of the line-controller link: one datagram socket per
// line toward its controller (AF_UNIX, or UDP when the controller address is
// an IPv4 address, or the console when the line has no controller address),
// the queue of outgoing messages, and the words the controller sends.
//
// Every message to the controller goes through line_ui_cmd (raw text, sent
// as it stands) or line_ui_printf (formatted; every %s argument is cleaned
// of control characters, see ui_text.h). Use line_ui_printf for anything
// that carries text from a peer.
#pragma once

#include <cstddef>
#include <cstdint>

struct line;
struct group;
struct klist;
struct ksock;

enum ui_link_kind : int {
    UI_LINK_NONE = 0,    // no link (yet)
    UI_LINK_UNIX = 1,    // AF_UNIX datagram socket, messages sent to the controller's path
    UI_LINK_UDP = 2,     // UDP socket connected to the controller's address
    UI_LINK_CONSOLE = 3, // standard input and output
};

// Longest datagram the agent reads from its controller.
enum : size_t { UI_RECV_MAX = 65534 };

// Media-gateway debug switch, turned on by the controller word "mdebug".
extern int32_t gi_mdebug_p;

// Makes the link socket: UDP connected to address when it is an IPv4
// address ("a.b.c.d" or "a.b.c.d:port", port 5060 by default), else AF_UNIX
// bound at own_path (any file there is removed first; the socket file gets
// mode 0600). type: SOCK_DGRAM. The descriptor, or -1 (logged).
int create_ui_socket(const char *address, int type, const char *own_path);

// Opens the link of one line and registers it with the socket list: the
// socket to the line's controller address (ui_path; own path ui_cli_path),
// or the console when the line has no controller address. Sends the opening
// message of the dialect ("RSIP", or the START-IN-PROGRESS state report; the
// old dialect sends nothing). 0, or -1 ("socket create error!"): the line
// then works without controller.
int line_connect_ui(line *l, klist *sockets);
// Every line of the group (the socket list of the group's application).
int group_connect_ui(group *g);
// Closes the line's link and unregisters it (tests, and a line that goes).
void line_disconnect_ui(line *l);

// Queues one message (text and its NUL) to the line's controller. 0 when
// queued, -1 when the line has no link or the entry cannot be made.
int line_ui_cmd(line *l, const char *text);
// Formats like ui_format (every %s cleaned) and queues the result (at most
// 1023 characters). 0 or -1 as line_ui_cmd.
int line_ui_printf(line *l, const char *fmt, ...) __attribute__((format(printf, 2, 3)));

// Socket callbacks of a link (entry->ctx is the line).
int ui_trans_send(ksock *entry);
int ui_trans_recv(ksock *entry);
int ui_trans_error(ksock *entry);

// Acts on one received controller datagram of len bytes (changed in place:
// newlines become spaces unless it begins with "MSG"). Returns 0.
int line_ui_input(line *l, char *text, size_t len);
// "DISPATCH <n>": the operator's choice on a waiting call (gi_dispatch).
int process_dispatch(line *l, const char *text);

