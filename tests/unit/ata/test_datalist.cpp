// datalist: order, removal, reuse of removed nodes, the arena and its blocks.
#include "core/datalist.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <memory>
#include <vector>

namespace {

struct ListDeleter {
    void operator()(datalist *l) const { datalist_free(l); }
};
using list_ptr = std::unique_ptr<datalist, ListDeleter>;

std::vector<intptr_t> contents(const datalist *l)
{
    std::vector<intptr_t> v;
    for (datanode *n = datalist_first(l); n; n = datalist_next(n))
        v.push_back(reinterpret_cast<intptr_t>(datalist_itdata(n)));
    return v;
}

void *item(intptr_t i) { return reinterpret_cast<void *>(i); }

size_t blocks(const datalist *l)
{
    size_t n = 0;
    for (memblk *b = l->arena; b; b = b->next)
        ++n;
    return n;
}

TEST(Datalist, AppendKeepsOrderAndCount)
{
    list_ptr l(create_datalist());
    ASSERT_TRUE(l);
    EXPECT_EQ(datalist_size(l.get()), 0);
    EXPECT_EQ(datalist_first(l.get()), nullptr);
    for (intptr_t i = 1; i <= 3; ++i)
        ASSERT_EQ(datalist_append(l.get(), item(i)), 0);
    EXPECT_EQ(contents(l.get()), (std::vector<intptr_t>{1, 2, 3}));
    EXPECT_EQ(datalist_size(l.get()), 3);
}

TEST(Datalist, RemoveFirstMiddleLastAndAbsent)
{
    struct Case {
        std::vector<intptr_t> start;
        intptr_t remove;
        int result;
        std::vector<intptr_t> after;
    };
    const Case cases[] = {
        {{1, 2, 3}, 1, 0, {2, 3}},
        {{1, 2, 3}, 2, 0, {1, 3}},
        {{1, 2, 3}, 3, 0, {1, 2}},
        {{1, 2, 3}, 4, -1, {1, 2, 3}},
        {{}, 1, -1, {}},
        {{5, 5}, 5, 0, {5}}, // only the first match goes
    };
    for (const Case &c : cases) {
        list_ptr l(create_datalist());
        for (intptr_t i : c.start)
            datalist_append(l.get(), item(i));
        EXPECT_EQ(datalist_remove_data(l.get(), item(c.remove)), c.result);
        EXPECT_EQ(contents(l.get()), c.after);
        EXPECT_EQ(datalist_size(l.get()), static_cast<int>(c.after.size()));
        // The last-node pointer still works: appending goes to the end.
        datalist_append(l.get(), item(9));
        std::vector<intptr_t> expect = c.after;
        expect.push_back(9);
        EXPECT_EQ(contents(l.get()), expect);
    }
}

TEST(Datalist, RemovedNodesAreReusedBeforeTheArenaGrows)
{
    list_ptr l(create_datalist());
    datalist_append(l.get(), item(1));
    memblk *arena = l->arena;
    size_t left = arena->left;
    datalist_remove_data(l.get(), item(1));
    datalist_append(l.get(), item(2));
    EXPECT_EQ(l->arena->left, left);
    EXPECT_EQ(contents(l.get()), (std::vector<intptr_t>{2}));
}

TEST(Datalist, ManyNodesSpillIntoNewBlocksAndStayAligned)
{
    list_ptr l(create_datalist());
    const int n = 2000; // more nodes than one 4096-byte block holds
    for (intptr_t i = 0; i < n; ++i)
        ASSERT_EQ(datalist_append(l.get(), item(i)), 0);
    EXPECT_GT(blocks(l.get()), 1u);
    EXPECT_EQ(datalist_size(l.get()), n);
    intptr_t expect = 0;
    for (datanode *node = datalist_first(l.get()); node; node = datalist_next(node)) {
        EXPECT_EQ(reinterpret_cast<uintptr_t>(node) % alignof(datanode), 0u);
        EXPECT_EQ(reinterpret_cast<intptr_t>(datalist_itdata(node)), expect++);
    }
}

TEST(Datalist, ReferencesDelayTheFree)
{
    datalist *l = create_datalist();
    datalist_append(l, item(1));
    l->references = 1;
    datalist_free(l); // drops the reference only
    EXPECT_EQ(l->references, 0);
    EXPECT_EQ(datalist_size(l), 1);
    datalist_free(l);
}

TEST(Memblk, BlockSizesFollowTheRequest)
{
    struct Case {
        size_t request;
        size_t min_capacity;
    };
    const Case cases[] = {{1, 1}, {16, 16}, {4000, 4000}, {4090, 4090}, {12000, 12000}, {65528, 65528}};
    for (const Case &c : cases) {
        memblk *arena = nullptr;
        void *p = memblk_alloc(&arena, c.request);
        ASSERT_NE(p, nullptr) << c.request;
        ASSERT_NE(arena, nullptr);
        EXPECT_GE(arena->capacity, c.min_capacity) << c.request;
        // Power of two blocks, 4096 bytes at least.
        size_t total = arena->capacity + sizeof(memblk);
        EXPECT_GE(total, MEMBLK_SIZE);
        datalist l{};
        l.arena = arena;
        memblk_free(&l);
        EXPECT_EQ(l.arena, nullptr);
    }
}

TEST(MemblkDeathTest, OversizedRequestAborts)
{
    memblk *arena = nullptr;
    EXPECT_DEATH(memblk_alloc(&arena, 65532), "");
}

} // namespace
