// What a line does when the agent stops: every call it holds ends at once,
// the way the far end expects to hear of it.
#pragma once

struct line;

// Ends every call of the line (current, pending and those of its transfer
// sessions): BYE for an established call, CANCEL for an outgoing one not
// answered yet, 480 for an incoming one not answered yet. Each call's media
// channel closes with it. The number of calls ended.
int line_end_calls(line *l);
