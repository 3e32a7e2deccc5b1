// ktimer: timers sorted by expiry on the monotonic clock, fired and re-armed.
#include "runtime/ktimer.h"

#include "runtime/log.h"

#include <climits>
#include <ctime>
#include <new>

namespace {

void monotonic_now(int64_t *sec, int32_t *usec)
{
    timespec ts{};
    clock_gettime(CLOCK_MONOTONIC, &ts);
    *sec = ts.tv_sec;
    *usec = static_cast<int32_t>(ts.tv_nsec / 1000);
}

const ktimer_clock monotonic_clock = {monotonic_now};
const ktimer_clock *current_clock = &monotonic_clock;

struct cb_key {
    ktimer_fn callback;
    void *arg;
};

int match_callback_arg(const void *item, const void *key)
{
    auto *t = static_cast<const ktimer_item *>(item);
    auto *k = static_cast<const cb_key *>(key);
    return t->callback == k->callback && t->arg == k->arg ? 0 : 1;
}

int match_arg(const void *item, const void *key)
{
    return static_cast<const ktimer_item *>(item)->arg == key ? 0 : 1;
}

// a - b in microseconds.
int64_t diff_usec(int64_t a_sec, int32_t a_usec, int64_t b_sec, int32_t b_usec)
{
    return (a_sec - b_sec) * 1000000 + (a_usec - b_usec);
}

void add_ms(ktimer_item *t, int64_t base_sec, int32_t base_usec)
{
    t->expiry_sec = base_sec + t->interval / 1000;
    t->expiry_usec = base_usec + (t->interval % 1000) * 1000;
    correct_timeval(&t->expiry_sec, &t->expiry_usec);
}

} // namespace

void ktimer_set_clock(const ktimer_clock *clock)
{
    current_clock = clock && clock->now ? clock : &monotonic_clock;
}

void ktimer_now(int64_t *sec, int32_t *usec) { current_clock->now(sec, usec); }

void correct_timeval(int64_t *sec, int32_t *usec)
{
    if (!sec || !usec)
        return;
    *sec += *usec / 1000000;
    *usec %= 1000000;
    if (*usec < 0) {
        *usec += 1000000;
        (*sec)--;
    }
}

int ktimer_item_cmp(const void *a, const void *b)
{
    auto *x = static_cast<const ktimer_item *>(a);
    auto *y = static_cast<const ktimer_item *>(b);
    if (!x || !y)
        return 0;
    if (x->expiry_sec != y->expiry_sec)
        return x->expiry_sec > y->expiry_sec ? 1 : -1;
    if (x->expiry_usec != y->expiry_usec)
        return x->expiry_usec > y->expiry_usec ? 1 : -1;
    return 0;
}

void ktimer_item_destroy(void *item)
{
    auto *t = static_cast<ktimer_item *>(item);
    obj_free(t);
}

int ktimer_init(ktimer *timers, obj *parent)
{
    if (!timers)
        return -1;
    obj_init(&timers->hdr, "ktimer", parent, OBJ_INIT, nullptr);
    timers->pass = 0;
    return klist_init(&timers->list, KLIST_ASCENDING, ktimer_item_destroy, ktimer_item_cmp);
}

int ktimer_destroy(ktimer *timers)
{
    if (!timers)
        return -1;
    return klist_empty(&timers->list);
}

int ktimer_set(ktimer *timers, int interval_ms, ktimer_fn callback, void *arg)
{
    if (!timers || !callback)
        return -1;
    auto *t = new (std::nothrow) ktimer_item;
    if (!t) {
        LOG_ERR("malloc error!");
        return -1;
    }
    obj_init(&t->hdr, "ktimer_item", &timers->hdr, OBJ_CREATE, ktimer_item_destroy);
    t->interval = interval_ms;
    t->callback = callback;
    t->arg = arg;
    int64_t sec;
    int32_t usec;
    ktimer_now(&sec, &usec);
    add_ms(t, sec, usec);
    if (klist_insert(&timers->list, t) != 0) {
        ktimer_item_destroy(t);
        return -1;
    }
    return 0;
}

int ktimer_reset(ktimer *timers, ktimer_fn callback, void *arg)
{
    if (!timers)
        return -1;
    cb_key key{callback, arg};
    klist_delete_ex(&timers->list, &key, match_callback_arg);
    return 0;
}

int ktimer_reset_all(ktimer *timers, void *arg)
{
    if (!timers)
        return -1;
    while (klist_delete_ex(&timers->list, arg, match_arg) == 0) {
    }
    return 0;
}

int ktimer_get_timeout(ktimer *timers)
{
    if (!timers)
        return -1;
    auto *first = static_cast<ktimer_item *>(klist_first(&timers->list));
    if (!first)
        return -1;
    int64_t sec;
    int32_t usec;
    ktimer_now(&sec, &usec);
    int64_t left = diff_usec(first->expiry_sec, first->expiry_usec, sec, usec);
    if (left <= 0)
        return 0;
    int64_t ms = (left + 999) / 1000; // round up: waking early would spin
    return ms > INT_MAX ? INT_MAX : static_cast<int>(ms);
}

int ktimer_run(ktimer *timers)
{
    if (!timers)
        return -1;
    const uint64_t pass = ++timers->pass;
    for (;;) {
        int64_t sec;
        int32_t usec;
        ktimer_now(&sec, &usec);
        auto *t = static_cast<ktimer_item *>(klist_first(&timers->list));
        if (!t || diff_usec(sec, usec, t->expiry_sec, t->expiry_usec) <= 0)
            return 0;
        if (t->pass == pass)
            return 0; // re-armed in this pass: it fires again in the next one
        klist_pop(&timers->list);
        if (t->callback(t->arg) != 1) {
            ktimer_item_destroy(t);
            continue;
        }
        // Periodic: keep the phase unless the loop is late by more than 2 s.
        if (sec - t->expiry_sec > 2)
            add_ms(t, sec, usec);
        else
            add_ms(t, t->expiry_sec, t->expiry_usec);
        t->pass = pass;
        if (klist_insert(&timers->list, t) != 0)
            ktimer_item_destroy(t);
    }
}
