// The transfer session record: creation, destruction and the calls it owns.
#include "line/ct_session.h"

#include "line/call.h"
#include "line/line.h"
#include "line/line_timers.h"
#include "runtime/log.h"
#include "runtime/record_cmp.h"

#include <new>

int ct_session_init(ct_session *s, line *parent)
{
    if (!s)
        return -1;
    *s = ct_session{};
    obj_init(&s->hdr, "ct_session", parent ? &parent->hdr : nullptr, OBJ_INIT, ct_session_destroy);
    return 0;
}

namespace {
int g_sessions_alive = 0;
}

int ct_session_alive() { return g_sessions_alive; }

ct_session *ct_session_create(line *parent)
{
    auto *s = obj_new<ct_session>(ct_session_init, parent);
    if (!s)
        return nullptr;
    ++g_sessions_alive;
    return s;
}

void ct_session_destroy(void *p)
{
    auto *s = static_cast<ct_session *>(p);
    if (!s)
        return;
    // Its timers die with it.
    if (ktimer *t = line_timer_list(line_find_parent(s->hdr.parent))) {
        ktimer_reset(t, ct_session_release_timer, s);
        ktimer_reset(t, ct_session_wait_timer, s);
    }
    for (call **slot : {&s->first_call, &s->second_call}) {
        call *c = *slot;
        *slot = nullptr; // let go first: the call leaves the session as it dies
        call_destroy(c);
    }
    if (s->hdr.alloc == OBJ_CREATE) {
        delete s;
        --g_sessions_alive;
        LOG("calls alive %d, transfer sessions %d", call_alive(), g_sessions_alive);
    }
}

int ct_session_cmp_common(const void *item, const void *key) { return record_cmp(item, key); }

int ct_session_cmp_trans(const void *item, const void *trans)
{
    auto *s = static_cast<const ct_session *>(item);
    if (!s || !trans)
        return -1;
    for (const call *c : {s->first_call, s->second_call})
        if (c && call_search_inv_trans_cmp(c, trans) == 0)
            return 0;
    return -1;
}

int ct_session_cmp_dialog_uac(const void *item, const void *msg)
{
    auto *s = static_cast<const ct_session *>(item);
    if (!s)
        return -1;
    for (const call *c : {s->first_call, s->second_call})
        if (c && call_dialog_uac_cmp(c, msg) == 0)
            return 0;
    return -1;
}

int ct_session_cmp_dialog_uas(const void *item, const void *msg)
{
    auto *s = static_cast<const ct_session *>(item);
    if (!s)
        return -1;
    for (const call *c : {s->first_call, s->second_call})
        if (c && call_dialog_uas_cmp(c, msg) == 0)
            return 0;
    return -1;
}

int ct_session_cmp_call(const void *item, const void *c)
{
    auto *s = static_cast<const ct_session *>(item);
    return s && c && (s->first_call == c || s->second_call == c) ? 0 : -1;
}

bool ct_session_forget_call(ct_session *s, const call *c)
{
    if (!s || !c)
        return false;
    bool held = false;
    if (s->first_call == c) {
        s->first_call = nullptr;
        held = true;
    }
    if (s->second_call == c) {
        s->second_call = nullptr;
        held = true;
    }
    return held;
}
