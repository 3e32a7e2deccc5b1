// Records of the resolver: cache entries (lookup_item) and asynchronous
// requests in progress (wait_item), with their comparisons.
#include "net/resolver.h"

#include <cstring>
#include <netdb.h>
#include <new>

namespace {

// Both records own a name and are freed only when their create made them.
template <typename T> void item_release(void *p)
{
    auto *item = static_cast<T *>(p);
    if (!item)
        return;
    std::string().swap(item->name);
    obj_free(item);
}

// Marks an item made by a create function; frees it when its init refused.
template <typename T> T *item_created(T *item, int init_rc)
{
    if (!item)
        return nullptr;
    if (init_rc != 0) {
        delete item;
        return nullptr;
    }
    item->hdr.alloc = OBJ_CREATE;
    return item;
}

} // namespace

int lookup_item_init(lookup_item *item, obj *parent, const char *name, uint32_t addr,
                     time_t expiry)
{
    if (!item || !name)
        return -1;
    obj_init(&item->hdr, "lookup_item", parent, OBJ_INIT, lookup_item_destroy);
    item->expiry = expiry;
    item->name = name;
    item->addr = addr;
    return 0;
}

lookup_item *lookup_item_create(obj *parent, const char *name, uint32_t addr, time_t expiry)
{
    auto *item = new (std::nothrow) lookup_item;
    return item_created(item, item ? lookup_item_init(item, parent, name, addr, expiry) : -1);
}

void lookup_item_destroy(void *p) { item_release<lookup_item>(p); }

int lookup_item_cmp(const void *a, const void *b)
{
    auto *x = static_cast<const lookup_item *>(a);
    auto *y = static_cast<const lookup_item *>(b);
    if (!x || !y)
        return 1;
    int r = std::strcmp(x->name.c_str(), y->name.c_str());
    return r < 0 ? -1 : (r > 0 ? 1 : 0);
}

int lookup_item_timeout_cmp(const void *p, const void *now)
{
    auto *item = static_cast<const lookup_item *>(p);
    if (!item || !now)
        return 1;
    return (item->expiry != 0 && item->expiry < *static_cast<const time_t *>(now)) ? 0 : 1;
}

int wait_item_init(wait_item *item, obj *parent, const char *name, void *ctx, resolver_cb cb)
{
    if (!item || !name)
        return -1;
    obj_init(&item->hdr, "wait_item", parent, OBJ_INIT, wait_item_destroy);
    item->deadline = resolver_now() + RESOLVER_WAIT_SEC;
    item->name = name;
    item->ctx = ctx;
    item->sent = 0;
    item->qid = 0;
    item->cb = cb;
    return 0;
}

wait_item *wait_item_create(obj *parent, const char *name, void *ctx, resolver_cb cb)
{
    auto *item = new (std::nothrow) wait_item;
    return item_created(item, item ? wait_item_init(item, parent, name, ctx, cb) : -1);
}

void wait_item_destroy(void *p) { item_release<wait_item>(p); }

int wait_item_search_cmp(const void *p, const void *h)
{
    auto *item = static_cast<const wait_item *>(p);
    auto *host = static_cast<const hostent *>(h);
    if (!item || !host)
        return 1;
    if (host->h_name && item->name == host->h_name)
        return 0;
    for (char **alias = host->h_aliases; alias && *alias; ++alias) {
        if (item->name == *alias)
            return 0;
    }
    return 1;
}

int wait_item_timeout_cmp(const void *p, const void *now)
{
    auto *item = static_cast<const wait_item *>(p);
    if (!item || !now)
        return 1;
    return item->deadline < *static_cast<const time_t *>(now) ? 0 : 1;
}
