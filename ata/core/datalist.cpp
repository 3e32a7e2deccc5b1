// datalist: list operations over nodes taken from the list's private arena.
#include "datalist.h"

#include "core/atalog.h"

#include <cstdlib>
#include <cstring>
#include <new>

namespace {

constexpr size_t HEADER = sizeof(memblk);
// Space is handed out in multiples of a node's alignment, so every node the
// arena hands out is properly aligned whatever the pointer size.
constexpr size_t GRAIN = alignof(datanode);
static_assert(HEADER % GRAIN == 0, "block header keeps its space aligned");

size_t round_up(size_t n) { return (n + GRAIN - 1) / GRAIN * GRAIN; }

// The smallest block (4096 bytes or a larger power of two) whose space
// after the header holds the request.
size_t block_size_for(size_t request)
{
    size_t size = MEMBLK_SIZE;
    while (size - HEADER < request)
        size *= 2;
    return size;
}

unsigned char *block_space(memblk *b) { return reinterpret_cast<unsigned char *>(b) + HEADER; }

} // namespace


void *memblk_alloc(memblk **arena, size_t size)
{
    if (!arena)
        return nullptr;
    if (size > MEMBLK_MAX_REQUEST) {
        ATA_LOG(2, "requested block size exceeds the maximun limit(%d): %d",
                static_cast<int>(MEMBLK_MAX_REQUEST), static_cast<int>(size));
        std::abort();
    }
    size_t need = round_up(size ? size : 1);
    for (memblk *b = *arena; b; b = b->next) {
        if (b->left >= need) {
            unsigned char *p = block_space(b) + (b->capacity - b->left);
            b->left -= need;
            return p;
        }
    }
    size_t bsize = block_size_for(need);
    auto *b = static_cast<memblk *>(std::malloc(bsize));
    if (!b)
        return nullptr;
    b->capacity = (bsize - HEADER) / GRAIN * GRAIN;
    b->left = b->capacity - need;
    b->next = *arena;
    *arena = b;
    return block_space(b);
}

void memblk_free(datalist *list)
{
    if (!list)
        return;
    memblk *b = list->arena;
    while (b) {
        memblk *next = b->next;
        std::free(b);
        b = next;
    }
    list->arena = nullptr;
}

datalist *create_datalist()
{
    auto *list = static_cast<datalist *>(std::malloc(sizeof(datalist)));
    if (list)
        datalist_init(list);
    return list;
}

void datalist_init(datalist *list)
{
    if (list)
        std::memset(list, 0, sizeof *list);
}

int datalist_append(datalist *list, void *data)
{
    if (!list)
        return -1;
    datanode *node = list->free_nodes;
    if (node) {
        list->free_nodes = node->next;
    } else {
        node = static_cast<datanode *>(memblk_alloc(&list->arena, sizeof(datanode)));
        if (!node)
            return -1;
    }
    node->next = nullptr;
    node->data = data;
    if (list->last)
        list->last->next = node;
    else
        list->first = node;
    list->last = node;
    list->count++;
    return 0;
}

datanode *datalist_first(const datalist *list) { return list ? list->first : nullptr; }

datanode *datalist_next(const datanode *node) { return node ? node->next : nullptr; }

void *datalist_itdata(const datanode *node) { return node ? node->data : nullptr; }

int datalist_remove_data(datalist *list, const void *data)
{
    if (!list)
        return -1;
    datanode *prev = nullptr;
    for (datanode *n = list->first; n; prev = n, n = n->next) {
        if (n->data != data)
            continue;
        if (prev)
            prev->next = n->next;
        else
            list->first = n->next;
        if (list->last == n)
            list->last = prev;
        list->count--;
        n->data = nullptr;
        n->next = list->free_nodes;
        list->free_nodes = n;
        return 0;
    }
    return -1;
}

int datalist_size(const datalist *list) { return list ? list->count : 0; }

void datalist_free(datalist *list)
{
    if (!list)
        return;
    if (list->references != 0) {
        list->references--;
        return;
    }
    memblk_free(list);
    std::free(list);
}
