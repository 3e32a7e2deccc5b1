// The object header: initialisation and the walk up the parent chain by type
// name.
#include "runtime/obj.h"

#include <strings.h>

void obj_init(obj *o, const char *type, obj *parent, int32_t alloc, obj_destroy_fn destroy)
{
    if (!o)
        return;
    o->type = type;
    o->parent = parent;
    o->alloc = alloc;
    o->destroy = destroy;
}

obj *obj_find_parent(obj *o, const char *type)
{
    if (!type)
        return nullptr;
    for (; o; o = o->parent) {
        if (o->type && strcasecmp(o->type, type) == 0)
            return o;
    }
    return nullptr;
}
