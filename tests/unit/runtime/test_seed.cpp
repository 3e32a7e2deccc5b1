// The process's random numbers: every draw new, any length of bytes, and a
// child made by fork drawing its own sequence, not its parent's.
#include "runtime/seed.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <set>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

namespace {

uint64_t draw64() { return static_cast<uint64_t>(process_random32()) << 32 | process_random32(); }

TEST(ProcessRandom, DrawsDoNotRepeatAndBytesFillAnyLength)
{
    seed_process_random();
    std::set<uint64_t> seen;
    for (int i = 0; i < 4000; ++i)
        EXPECT_TRUE(seen.insert(draw64()).second);
    for (size_t n : {1u, 3u, 12u, 33u}) {
        std::vector<unsigned char> a(n + 1, 0xA5), b(n + 1, 0xA5);
        process_random_bytes(a.data(), n);
        process_random_bytes(b.data(), n);
        EXPECT_EQ(a[n], 0xA5) << "wrote past " << n;
        if (n >= 3) {
            EXPECT_NE(a, b);
        }
    }
}

TEST(ProcessRandom, ChildAfterForkDrawsItsOwnSequence)
{
    seed_process_random();
    int fds[2];
    ASSERT_EQ(pipe(fds), 0);
    pid_t pid = fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
        uint64_t v[4];
        for (auto &x : v)
            x = draw64();
        _exit(write(fds[1], v, sizeof v) == static_cast<ssize_t>(sizeof v) ? 0 : 1);
    }
    uint64_t mine[4];
    for (auto &x : mine)
        x = draw64();
    uint64_t theirs[4] = {};
    ASSERT_EQ(read(fds[0], theirs, sizeof theirs), static_cast<ssize_t>(sizeof theirs));
    int status = 0;
    waitpid(pid, &status, 0);
    close(fds[0]);
    close(fds[1]);
    for (int i = 0; i < 4; ++i)
        EXPECT_NE(mine[i], theirs[i]);
}

} // namespace
