// The object header every object of the agent begins with.
#pragma once

#include <cstdint>
#include <new>
#include <utility>

enum : int32_t {
    OBJ_INIT = 0xABCD,   // initialised in place by its init function
    OBJ_CREATE = 0xDCBA, // allocated by its create function
};

struct obj;
using obj_destroy_fn = void (*)(void *self);

struct obj {
    const char *type = nullptr; // "app", "phone", "line", ...
    obj *parent = nullptr;
    int32_t alloc = 0; // OBJ_INIT or OBJ_CREATE
    obj_destroy_fn destroy = nullptr;
};

// Fills a header.
void obj_init(obj *o, const char *type, obj *parent, int32_t alloc, obj_destroy_fn destroy);

// Starting with o itself, follows the parent chain and returns the first
// object whose type name equals type (ignoring case); null when none.
obj *obj_find_parent(obj *o, const char *type);

// Typed convenience: every record begins with its header, so the header's
// address is the record's.
template <typename T> inline T *obj_find(void *o, const char *type)
{
    return reinterpret_cast<T *>(obj_find_parent(static_cast<obj *>(o), type));
}

// The create tail of a record: a new T, initialised in place by
// init(record, args...) and marked as allocated; null when memory is short.
template <typename T, typename Init, typename... Args> T *obj_new(Init init, Args &&...args)
{
    auto *t = new (std::nothrow) T;
    if (!t)
        return nullptr;
    init(t, std::forward<Args>(args)...);
    t->hdr.alloc = OBJ_CREATE;
    return t;
}

// The destroy tail of a record: frees it when its create function made it
// (one initialised in place belongs to whoever holds it).
template <typename T> void obj_free(T *t)
{
    if (t && t->hdr.alloc == OBJ_CREATE)
        delete t;
}
