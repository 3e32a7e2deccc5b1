// Serial input of the GSM module: reads, line assembly and the report table.
#include "channel/fxo.h"
#include "core/atacfg.h"
#include "core/atalog.h"
#include "core/status_ata.h"
#include "group/group.h"
#include "gsm/gsm.h"
#include "gsm/gsm_private.h"
#include "gsm/sms.h"
#include "syscfg.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <strings.h>
#include <unistd.h>

namespace {

constexpr size_t TTY_READ_MAX = 512;
constexpr size_t SENDER_MAX = 64;

gsm_lines tty_lines;
bool sms_text_next; // the line before was an SMS header

fxo_channel *owner_of(fxo_channel *channel) { return gsm && gsm->owner ? gsm->owner : channel; }

void raise_on(fxo_channel *ch, const char *name)
{
    if (ch)
        ata_emit_event(ch, name, nullptr);
}

// The number after the first character c of line, or -1 when there is none.
int number_after(const char *line, char c)
{
    const char *p = std::strchr(line, c);
    if (!p)
        return -1;
    ++p;
    while (*p == ' ')
        ++p;
    if (*p < '0' || *p > '9')
        return -1;
    return std::atoi(p);
}

// The text between the first pair of double quotes at or after from, with
// its quotes when keep_quotes; false when there is no such pair.
bool quoted(const char *from, bool keep_quotes, std::string *out)
{
    const char *q1 = std::strchr(from, '"');
    if (!q1)
        return false;
    const char *q2 = std::strchr(q1 + 1, '"');
    if (!q2)
        return false;
    if (keep_quotes)
        out->assign(q1, q2 + 1);
    else
        out->assign(q1 + 1, q2);
    return true;
}

void on_ring(fxo_channel *ch, char *)
{
    if (get_syscfg_long(0, "L1_DISABLE_IN") != 0)
        return;
    gsm_login = 1;
    // Any ring tells that the module forwards nothing.
    reset_cli_cf();
    // A ring while a call is up is a second call, which the channel cannot
    // take: it must not look like a new incoming call.
    if (gsm && ata_current_state(gsm) == &gsm_in_call_state) {
        ATA_LOG(4, "RING during a call, ignored");
        return;
    }
    if (ch) {
        std::free(ch->caller_number);
        ch->caller_number = nullptr;
    }
    gsm_call_in_ring();
}

void on_model(fxo_channel *, char *line) { emit_event_to_gsm("ATCGMM", line); }

// The module is idle before the channel hears of the end, so that the
// channel's own end of the call ("GSMOutCall") writes no ATH: the call is
// gone already, and an ATH could only hang up a call that rings next.
void on_call_end(fxo_channel *ch, char *)
{
    gsm_call_ended();
    raise_on(ch, "GSMDropCall");
    gsm_login = 1;
}

void on_creg(fxo_channel *, char *line)
{
    if (!std::strchr(line, ','))
        return;
    int stat = number_after(line, ',');
    if (stat == 1 || stat == 5) {
        gsm_login = 1;
        setsyscfg("GSM_STATUS", "LOGIN");
    } else {
        gsm_login = 0;
        setsyscfg("GSM_STATUS", "LOGOUT");
    }
}

void on_csq(fxo_channel *, char *line)
{
    emit_event_to_gsm("GSMHeartBeat", nullptr);
    char *comma = std::strchr(line, ',');
    char *colon = std::strchr(line, ':');
    if (!comma || !colon || colon > comma)
        return;
    std::string signal(colon + 1, comma);
    setsyscfg("GSM_SIGNAL", signal.c_str());
}

// The call's ATD or ATA still waits in the queue.
bool call_not_written_yet()
{
    for (const gsm_cmd &c : gsm->queue.cmds)
        if (strncasecmp(c.text.c_str(), "ATD", 3) == 0 || strncasecmp(c.text.c_str(), "ATA", 3) == 0)
            return true;
    return false;
}

void on_cpas(fxo_channel *ch, char *line)
{
    emit_event_to_gsm("GSMHeartBeat", nullptr);
    if (!std::strchr(line, ':'))
        return;
    int n = number_after(line, ':');
    if (n == 0) {
        // Nothing going on while the module carries a call: the call is
        // gone. The module is idle then, whatever the channel waits for.
        // An answer to a poll written before the call's ATD or ATA (one
        // left queued by an offer the caller gave up) says nothing of it.
        if (gsm && ata_current_state(gsm) == &gsm_in_call_state && !call_not_written_yet())
            gsm_call_gone("no call activity");
        raise_on(ch, "GSMIdle");
    } else if (n == 4) {
        gsm_state_poll_stop();
        raise_on(ch, "GSMInCalling");
    } else {
        raise_on(ch, "GSMInUsed");
    }
}

// An error answer to ATA or ATD: the call to answer or to dial is not there.
void on_error(fxo_channel *, char *)
{
    const std::string &last = gsm_last_written();
    if (strncasecmp(last.c_str(), "ATA", 3) == 0 || strncasecmp(last.c_str(), "ATD", 3) == 0)
        gsm_call_gone(last.c_str());
}

void on_cmt(fxo_channel *, char *line)
{
    std::string sender;
    if (std::strlen(line) > 6 && quoted(line + 6, true, &sender) && sender.size() <= SENDER_MAX + 2) {
        std::free(p_num);
        p_num = strdup(sender.c_str());
    }
    sms_text_next = true;
}

void on_clip(fxo_channel *ch, char *line)
{
    std::string number;
    if (std::strlen(line) <= 6 || !quoted(line + 6, false, &number))
        return;
    if (!at_number_valid(number.c_str())) {
        ATA_LOG(2, "FAILED: caller number refused: %s", gsm_log_escape(number).c_str());
        return;
    }
    ATA_LOG(4, "CID=%s", number.c_str());
    if (ch) {
        std::free(ch->caller_number);
        ch->caller_number = strdup(number.c_str());
    }
}

struct report {
    const char *prefix;
    size_t len;
    void (*handle)(fxo_channel *ch, char *line);
};

constexpr report REPORTS[] = {
    {"RING", 4, on_ring},         {"GTM900", 6, on_model},     {"NO CARRIER", 10, on_call_end},
    {"NO ANSWER", 9, on_call_end}, {"BUSY", 4, on_call_end},   {"+CREG", 5, on_creg},
    {"+CSQ", 4, on_csq},          {"+CPAS", 5, on_cpas},       {"+CMT", 4, on_cmt},
    {"+CLIP", 5, on_clip},        {"ERROR", 5, on_error},      {"+CME ERROR", 10, on_error},
};

void tty_line(void *ctx, char *line) { parse_tty_info(static_cast<fxo_channel *>(ctx), line); }

} // namespace

