// A group: telephone lines and the SIP accounts that serve them.
#pragma once

#include "runtime/klist.h"
#include "runtime/obj.h"

struct group {
    obj hdr;       // "group", parent = the phone
    klist lines;   // of line, destroyed with line_destroy
    klist aliases; // of alias, destroyed with alias_destroy, compared by dial digits
};

int group_init(group *g, obj *parent);
group *group_create(obj *parent);
// The group an object belongs to: itself or its nearest ancestor of that
// type; null when there is none.
inline group *group_find_parent(void *o) { return obj_find<group>(o, "group"); }
void group_destroy(void *g);
// Group work (link/ui.h: every line connects to its controller; media/:
// to its media gateway; sip/register.h: the accounts register and
// subscribe to message summaries).
// Same record: 0, else -1 / 1.
int group_cmp(const void *item, const void *key);
