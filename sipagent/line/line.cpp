// The line record: creation and destruction with its calls, sessions, timers
// and sockets.
#include "line/line.h"

#include "line/call.h"
#include "line/ct_session.h"
#include "line/line_engine.h"
#include "line/line_timers.h"
#include "link/ui.h"
#include "media/media_sdp.h"
#include "runtime/globals.h"
#include "runtime/log.h"
#include "runtime/record_cmp.h"

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <new>

int line_init(line *l, obj *parent)
{
    if (!l)
        return -1;
    *l = line{};
    obj_init(&l->hdr, "line", parent, OBJ_INIT, line_destroy);
    line_state_handle_select(gi_omode);
    l->line_state = line_initial_state();
    klist_init(&l->pending_calls, KLIST_UNORDERED, call_destroy, call_cmp);
    klist_init(&l->ct_sessions, KLIST_UNORDERED, ct_session_destroy, ct_session_cmp_common);
    return 0;
}

line *line_create(obj *parent)
{
    auto *l = new (std::nothrow) line;
    if (!l) {
        // Nothing works without the line: give up at once.
        LOG_ERR("line create, malloc fail! %s", std::strerror(ENOMEM));
        std::exit(-1);
    }
    line_init(l, parent);
    l->hdr.alloc = OBJ_CREATE;
    return l;
}

void line_destroy(void *p)
{
    auto *l = static_cast<line *>(p);
    if (!l)
        return;
    line_timer_stop_all(l);
    line_disconnect_ui(l);
    if (l->current_call) {
        call_destroy(l->current_call);
        l->current_call = nullptr;
    }
    klist_destroy(&l->pending_calls);
    klist_destroy(&l->ct_sessions);
    line_media_destroy(l);
    l->line_alias = nullptr;
    obj_free(l);
}

int line_cmp(const void *item, const void *key) { return record_cmp(item, key); }

int line_id_cmp(const void *item, const void *id)
{
    auto *l = static_cast<const line *>(item);
    if (!l || !id)
        return -1;
    int want = *static_cast<const int *>(id);
    return l->line_id == want ? 0 : (l->line_id < want ? -1 : 1);
}
