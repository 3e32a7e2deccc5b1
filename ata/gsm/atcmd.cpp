// AT command text: the checks of what may reach the module, and the paced
// command queue.
#include "gsm/atcmd.h"

#include "cfgcheck.h"

#include <cstring>
#include <strings.h>

namespace {

// Takes an unsigned char because plain char may be signed: a byte such as 0xE9 would then be
// negative and count as below 32.
bool is_control(unsigned char c) { return c < 32 || c == 127; }

// Commands of a call, by their beginning.
constexpr const char *CALL_CONTROL[] = {"ATD", "ATA", "ATH", "AT+VTS", "AT+CPAS"};

} // namespace

int at_number_valid(const char *number) { return cfg_dial_number_valid(number) ? 1 : 0; }

int at_dtmf_valid(char key)
{
    return (key >= '0' && key <= '9') || key == '*' || key == '#' || (key >= 'A' && key <= 'D');
}

// Refuses Ctrl-Z as well, so the body of an SMS cannot pass here; gsm_push_sms checks it with
// at_sms_text_valid and queues it directly.
int at_command_valid(const char *text)
{
    if (!text)
        return 0;
    size_t n = std::strlen(text);
    if (n == 0 || n > GSM_WRITE_MAX)
        return 0;
    for (size_t i = 0; i < n; ++i)
        if (is_control(static_cast<unsigned char>(text[i])))
            return 0;
    return 1;
}

int at_sms_text_valid(const char *text)
{
    if (!text)
        return 0;
    size_t n = std::strlen(text);
    if (n > GSM_SMS_MAX)
        return 0;
    for (size_t i = 0; i < n; ++i)
        if (text[i] != '\n' && is_control(static_cast<unsigned char>(text[i])))
            return 0;
    return 1;
}

// Matches beginnings and ignores case, so "atd123;" and "AT+VTS=5" both count.
int at_is_call_control(const char *text)
{
    if (!text)
        return 0;
    for (const char *p : CALL_CONTROL)
        if (strncasecmp(text, p, std::strlen(p)) == 0)
            return 1;
    return 0;
}

int gsm_queue_room(const gsm_queue *q, const char *text)
{
    if (!q || !text)
        return 0;
    if (static_cast<int>(q->cmds.size()) < GSM_QUEUE_MAX)
        return 1;
    // Dialling, answering and hanging up get in even when the queue is full, so it can grow past
    // GSM_QUEUE_MAX. AT+VTS and AT+CPAS do not, although they are call control too.
    for (const char *p : {"ATD", "ATA", "ATH"})
        if (strncasecmp(text, p, 3) == 0)
            return 1;
    return 0;
}

void gsm_queue_push(gsm_queue *q, const char *text, int pause_ms, bool glued)
{
    if (!q || !text)
        return;
    // A glued text is never call control, even if an SMS happens to begin with "ATA"; otherwise it
    // would be moved away from its command.
    gsm_cmd c{text, pause_ms < 0 ? GSM_DEFAULT_PAUSE_MS : pause_ms, !glued && at_is_call_control(text) != 0,
              glued};
    if (!c.call) {
        q->cmds.push_back(std::move(c));
        return;
    }
    // Behind the call control already waiting, and behind a text whose
    // command was written already (it must follow that command).
    auto it = q->cmds.begin();
    // With ATD, AT+CSQ waiting, AT+VTS=5 lands between them. A waiting AT+CMGS stops the walk at
    // once, so call control goes in front of it and the pair stays together.
    while (it != q->cmds.end() && (it->call || it->glued))
        ++it;
    q->cmds.insert(it, std::move(c));
}

int gsm_queue_has(const gsm_queue *q, const char *text)
{
    if (!q || !text)
        return 0;
    for (const gsm_cmd &c : q->cmds)
        if (c.text == text)
            return 1;
    return 0;
}

int gsm_queue_remove(gsm_queue *q, const char *prefix)
{
    if (!q || !prefix)
        return 0;
    size_t n = std::strlen(prefix);
    size_t before = q->cmds.size();
    // Unlike at_is_call_control, this comparison minds upper and lower case.
    std::erase_if(q->cmds, [&](const gsm_cmd &c) { return !c.glued && c.text.compare(0, n, prefix) == 0; });
    return static_cast<int>(before - q->cmds.size());
}

int gsm_queue_size(const gsm_queue *q) { return q ? static_cast<int>(q->cmds.size()) : 0; }

int gsm_queue_pop(gsm_queue *q, gsm_cmd *out)
{
    if (!q || q->cmds.empty())
        return -1;
    // A null out just discards the first command.
    if (out)
        *out = std::move(q->cmds.front());
    q->cmds.pop_front();
    return 0;
}

void gsm_queue_clear(gsm_queue *q)
{
    if (q)
        q->cmds.clear();
}
