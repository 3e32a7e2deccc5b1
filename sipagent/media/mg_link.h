// Supervision of each line's media gateway: a monitor connection that
// notices when the daemon goes away, and a one-second retry timer that
// greets the daemon again and rebuilds the line's codec list.
#pragma once

struct line;
struct group;
struct ktimer;
struct ksock;

// Starts the media gateway connection of every line of the group.
int group_connect_mg(group *g);

// Starts the 1000 ms connect timer of a line (replacing one already set).
int line_connect_mg(line *l, ktimer *timers);
// Timer callback (argument: the line): 0 when connected, 1 to try again.
int line_connect_mg_timer(void *arg);
// Monitor connection callbacks (context: the line).
int mg_trans_send(ksock *entry);
int mg_trans_recv(ksock *entry);
int mg_trans_error(ksock *entry);
// The monitor connection of a line: the line's gateway address in any of
// the client's forms; a local one is bound to the line's own path first.
int create_mg_socket(line *l);
// The monitor's own local path: "/tmp/.mg_cli%d" (line index) under the root.
const char *mg_monitor_path(const line *l, char *buf, int size);
// Stops a line's supervision: timer, monitor registration and connection,
// gateway client (tests and orderly shutdown).
void line_disconnect_mg(line *l);
