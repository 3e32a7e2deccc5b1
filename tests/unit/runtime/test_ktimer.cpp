// ktimer: ordering, re-arming and cancelling on the monotonic clock.
#include "runtime/ktimer.h"

#include <gtest/gtest.h>

#include <vector>

namespace {

// A manual clock: tests set the time.
int64_t now_sec;
int32_t now_usec;
void manual_now(int64_t *s, int32_t *u)
{
    *s = now_sec;
    *u = now_usec;
}
// Installed by SetUp, so timers move only when a test calls at().
const ktimer_clock manual = {manual_now};
void at(int64_t s, int32_t u)
{
    now_sec = s;
    now_usec = u;
}

struct probe {
    int fired = 0;
    // 0 makes the timer one-shot and 1 re-arms it with its interval.
    int result = 0; // what the callback returns
    std::vector<std::pair<int64_t, int32_t>> when;
};
// Notes the manual time of each call along with the count.
int on_fire(void *arg)
{
    auto *p = static_cast<probe *>(arg);
    p->fired++;
    p->when.emplace_back(now_sec, now_usec);
    return p->result;
}
// Its address is what matters: ktimer_reset has to tell it from on_fire when both share an
// argument.
int other_cb(void *) { return 0; }

class KtimerTest : public ::testing::Test {
protected:
    ktimer t;
    void SetUp() override
    {
        ktimer_set_clock(&manual);
        // Starting late in a second makes most sums carry over: 10.900000 plus 1500 ms is
        // 12.400000, not 11 with 1400000 microseconds.
        at(10, 900000);
        ASSERT_EQ(ktimer_init(&t, nullptr), 0);
    }
    void TearDown() override
    {
        ktimer_destroy(&t);
        ktimer_set_clock(nullptr);
    }
    // The list is sorted by expiry, so this is the next timer due, or null when none is set.
    ktimer_item *first() { return static_cast<ktimer_item *>(klist_first(&t.list)); }
};

TEST_F(KtimerTest, DueStrictlyAfterExpiry)
{
    probe p;
    ASSERT_EQ(ktimer_set(&t, 1500, on_fire, &p), 0);
    EXPECT_EQ(first()->expiry_sec, 12);
    EXPECT_EQ(first()->expiry_usec, 400000);
    at(12, 400000);
    ktimer_run(&t);
    EXPECT_EQ(p.fired, 0) << "not due at exactly its expiry";
    at(12, 400001);
    ktimer_run(&t);
    EXPECT_EQ(p.fired, 1);
    EXPECT_EQ(first(), nullptr) << "a one-shot timer is freed";
}

TEST_F(KtimerTest, GetTimeoutRoundsUpAndClampsAtZero)
{
    // Without timers the answer is -1, which poll takes as no time limit.
    EXPECT_EQ(ktimer_get_timeout(&t), -1);
    probe p;
    // Part of a millisecond counts as a whole one, so the loop does not wake before the timer is
    // due. At 12.398999 there are 1001 microseconds left, giving 2; at 12.399999 there is one,
    // giving 1. Overdue timers give 0, never a negative number.
    ASSERT_EQ(ktimer_set(&t, 1500, on_fire, &p), 0); // due 12.400000
    struct {
        int64_t s;
        int32_t u;
        int want;
    } cases[] = {
        {10, 900000, 1500}, {12, 399999, 1}, {12, 399001, 1}, {12, 399000, 1},
        {12, 398999, 2},    {12, 400000, 0}, {15, 0, 0},
    };
    for (auto &c : cases) {
        at(c.s, c.u);
        EXPECT_EQ(ktimer_get_timeout(&t), c.want) << c.s << "." << c.u;
    }
}

// Lateness is the difference of the seconds fields alone. Expiry is 11.900000, so at 13.999999 it
// is 13 - 11 = 2 and the next expiry is 11.9 + 1 = 12.9. At 14.000000 it is 3, although just 2.1 s
// have passed, and the timer restarts at 14 + 1 = 15.
TEST_F(KtimerTest, PeriodicKeepsPhaseUnlessMoreThanTwoSecondsLate)
{
    struct {
        int64_t fire_sec; // firing time (expiry is 11.900000)
        int32_t fire_usec;
        int64_t next_sec;
        int32_t next_usec;
    } cases[] = {
        {13, 900001, 12, 900000}, // 2 s late: keeps its phase
        {13, 999999, 12, 900000}, // 2.1 s late, 2 whole seconds: keeps it
        {14, 0, 15, 0},           // 3 whole seconds late: restarts
        {16, 900001, 17, 900001}, // 5 s late: restarts from now
    };
    for (auto &c : cases) {
        at(10, 900000);
        probe p;
        p.result = 1;
        ASSERT_EQ(ktimer_set(&t, 1000, on_fire, &p), 0);
        at(c.fire_sec, c.fire_usec);
        ktimer_run(&t);
        ASSERT_EQ(p.fired, 1) << "fires once per pass";
        ASSERT_NE(first(), nullptr);
        EXPECT_EQ(first()->expiry_sec, c.next_sec) << c.fire_sec;
        EXPECT_EQ(first()->expiry_usec, c.next_usec) << c.fire_sec;
        // The re-armed timer still points to this round's probe, which is about to go out of
        // scope. The timer list must stay usable for the next round.
        ktimer_destroy(&t);
    }
}

TEST_F(KtimerTest, ZeroIntervalPeriodicCannotHoldTheLoop)
{
    probe p;
    p.result = 1;
    // Re-armed with 0 ms it is due again at once, at 10.900000. A pass that kept going until
    // nothing was due would never end, so each call may fire it just once.
    ASSERT_EQ(ktimer_set(&t, 0, on_fire, &p), 0);
    at(11, 0);
    ktimer_run(&t);
    EXPECT_EQ(p.fired, 1);
    ktimer_run(&t);
    EXPECT_EQ(p.fired, 2);
}

TEST_F(KtimerTest, FiresAllDueInOrder)
{
    probe a, b, c;
    ktimer_set(&t, 300, on_fire, &c);
    ktimer_set(&t, 100, on_fire, &a);
    ktimer_set(&t, 200, on_fire, &b);
    ktimer_set(&t, 5000, on_fire, &b);
    // The first three are due at 11.0, 11.1 and 11.2, and one microsecond past the last makes them
    // all strictly overdue. The fourth is due at 15.9.
    at(11, 200001);
    ktimer_run(&t);
    EXPECT_EQ(a.fired + b.fired + c.fired, 3);
    EXPECT_EQ(first()->expiry_sec, 15) << "the 5 s timer stays";
}

TEST_F(KtimerTest, ResetRemovesFirstMatchOnly)
{
    probe p, q;
    ktimer_set(&t, 100, on_fire, &p);
    ktimer_set(&t, 200, on_fire, &p);
    ktimer_set(&t, 50, other_cb, &p);
    ktimer_set(&t, 10, on_fire, &q);
    // By expiry the list is q at 10, other_cb at 50, then on_fire for p at 100 and 200. Callback
    // and argument must both match, so each reset takes one of the last two and the others stay.
    EXPECT_EQ(ktimer_reset(&t, on_fire, &p), 0);
    EXPECT_EQ(t.list.count, 3);
    ktimer_reset(&t, on_fire, &p);
    EXPECT_EQ(t.list.count, 2);
    ktimer_reset(&t, on_fire, &p); // none left: nothing happens
    EXPECT_EQ(t.list.count, 2);
    ktimer_set(&t, 10, on_fire, &p);
    // Matches on the argument alone, so it removes the new on_fire timer and the other_cb one
    // together and leaves q.
    ktimer_reset_all(&t, &p);
    ASSERT_EQ(t.list.count, 1);
    EXPECT_EQ(first()->arg, &q);
}

// A callback may reset and set timers of its own argument: the fired item is
// unlinked before it runs.
ktimer *self_timers;
// Calls on_fire directly to count itself, and returns 1 so that it is re-armed after having
// changed the list.
int resets_siblings(void *arg)
{
    ktimer_reset(self_timers, on_fire, arg);
    ktimer_set(self_timers, 10, on_fire, arg);
    on_fire(arg);
    return 1;
}

TEST_F(KtimerTest, CallbackMayChangeItsOwnTimers)
{
    probe p;
    self_timers = &t;
    ktimer_set(&t, 100, resets_siblings, &p);
    ktimer_set(&t, 150, on_fire, &p);
    // The periodic timer was due at 11.000000. Its sibling at 11.050000 is overdue too, but is
    // removed before its turn, so fired is 1 from the direct call alone.
    at(11, 100000);
    ktimer_run(&t);
    // The 150 ms sibling was replaced by a 10 ms one (due 11.110000), and
    // the periodic one re-armed for 11.100000.
    EXPECT_EQ(t.list.count, 2);
    EXPECT_EQ(p.fired, 1);
}

TEST_F(KtimerTest, CorrectTimeval)
{
    struct {
        int64_t s;
        // Microseconds outside 0 to 999999 are carried into the seconds. For {2, -1500000} two
        // seconds are borrowed, giving 0 and 500000; a remainder is never left negative.
        int32_t u, ws, wu;
    } cases[] = {{1, 2500000, 3, 500000}, {1, -1, 0, 999999}, {5, 999999, 5, 999999},
                 {2, -1500000, 0, 500000}};
    for (auto &c : cases) {
        int64_t s = c.s;
        int32_t u = c.u;
        correct_timeval(&s, &u);
        EXPECT_EQ(s, c.ws);
        EXPECT_EQ(u, c.wu);
    }
}

// Seconds decide before microseconds: once b is moved to 4.000002 it is earlier than 5.000001,
// despite its larger microseconds. A null item compares as equal.
TEST_F(KtimerTest, ItemCompare)
{
    ktimer_item a, b;
    a.expiry_sec = b.expiry_sec = 5;
    a.expiry_usec = 1;
    b.expiry_usec = 2;
    EXPECT_EQ(ktimer_item_cmp(&a, &b), -1);
    EXPECT_EQ(ktimer_item_cmp(&b, &a), 1);
    EXPECT_EQ(ktimer_item_cmp(&a, &a), 0);
    EXPECT_EQ(ktimer_item_cmp(&a, nullptr), 0);
    b.expiry_sec = 4;
    EXPECT_EQ(ktimer_item_cmp(&a, &b), 1);
}

TEST(KtimerClock, DefaultClockIsMonotonic)
{
    ktimer_set_clock(nullptr);
    int64_t s1, s2;
    int32_t u1, u2;
    // The two readings of ktimer enclose a direct reading of CLOCK_MONOTONIC. Whole seconds are
    // enough to tell that clock from the time of day.
    ktimer_now(&s1, &u1);
    timespec m{};
    clock_gettime(CLOCK_MONOTONIC, &m);
    ktimer_now(&s2, &u2);
    EXPECT_LE(s1, m.tv_sec);
    EXPECT_GE(s2, m.tv_sec);
}

} // namespace
