// The call record: creation, destruction and every place that held the call
// cleared when it goes.
#include "line/call.h"

#include "line/ct_session.h"
#include "line/line.h"
#include "link/ui.h"
#include "media/media_channel.h"
#include "runtime/globals.h"
#include "runtime/log.h"
#include "runtime/status_sip.h"
#include "sip/contact.h"
#include "runtime/record_cmp.h"

#include <osip2/osip.h>
#include <osip2/osip_dialog.h>
#include <osipparser2/osip_message.h>
#include <osipparser2/sdp_message.h>

#include <cctype>
#include <cstring>
#include <new>

int call_init(call *c, line *parent)
{
    if (!c)
        return -1;
    *c = call{};
    obj_init(&c->hdr, "call", parent ? &parent->hdr : nullptr, OBJ_INIT, call_destroy);
    c->dtmf_pt = gi_dtmf_pt;
    static uint32_t next_serial = 0;
    if (++next_serial == 0)
        ++next_serial;
    c->serial = next_serial;
    c->made_time = time(nullptr);
    return 0;
}

namespace {
int g_calls_alive = 0; // made by call_create and not destroyed yet
}

int call_alive() { return g_calls_alive; }

call *call_create(line *parent)
{
    auto *c = obj_new<call>(call_init, parent);
    if (!c)
        return nullptr;
    ++g_calls_alive;
    return c;
}

call *call_new(line *parent)
{
    call *c = call_create(parent);
    // A new call starts without the far end's out-of-band DTMF mode.
    if (c && parent)
        line_ui_cmd(parent, "T_OB_DTMF 0");
    return c;
}

void call_set_contact(call *c, contact *ct)
{
    if (!c || c->call_contact == ct)
        return;
    if (c->call_contact && c->call_contact->call_count > 0)
        c->call_contact->call_count--;
    c->call_contact = ct;
    if (ct)
        ct->call_count++;
}

line *call_line(const call *c)
{
    return c ? line_find_parent(c->hdr.parent) : nullptr;
}

// Takes the call out of whichever place of its line holds it.
static void call_leave_line(call *c)
{
    line *l = call_line(c);
    if (!l)
        return;
    if (l->current_call == c)
        l->current_call = nullptr;
    klist_unlink(&l->pending_calls, c);
    if (!c->rpid_sent.empty() && l->rpid == c->rpid_sent)
        l->rpid.clear();
    for (klist_node *n = l->ct_sessions.head; n; n = n->next)
        ct_session_forget_call(static_cast<ct_session *>(n->item), c);
}

void call_destroy(void *p)
{
    auto *c = static_cast<call *>(p);
    if (!c)
        return;
    if (c->hdr.alloc == OBJ_CREATE)
        status_sip_call_ended(c);
    call_leave_line(c);
    call_set_contact(c, nullptr);
    if (c->call_dialog) {
        osip_dialog_free(c->call_dialog);
        c->call_dialog = nullptr;
    }
    sdp_message_free(c->remote_sdp);
    sdp_message_free(c->local_sdp);
    c->remote_sdp = c->local_sdp = nullptr;
    osip_authorization_free(c->call_authorization);
    osip_authorization_free(c->call_proxy_authorization);
    c->call_authorization = c->call_proxy_authorization = nullptr;
    c->pai_user.clear();
    c->pai_name.clear();
    c->rpid_name.clear();
    c->forward_info.clear();
    if (c->hdr.alloc == OBJ_CREATE) {
        delete c;
        --g_calls_alive;
        LOG("calls alive %d, transfer sessions %d", g_calls_alive, ct_session_alive());
    }
}

void call_drop(call *c)
{
    if (!c)
        return;
    if (c->channel >= 0)
        call_close_media(c);
    call_destroy(c);
}

int call_cmp(const void *item, const void *key) { return record_cmp(item, key); }
int call_simple_cmp(const void *item, const void *key) { return record_cmp(item, key); }

int call_search_inv_trans_cmp(const void *item, const void *trans)
{
    auto *c = static_cast<const call *>(item);
    return c && trans && c->invite_trans == trans ? 0 : -1;
}

int call_search_reinv_trans_cmp(const void *item, const void *trans)
{
    auto *c = static_cast<const call *>(item);
    return c && trans && c->reinvite_trans == trans ? 0 : -1;
}

int call_dialog_uas_cmp(const void *item, const void *msg)
{
    auto *c = static_cast<const call *>(item);
    if (!c || !c->call_dialog || !msg)
        return -1;
    auto *m = const_cast<osip_message_t *>(static_cast<const osip_message_t *>(msg));
    return osip_dialog_match_as_uas(c->call_dialog, m) == 0 ? 0 : -1;
}

int call_dialog_uac_cmp(const void *item, const void *msg)
{
    auto *c = static_cast<const call *>(item);
    if (!c || !c->call_dialog || !msg)
        return -1;
    auto *m = const_cast<osip_message_t *>(static_cast<const osip_message_t *>(msg));
    return osip_dialog_match_as_uac(c->call_dialog, m) == 0 ? 0 : -1;
}

int call_contact_cmp(const void *item, const void *ct)
{
    auto *c = static_cast<const call *>(item);
    return c && ct && c->call_contact == ct ? 0 : -1;
}

int pending_call_contact_cmp(const void *item, const void *ct) { return call_contact_cmp(item, ct); }

namespace {

std::string trim(std::string s)
{
    size_t b = s.find_first_not_of(" \t");
    size_t e = s.find_last_not_of(" \t");
    return b == std::string::npos ? std::string() : s.substr(b, e - b + 1);
}

bool tag_equal(const std::string &want, const char *have)
{
    // RFC 3891: a tag of zero matches both a zero tag and none.
    if (!have || !*have)
        return want == "0";
    return want == have;
}

} // namespace

bool replaces_parse(const char *text, replaces_id *out)
{
    if (!text || !out)
        return false;
    *out = replaces_id{};
    std::string s(text);
    size_t semi = s.find(';');
    out->call_id = trim(s.substr(0, semi));
    bool have_to = false, have_from = false;
    while (semi != std::string::npos) {
        size_t next = s.find(';', semi + 1);
        std::string param = trim(s.substr(semi + 1, next == std::string::npos ? std::string::npos
                                                                               : next - semi - 1));
        semi = next;
        size_t eq = param.find('=');
        std::string name = trim(param.substr(0, eq));
        std::string value = eq == std::string::npos ? std::string() : trim(param.substr(eq + 1));
        for (auto &ch : name)
            ch = static_cast<char>(tolower(static_cast<unsigned char>(ch)));
        if (name == "to-tag") {
            if (have_to || value.empty())
                return false;
            have_to = true;
            out->to_tag = value;
        } else if (name == "from-tag") {
            if (have_from || value.empty())
                return false;
            have_from = true;
            out->from_tag = value;
        } else if (name == "early-only") {
            out->early_only = true;
        }
    }
    return !out->call_id.empty() && have_to && have_from;
}

bool replaces_match(const replaces_id &r, const osip_dialog_t *d)
{
    return d && d->call_id && r.call_id == d->call_id && tag_equal(r.to_tag, d->local_tag) &&
           tag_equal(r.from_tag, d->remote_tag);
}

int line_search_replaces(const void *item, const void *replaces)
{
    auto *c = static_cast<const call *>(item);
    replaces_id r;
    if (!c || !c->call_dialog || !replaces_parse(static_cast<const char *>(replaces), &r))
        return -1;
    return replaces_match(r, c->call_dialog) ? 0 : -1;
}
