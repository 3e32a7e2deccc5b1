// klist: insertion in order, search, removal and destruction of items.
#include "runtime/klist.h"

#include <new>

namespace {

klist_node *node_new(void *item, klist_node *next)
{
    return new (std::nothrow) klist_node{item, next};
}

// Unlinks node (whose predecessor is prev, or null at the head) and frees it;
// returns its item.
void *unlink_node(klist *list, klist_node *prev, klist_node *node)
{
    if (prev)
        prev->next = node->next;
    else
        list->head = node->next;
    if (list->tail == node)
        list->tail = prev;
    list->count--;
    void *item = node->item;
    delete node;
    return item;
}

// Finds the first node whose item matches key; *prev_out gets its predecessor.
klist_node *find(klist *list, const void *key, klist_cmp_fn match, klist_node **prev_out)
{
    klist_node *prev = nullptr;
    for (klist_node *n = list->head; n; prev = n, n = n->next) {
        if (match(n->item, key) == 0) {
            if (prev_out)
                *prev_out = prev;
            return n;
        }
    }
    return nullptr;
}

} // namespace

int klist_init(klist *list, int kind, klist_destroy_fn destroy, klist_cmp_fn compare)
{
    if (!list || kind < KLIST_UNORDERED || kind > KLIST_DESCENDING)
        return -1;
    list->head = list->tail = nullptr;
    list->count = 0;
    list->kind = kind;
    list->destroy = destroy;
    list->compare = compare;
    return 0;
}

int klist_empty(klist *list)
{
    if (!list)
        return -1;
    while (list->head) {
        void *item = unlink_node(list, nullptr, list->head);
        if (list->destroy)
            list->destroy(item);
    }
    return 0;
}

int klist_destroy(klist *list) { return klist_empty(list); }

int klist_push(klist *list, void *item)
{
    if (!list || list->kind != KLIST_UNORDERED)
        return -1;
    klist_node *n = node_new(item, list->head);
    if (!n)
        return -1;
    list->head = n;
    if (!list->tail)
        list->tail = n;
    list->count++;
    return 0;
}

int klist_push_back(klist *list, void *item)
{
    if (!list || list->kind != KLIST_UNORDERED)
        return -1;
    klist_node *n = node_new(item, nullptr);
    if (!n)
        return -1;
    if (list->tail)
        list->tail->next = n;
    else
        list->head = n;
    list->tail = n;
    list->count++;
    return 0;
}

int klist_insert(klist *list, void *item)
{
    if (!list || list->kind == KLIST_UNORDERED || !list->compare)
        return -1;
    const int direction = list->kind == KLIST_ASCENDING ? 1 : -1;
    klist_node *prev = nullptr;
    klist_node *at = list->head;
    // Stop before the first node that is strictly greater (in the list's
    // direction): equal items keep their arrival order.
    while (at && direction * list->compare(at->item, item) != 1) {
        prev = at;
        at = at->next;
    }
    klist_node *n = node_new(item, at);
    if (!n)
        return -1;
    if (prev)
        prev->next = n;
    else
        list->head = n;
    if (!at)
        list->tail = n;
    list->count++;
    return 0;
}

void *klist_pop(klist *list)
{
    if (!list || !list->head)
        return nullptr;
    return unlink_node(list, nullptr, list->head);
}

void *klist_pop_back(klist *list)
{
    if (!list || !list->tail)
        return nullptr;
    klist_node *prev = nullptr;
    for (klist_node *n = list->head; n != list->tail; n = n->next)
        prev = n;
    return unlink_node(list, prev, list->tail);
}

int klist_delete(klist *list, const void *key)
{
    if (!list)
        return -1;
    return klist_delete_ex(list, key, list->compare);
}

int klist_delete_ex(klist *list, const void *key, klist_cmp_fn match)
{
    klist_node *prev = nullptr;
    if (!list || !match)
        return -1;
    klist_node *n = find(list, key, match, &prev);
    if (!n)
        return -1;
    void *item = unlink_node(list, prev, n);
    if (list->destroy)
        list->destroy(item);
    return 0;
}

void *klist_remove_get(klist *list, const void *key, klist_cmp_fn match)
{
    klist_node *prev = nullptr;
    if (!list || !match)
        return nullptr;
    klist_node *n = find(list, key, match, &prev);
    return n ? unlink_node(list, prev, n) : nullptr;
}

int klist_unlink(klist *list, const void *item)
{
    if (!list)
        return -1;
    klist_node *prev = nullptr;
    for (klist_node *n = list->head; n; prev = n, n = n->next) {
        if (n->item == item) {
            unlink_node(list, prev, n);
            return 0;
        }
    }
    return -1;
}

void *klist_search(klist *list, const void *key)
{
    if (!list)
        return nullptr;
    return klist_search_ex(list, key, list->compare);
}

void *klist_search_ex(klist *list, const void *key, klist_cmp_fn match)
{
    if (!list || !match)
        return nullptr;
    klist_node *n = find(list, key, match, nullptr);
    return n ? n->item : nullptr;
}

void *klist_first(klist *list) { return list && list->head ? list->head->item : nullptr; }

void *klist_last(klist *list) { return list && list->tail ? list->tail->item : nullptr; }

void *klist_next(klist *list, const void *item)
{
    if (!list)
        return nullptr;
    for (klist_node *n = list->head; n; n = n->next) {
        if (n->item == item)
            return n->next ? n->next->item : nullptr;
    }
    return nullptr;
}

int klist_do(klist *list, void *arg, klist_do_fn fn)
{
    if (!list || !fn)
        return -1;
    for (klist_node *n = list->head; n;) {
        klist_node *next = n->next;
        if (fn(n->item, arg) != 0)
            return -1;
        n = next;
    }
    return 0;
}
