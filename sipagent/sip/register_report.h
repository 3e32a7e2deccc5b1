// How registration, subscription and incoming requests reach the lines:
// line events through the line engine, texts to the line controller. The
// two are reached through g_reg_line_ops, set by phone_set_hooks, so that
// tests can watch every event and text.
#pragma once

struct group;
struct line;

struct reg_line_ops {
    // Delivers a line event (LNE_...) to one line.
    void (*event)(line *l, int event);
    // Sends one text to the line's controller.
    void (*send)(line *l, const char *text);
};
// The line engine's and the link's functions once phone_set_hooks ran
// (null before); tests replace it.
extern reg_line_ops g_reg_line_ops;
// The ops the agent runs with (restores g_reg_line_ops).
reg_line_ops reg_line_ops_default();

void reg_line_event(line *l, int event);
// Every line of the group, in list order.
void reg_group_event(group *g, int event);
// The group's first line only.
void reg_first_line_event(group *g, int event);
void reg_line_send(line *l, const char *text);
void reg_group_send(group *g, const char *text);
// printf form of reg_group_send.
void reg_group_sendf(group *g, const char *fmt, ...) __attribute__((format(printf, 2, 3)));
// A successful registration or unregistration in the dialect of the lines:
// the text itself (default), nothing (old dialect 1), the register-state
// report "LOGIN" (state-report dialect 2).
void reg_group_login_report(group *g, const char *text);

#include "line/line_states.h"
