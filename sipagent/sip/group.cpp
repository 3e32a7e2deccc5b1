// The group record: creation and destruction with its lines and accounts.
#include "sip/group.h"

#include "line/line.h"
#include "sip/alias.h"
#include "runtime/record_cmp.h"

#include <new>

int group_init(group *g, obj *parent)
{
    if (!g)
        return -1;
    *g = group{};
    obj_init(&g->hdr, "group", parent, OBJ_INIT, group_destroy);
    klist_init(&g->lines, KLIST_UNORDERED, line_destroy, line_cmp);
    klist_init(&g->aliases, KLIST_UNORDERED, alias_destroy, alias_cmp);
    return 0;
}

group *group_create(obj *parent)
{
    auto *g = obj_new<group>(group_init, parent);
    if (!g)
        return nullptr;
    return g;
}

void group_destroy(void *p)
{
    auto *g = static_cast<group *>(p);
    if (!g)
        return;
    klist_destroy(&g->lines);
    klist_destroy(&g->aliases);
    obj_free(g);
}

int group_cmp(const void *item, const void *key) { return record_cmp(item, key); }
