// The controller's own control pipe "/etc/ipin" and each channel's
// "/tmp/ipin%d": what they accept and which channel a command reaches.
#include "channel/fxo.h"
#include "core/atacfg.h"
#include "core/atalog.h"
#include "core/coordinator.h"
#include "core/ctl_pipe.h"
#include "core/ipp_info.h"
#include "device/led.h"
#include "device/reboot.h"
#include "gsm/gsm.h"
#include "gsm/sms.h"
#include "zeq_root.h"

#include <cstring>
#include <strings.h>

namespace {

constexpr int IPIN_AT_PAUSE_MS = 2000;

ctl_pipe *ipin_pipe;

void ipin_line(void *, char *line) { process_ipin_info(line); }

void channel_line(void *ctx, char *line) { process_ipp_info(static_cast<fxo_channel *>(ctx), line); }

fxo_channel *channel_at(int i)
{
    return static_cast<fxo_channel *>(get_channel_by_id(i));
}

void unplug_all()
{
    set_watchdog_state("100");
    for (int i = 0; i < COORDINATOR_SLOTS; ++i) {
        fxo_channel *ch = channel_at(i);
        if (!ch)
            continue;
        ata_emit_event(ch, "UNPLUG", nullptr);
        led_line_logout(ch->lamp);
        ata_set_line_status(ch, 0, "DOWN");
    }
}

void plug_all()
{
    set_watchdog_state("100");
    for (int i = 0; i < COORDINATOR_SLOTS; ++i) {
        if (fxo_channel *ch = channel_at(i))
            ata_emit_event(ch, "PLUG", nullptr);
    }
}

const char *label_or_none(const void *object)
{
    const char *s = ata_state_label(object);
    return s ? s : "(none)";
}

// "SMS <number> <text>": the owner's page sends an SMS through the module
// (send_sms checks the number and the text).
void ipin_send_sms(const char *args)
{
    const char *sp = std::strchr(args, ' ');
    if (!sp || sp == args) {
        ATA_LOG(2, "FAILED: SMS command without number and text");
        return;
    }
    std::string number(args, size_t(sp - args));
    if (!sms_phone_valid(number.c_str())) {
        ATA_LOG(2, "FAILED: SMS command to an invalid number refused");
        return;
    }
    ATA_LOG(4, "SMS to %s (%zu characters) from the control pipe", number.c_str(), std::strlen(sp + 1));
    send_sms(number.c_str(), sp + 1, 1);
}

} // namespace

void process_ipin_info(char *text)
{
    if (!text)
        return;
    // An SMS text never goes to the log.
    if (std::strncmp(text, "SMS ", 4) == 0) {
        ipin_send_sms(text + 4);
        return;
    }
    ATA_LOG(4, "%s", ata_log_text(text).c_str());
    if (std::strncmp(text, "NETDOWN", 7) == 0 || std::strncmp(text, "UNPLUG", 6) == 0)
        unplug_all();
    else if (std::strncmp(text, "PLUG", 4) == 0)
        plug_all();
    else if (strncasecmp(text, "AT", 2) == 0)
        gsm_push_cmd(text, IPIN_AT_PAUSE_MS);

    else if (std::strcmp(text, "STATE") == 0) {
        ATA_LOG(4, "ata state=%s", label_or_none(get_channel_by_id(0)));
        ATA_LOG(4, "gsm state=%s", label_or_none(gsm));
    }
}

int ipin_info_callback(void *ctx, int flags, int fd)
{
    return ctl_pipe_read(static_cast<ctl_pipe *>(ctx), flags, fd);
}

int ipin_callback_init()
{
    if (ipin_pipe)
        return 0;
    std::string path = zeq_path("/etc/ipin");
    ipin_pipe = ctl_pipe_open(path.c_str(), false, ipin_line, nullptr, ipin_info_callback);
    if (!ipin_pipe) {
        ATA_LOG(1, "SYS ERROR: %m");
        return -1;
    }
    return 0;
}

int channel_ipin_info_callback(void *ctx, int flags, int fd)
{
    return ctl_pipe_read(static_cast<ctl_pipe *>(ctx), flags, fd);
}

int create_channel_ipin_callback(fxo_channel *ch)
{
    if (!ch)
        return -1;
    std::string path = zeq_path_fmt("/tmp/ipin%d", ch->number);
    ch->pipe = ctl_pipe_open(path.c_str(), true, channel_line, ch, channel_ipin_info_callback);
    if (!ch->pipe) {
        ATA_LOG(1, "SYS ERROR: %m");
        return -1;
    }
    return 0;
}