std::string gsm_log_escape(const std::string &text)
{
    std::string out;
    for (unsigned char c : text) {
        if (c < 32 || c >= 127) {
            char b[8];
            std::snprintf(b, sizeof b, "\\x%02x", c);
            out += b;
        } else {
            out += static_cast<char>(c);
        }
    }
    return out;
}

void gsm_tty_reset()
{
    gsm_lines_init(&tty_lines);
    sms_text_next = false;
}

void parse_tty_info(fxo_channel *channel, char *line)
{
    if (!line)
        return;
    fxo_channel *ch = owner_of(channel);
    status_ata_gsm_heard(line, sms_text_next);
    // The line after an SMS header is the text of the SMS, whatever it
    // reads: it goes to the SMS handler and nowhere else.
    if (sms_text_next) {
        sms_text_next = false;
        handle_sms(line);
        return;
    }
    if (line[0] == '\0' || (line[0] == '\r' && line[1] == '\0'))
        return;
    for (const report &r : REPORTS) {
        if (strncasecmp(line, r.prefix, r.len) == 0) {
            ATA_LOG(4, "GSM: %s", gsm_log_escape(ata_log_text(line)).c_str());
            r.handle(ch, line);
            return;
        }
    }
    ATA_LOG(4, "GSM: %s", gsm_log_escape(ata_log_text(line)).c_str());
}

int tty_callback(void *context, int flags, int fd)
{
    if (flags & APPFW_FD_READ) {
        char buf[TTY_READ_MAX];
        ssize_t n = read(fd, buf, sizeof buf);
        if (n < 0) {
            // Nothing to read after all: wait for the next readable pass.
            if (errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR)
                return 0;
            ATA_LOG(1, "SYS ERROR: %m");
            gsm_tty_lost();
            return -1;
        }
        if (n == 0) {
            // The port hung up; a level-triggered loop would see it readable
            // for ever, so it is closed and opened again later.
            ATA_LOG(2, "FAILED: GSM serial port hung up");
            gsm_tty_lost();
            return -1;
        }
        if (gsm)
            gsm->heard_ms = appfw_now_ms();
        gsm_lines_feed(&tty_lines, buf, static_cast<size_t>(n), tty_line, context);
        return 0;
    }
    if (flags & APPFW_FD_ERROR) {
        ATA_LOG(1, "SYS ERROR: %m");
        gsm_tty_lost();
        return -1;
    }
    return 0;
}
