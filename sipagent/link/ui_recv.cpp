// What the controller sends: the words of the link, matched as prefixes in
// a fixed order; the first match decides.
#include "link/ui.h"

#include "line/line.h"
#include "line/line_engine.h"
#include "runtime/globals.h"
#include "runtime/log.h"
#include "sip/register.h"
#include "sip/sipmsg.h"

#include <cstdlib>
#include <cstring>

int32_t gi_mdebug_p = 0;

namespace {

struct ui_word {
    const char *prefix;
    size_t len; // bytes compared
    int (*act)(line *l, const char *text, size_t len);
};

int raise(line *l, int event)
{
    line_proc_event(l, event);
    return 0;
}

int ignore(line *, const char *, size_t) { return 0; }

// The pending-call selector of "hf1".."hf4" and ":retrieve1"..4: 0 when the
// character at at is not 1 to 4.
int selector(const char *text, size_t len, size_t at)
{
    if (len <= at || text[at] < '1' || text[at] > '4')
        return 0;
    return text[at] - '0';
}

// The text from offset on, less the trailing space that stood for the
// controller's newline; "" when the text is not longer than offset.
std::string tail_text(const char *text, size_t len, size_t offset)
{
    if (len <= offset)
        return {};
    std::string s(text + offset, len - offset);
    if (!s.empty() && s.back() == ' ')
        s.pop_back();
    return s;
}

int on_hook_on(line *l, const char *, size_t) { return raise(l, LUE_HOOK_ON); }
int on_hook_off(line *l, const char *, size_t) { return raise(l, LUE_HOOK_OFF); }

int on_flash(line *l, const char *text, size_t len)
{
    l->pending_select = selector(text, len, 2);
    return raise(l, LUE_HOOK_FLASH);
}

int on_hold(line *l, const char *, size_t) { return raise(l, LUE_HOLD); }
int on_transfer(line *l, const char *, size_t) { return raise(l, LUE_TRANSFER); }
int on_conf(line *l, const char *, size_t) { return raise(l, LUE_LOCAL_CONF); }
int on_logout(line *l, const char *, size_t) { return raise(l, LUE_LOGOUT); }
int on_login(line *l, const char *, size_t) { return raise(l, LUE_LOGIN); }
int on_btransfer(line *l, const char *, size_t) { return raise(l, LUE_BLIND_TRANSFER); }

int on_retrieve(line *l, const char *text, size_t len)
{
    l->pending_select = selector(text, len, 9);
    return raise(l, LUE_RETRIEVE);
}

int on_ced(line *l, const char *, size_t)
{
    return l->t38_enabled ? raise(l, LUE_T38) : 0;
}

int on_dispatch(line *l, const char *text, size_t) { return process_dispatch(l, text); }

int on_msg(line *l, const char *text, size_t len)
{
    if (len <= 4) {
        LOG_WARN("line %d: MSG without target", l->line_id);
        return 0;
    }
    std::string body(text + 4, len - 4);
    alias_message(l, body.c_str());
    return 0;
}

int on_ntf(line *l, const char *text, size_t len)
{
    if (len <= 4) {
        LOG_WARN("line %d: NTF without target", l->line_id);
        return 0;
    }
    std::string body(text + 4, len - 4);
    while (!body.empty() && body.back() == ' ')
        body.pop_back();
    alias_notify(l, body.c_str());
    return 0;
}

int on_dnd(line *l, const char *, size_t) { return raise(l, LUE_DND); }

int on_rpid(line *l, const char *text, size_t len)
{
    l->rpid = tail_text(text, len, 5);
    return 0;
}

int on_hw(line *l, const char *text, size_t len)
{
    return raise(l, len > 2 && text[2] == 'F' ? LNE_HW_FAIL : LNE_HW_OK);
}

// "GSM 1" / "GSM 0": the controller's GSM side can take a call now, or not
// (module unregistered, silent or busy). Kept for the box behind a proxy
// (line/gw_proxy.h); any other character after the space is ignored.
int on_gsm(line *l, const char *text, size_t len)
{
    if (len > 4 && (text[4] == '0' || text[4] == '1'))
        l->gsm_ready = text[4] - '0';
    return 0;
}

int on_mdebug(line *, const char *, size_t)
{
    gi_mdebug_p = 1;
    return 0;
}

int on_pnum(line *, const char *text, size_t len)
{
    gs_dial_digits = tail_text(text, len, 5);
    return 0;
}

constexpr ui_word ui_words[] = {
    {"hd", 2, on_hook_on},
    {"hu", 2, on_hook_off},
    {"hf", 2, on_flash},
    {"ssack", 5, ignore},
    {":hold", 5, on_hold},
    {":transfer", 9, on_transfer},
    {":conf", 5, on_conf},
    {":logout", 7, on_logout},
    {":login", 6, on_login},
    {":btransfer", 10, on_btransfer},
    {":retrieve", 9, on_retrieve},
    {"ced", 3, on_ced},
    {"DISPATCH", 8, on_dispatch},
    {"MSG", 3, on_msg},
    {"NTF", 3, on_ntf},
    {"DND", 3, on_dnd},
    {"RPID", 4, on_rpid},
    {"HW", 2, on_hw},
    {"mdebug", 6, on_mdebug},
    {"PNUM", 4, on_pnum},
    {"GSM", 3, on_gsm},
};

} // namespace

int line_ui_input(line *l, char *text, size_t len)
{
    if (!l || !text)
        return 0;
    len = strnlen(text, len);
    if (std::strncmp(text, "MSG", 3) != 0) {
        int replaced = 0;
        for (size_t i = 0; i < len; ++i)
            if (text[i] == '\n') {
                text[i] = ' ';
                ++replaced;
            }
        if (replaced)
            LOG("line %d: %d newline(s) replaced", l->line_id, replaced);
    }
    for (const ui_word &w : ui_words)
        if (len >= w.len && std::strncmp(text, w.prefix, w.len) == 0)
            return w.act(l, text, len);
    if (len == 0)
        return 0;
    // A dialled number (or DTMF digits): the whole text.
    l->input.assign(text, len);
    return raise(l, LUE_INPUT);
}

int process_dispatch(line *l, const char *text)
{
    if (!l || !text)
        return 0;
    if (!gi_dispatch) {
        LOG("line %d: dispatch mode off, ignored", l->line_id);
        return 0;
    }
    if (strnlen(text, 10) < 10) {
        LOG_WARN("line %d: DISPATCH without a number", l->line_id);
        return 0;
    }
    static constexpr int events[] = {LUE_DISPATCH_KEEP_HOLD, LUE_DISPATCH_KEEP_REJECT,
                                     LUE_DISPATCH_KEEP_WAIT, LUE_DISPATCH_DROP_ANSWER,
                                     LUE_DISPATCH_HOLD_ANSWER};
    int n = std::atoi(text + 9);
    if (n < 1 || n > 5) {
        LOG("line %d: DISPATCH %d ignored", l->line_id, n);
        return 0;
    }
    return raise(l, events[n - 1]);
}
