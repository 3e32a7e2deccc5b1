// The GSM module: power sequence, heartbeat watchdog, module states, the
// command queue and the information timer. The serial input and its report
// table are in gsm_parse.cpp.
#include "gsm/gsm.h"

#include "gsm/gsm_port.h"
#include "gsm/gsm_private.h"

#include "channel/fxo.h"
#include "core/atacfg.h"
#include "core/atalog.h"
#include "core/status_ata.h"
#include "device/gpio.h"
#include "devio.h"
#include "serial_port.h"
#include "group/group.h"
#include "syscfg.h"
#include "zeq_root.h"

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <string>
#include <unistd.h>

// Runs the GSM module as a state machine fed by timers, serial input and the channel. gsm_init
// opens the port, creates the timers and starts the power sequence, which ends in the idle state;
// dialling or a ring leads from there into the call states, and the end of the call leads back.
// Handlers do not write to the port: gsm_push_cmd and gsm_push_sms queue commands, and the send
// timer takes them out one by one through gsm_send_cmd and gsm_write. In the idle state a
// heartbeat must keep coming, or the module is power-cycled. These globals are shared with the
// serial parser and the group server.
gsm_module *gsm = nullptr;
int gsm_login = 0;
int sms_mode_set = 0;
int heart_beat_enable = 0;
appfw_timer *gsm_state_timer = nullptr;
appfw_timer *gsm_call_in_timer = nullptr;
int tty_fd = -1;
char *p_num = nullptr;

namespace {

constexpr int INFO_PERIOD_MS = 5000;
constexpr int SEND_PERIOD_MS = 1000;
constexpr int HEARTBEAT_MS = 1000;
constexpr int STATE_POLL_MS = 1500;
constexpr int REOPEN_MS = 1000;
constexpr int IDLE_WATCH_S = 20;
constexpr int DIAL_CMD_MAX = 127;

// Keeps gsm_write to one log line per closure; tty_open clears it.
bool port_closed_logged;

// Watchdog and power-pulse timing of the module states (seconds).
constexpr int POWER_ON_DELAY_S = 3;
// After a lost heartbeat the line goes high 1 s later and low again after POWER_PULSE_S, so the
// module is back in the idle state about 3 s after the loss is noticed.
constexpr int POWER_AFTER_LOSS_S = 1;
constexpr int POWER_PULSE_S = 2;

int gsm_power_line() { return static_cast<int>(get_syscfg_long(5, "GSM_PW")); }
int gsm_reset_line() { return static_cast<int>(get_syscfg_long(6, "GSM_RESET")); }

// Loading the state again restarts its 20 s watch, which is how a heartbeat keeps
// gsm_module_disconnect from running.
void load_idle(gsm_module *m) { _ata_load_state(m, "GSM IDLE STATE", &gsm_idle_state, IDLE_WATCH_S, 1, nullptr); }

// The event fires after the given seconds and drives the next step: GSMPWH raises the power line,
// GSMPWL lowers it.
void load_init(gsm_module *m, int seconds, const char *event)
{
    _ata_load_state(m, "GSM INIT STATE", &gsm_init_state, seconds, 1, event);
}

gsm_module *module_of(void *object) { return static_cast<gsm_module *>(object); }

void raise_on_owner(const char *name, void *arg)
{
    if (gsm && gsm->owner)
        ata_emit_event(gsm->owner, name, arg);
}

// A dial the module refused ends the channel's call on the next loop pass,
// once the channel's own handler has returned.
void drop_tick(void *) { raise_on_owner("GSMDropCall", nullptr); }

void refuse_dial()
{
    if (gsm && gsm->drop_timer)
        start_timer(gsm->drop_timer, 1);
}

// Handlers of the module states.

int gsm_power_h(void *object, const char *, void *)
{
    int line = gsm_power_line();
    ATA_LOG(4, "power h");
    ATA_LOG(4, "GSM_PW=%d", line);
    write_gpio(line, 1);
    module_of(object)->power_key_down = 1;
    sms_mode_set = 0;
    gsm_login = 0;
    load_init(module_of(object), POWER_PULSE_S, "GSMPWL");
    return 0;
}

int gsm_power_l(void *object, const char *, void *)
{
    write_gpio(gsm_power_line(), 0);
    module_of(object)->power_key_down = 0;
    load_idle(module_of(object));
    return 0;
}

// The model is stored as the module sent it, less its line end.
int gsm_get_model(void *object, const char *, void *arg)
{
    std::string model = arg ? static_cast<const char *>(arg) : "";
    while (!model.empty() && (model.back() == '\r' || model.back() == '\n'))
        model.pop_back();
    setsyscfg("GSM_MODEL", model.c_str());
    if (model.compare(0, 6, "GTM900") != 0)
        return 0;
    // A module that answers is on: a pulse of its key would switch it off.
    // The power sequence ends here, and a key pressed already is let go.
    gsm_module *m = module_of(object);
    if (ata_current_state(m) == &gsm_init_state)
        ATA_LOG(4, "GSM module answers: no power pulse");
    if (m->power_key_down) {
        write_gpio(gsm_power_line(), 0);
        m->power_key_down = 0;
    }
    load_idle(m);
    return 0;
}

// Bound in the idle state only, as is OnTimedOut, so a call is not cut short by a missing
// heartbeat.
int gsm_heart_beat(void *object, const char *, void *)
{
    const char *model = getsyscfg("GSM_MODEL");
    // One model query waiting is enough: a silent module must not pile
    // them up in the queue.
    if ((!model || !*model) && !gsm_queue_has(&module_of(object)->queue, "AT+CGMM"))
        gsm_push_cmd("AT+CGMM", -1);
    load_idle(module_of(object));
    return 0;
}

int gsm_module_disconnect(void *object, const char *, void *)
{
    ATA_LOG(3, "CHECK POINT: no heartbeat of the GSM module, power cycle");
    setsyscfg("GSM_STATUS", "LOGOUT");
    gsm_login = 0;
    sms_mode_set = 0;
    load_init(module_of(object), POWER_AFTER_LOSS_S, "GSMPWH");
    return 0;
}

// The pre-in-call state binds this too, so further rings of the same call simply load that state
// again.
int gsm_in_call(void *object, const char *, void *)
{
    gsm_module *m = module_of(object);
    m->call_dir = GSM_CALL_INCOMING;
    _ata_load_state(m, "GSM PRE IN CALL STATE", &gsm_pre_in_call_state, 0, 1, nullptr);
    return 0;
}

int gsm_dial_out(void *object, const char *, void *arg)
{
    gsm_module *m = module_of(object);
    const char *number = static_cast<const char *>(arg);
    if (!at_number_valid(number)) {
        ATA_LOG(2, "FAILED: GSM dial refused, bad number \"%s\"", gsm_log_escape(number ? number : "").c_str());
        refuse_dial();
        return -1;
    }
    char cmd[DIAL_CMD_MAX + 8];
    // The ';' makes it a voice call. With at most 32 characters of number the command is 36 long,
    // well inside the buffer.
    std::snprintf(cmd, sizeof cmd, "ATD%s;", number);
    // The state changes only once the command is queued, so a refused dial leaves the module idle
    // and ready for the next one.
    if (gsm_push_cmd(cmd, -1) < 0) {
        refuse_dial();
        return -1;
    }
    // Starts the AT+CPAS polls that follow the call's activity; stop_call_poll ends them.
    if (gsm_state_timer)
        start_timer(gsm_state_timer, -1);
    m->call_dir = GSM_CALL_OUTGOING;
    _ata_load_state(m, "GSM IN CALL STATE", &gsm_in_call_state, 0, 1, nullptr);
    return 0;
}

int gsm_answer(void *object, const char *, void *)
{
    gsm_module *m = module_of(object);
    if (gsm_state_timer)
        start_timer(gsm_state_timer, -1);
    gsm_push_cmd("ATA", -1);
    m->call_dir = GSM_CALL_INCOMING;
    _ata_load_state(m, "GSM IN CALL STATE", &gsm_in_call_state, 0, 1, nullptr);
    return 0;
}

// The call is over: the delay of a ring that came just before the end,
// polls of its activity and keys for its far end that still wait go too.
void stop_call_poll(gsm_module *m)
{
    if (gsm_call_in_timer)
        stop_timer(gsm_call_in_timer);
    if (gsm_state_timer)
        stop_timer(gsm_state_timer);
    gsm_queue_remove(&m->queue, "AT+CPAS");
    gsm_queue_remove(&m->queue, "AT+VTS");
}

int gsm_drop_call(void *object, const char *, void *)
{
    gsm_module *m = module_of(object);
    // Must come before ATH is queued: ATH goes behind waiting call control, so five waiting keys
    // at 1000 ms each would delay the hang-up by five seconds.
    stop_call_poll(m);
    gsm_push_cmd("ATH", -1);
    m->call_dir = GSM_CALL_NONE;
    load_idle(m);
    return 0;
}

// The far end gave up before the call was answered, so unlike gsm_drop_call this sends no ATH.
int gsm_out_call(void *object, const char *, void *)
{
    gsm_module *m = module_of(object);
    stop_call_poll(m);
    m->call_dir = GSM_CALL_NONE;
    load_idle(m);
    return 0;
}

// Leaves the call direction and the poll timer as they are.
int gsm_in_calling(void *object, const char *, void *)
{
    _ata_load_state(object, "GSM IN CALL STATE", &gsm_in_call_state, 0, 1, nullptr);
    return 0;
}

// The power sequence runs to its end whatever the module says meanwhile.
constexpr ata_binding init_bindings[] = {
    {"GSMPWH", gsm_power_h},
    {"GSMPWL", gsm_power_l},
    {"ATCGMM", gsm_get_model},
    {"GSMReject", gsm_drop_call},
    {nullptr, nullptr},
};

// Only this table takes GSMDial, so a dial cannot start during the power sequence or another call.
constexpr ata_binding idle_bindings[] = {
    {"ATCGMM", gsm_get_model},
    {"GSMHeartBeat", gsm_heart_beat},
    {"OnTimedOut", gsm_module_disconnect},
    {"GSMInCall", gsm_in_call},
    {"GSMDial", gsm_dial_out},
    {"GSMReject", gsm_drop_call},
    {nullptr, nullptr},
};

constexpr ata_binding pre_in_call_bindings[] = {
    {"ATCGMM", gsm_get_model},
    {"GSMInCall", gsm_in_call},
    {"GSMAnswer", gsm_answer},
    {"GSMReject", gsm_drop_call},
    {"GSMOutCall", gsm_out_call},
    {"GSMInCalling", gsm_in_calling},
    {nullptr, nullptr},
};

// No "GSMAnswer" here: ATA into a call that is already up (or dialled out)
// would only confuse the module.
constexpr ata_binding in_call_bindings[] = {
    {"ATCGMM", gsm_get_model},
    {"GSMReject", gsm_drop_call},
    {"GSMOutCall", gsm_drop_call},
    {"GSMInCalling", gsm_in_calling},
    {nullptr, nullptr},
};

// Timers.

void heartbeat_tick(void *ctx)
{
    // Used when GSM_ST names no status line: the beat then comes from this timer each second, so
    // the 20 s watch does not run out whatever the module does.
    ata_emit_event(ctx, "GSMHeartBeat", nullptr);
    start_timer(module_of(ctx)->heartbeat_timer, 1);
}

void state_poll_tick(void *) { gsm_push_cmd("AT+CPAS", -1); }

void call_in_tick(void *)
{
    if (!gsm)
        return;
    // The module enters its pre-in-call state before the channel hears of the call, because
    // gsm_answer_call refuses in any other state and the channel may answer from its handler.
    ata_emit_event(gsm, "GSMInCall", nullptr);
    raise_on_owner("GSMIncoming", nullptr);
}

// Queued once per registration, after the module registered.
struct setup_cmd {
    const char *text;
    int pause_ms;
};
// The pauses add up to 24 s, and the order is kept because none of these is call control.
// AT+CCFC=0,4 erases unconditional forwarding, which is why sms_setup clears the clients' marks
// afterwards.
constexpr setup_cmd SMS_SETUP[] = {
    {"AT+CSQ", 10000},     {"AT+CMGF=1", 3000},     {"AT+CNMI=2,2,,1", 2000}, {"AT+CSQ", 1000},
    {"AT%NFI=0,-12,1", 1000}, {"AT+CLIP=1", 1000}, {"AT+CCFC=0,4", 5000},     {"AT+CSQ", 1000},
};

void sms_setup()
{
    // Waits for registration and then runs once, until a power-up or a lost heartbeat clears the
    // flag.
    if (sms_mode_set || !gsm_login)
        return;
    sms_mode_set = 1;
    for (const setup_cmd &c : SMS_SETUP)
        gsm_push_cmd(c.text, c.pause_ms);
    reset_cli_cf();
}

void info_tick(void *ctx)
{
    gsm_module *m = module_of(ctx);
    sms_setup();
    gsm_push_cmd(m->info_turn == 0 ? "AT+CREG?" : "AT+CSQ", -1);
    // Flips between 0 and 1, so registration and signal strength are each asked for every 10 s.
    m->info_turn ^= 1;
    start_timer(m->info_timer, 1);
}

void send_tick(void *ctx) { gsm_send_cmd(module_of(ctx)); }

int heartbeat_callback(void *ctx, int flags, int fd)
{
    if (!(flags & APPFW_FD_READ))
        return 0;
    unsigned char rec[DEVIO_IRQ_RECORD_LEN];
    ssize_t n = devio_read(fd, rec, sizeof rec);
    if (n < 0) {
        ATA_LOG(1, "SYS ERROR: %m");
        return -1;
    }
    // Only an interrupt of the status line is a sign of life of the module.
    int line = module_of(ctx)->status_line;
    // The record starts with a little-endian mask of the lines that fired. The range check comes
    // first because shifting by 32 or more, or by a negative count, is undefined.
    if (n == DEVIO_IRQ_RECORD_LEN && line >= 0 && line < 32 && (devio_get_le32(rec) & (1u << line)))
        ata_emit_event(ctx, "GSMHeartBeat", nullptr);
    return 0;
}

int tty_open(void *ctx)
{
    gsm_port port = gsm_port_settings();
    std::string path = zeq_path(port.path);
    int fd = open(path.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0)
        return -1;
    if (serial_set_raw(fd, port.speed, port.rtscts) < 0)
        ATA_LOG(2, "FAILED: %s at %ld baud: %m", port.path.c_str(), port.baud);
    tcflush(fd, TCIFLUSH);
    tty_fd = fd;
    port_closed_logged = false;
    gsm_tty_reset();
    register_sock(fd, APPFW_FD_READ, ctx, tty_callback);
    return fd;
}

void reopen_tick(void *ctx)
{
    if (tty_fd >= 0)
        return;
    // ctx is the channel, as in gsm_init, so tty_callback gets the same context after a reopening.
    if (tty_open(ctx) < 0)
        start_timer(gsm->reopen_timer, 1);
    else
        ATA_LOG(4, "serial port of the GSM module open again");
}

} // namespace

const ata_state gsm_init_state = {"GSM INIT STATE", init_bindings};
const ata_state gsm_idle_state = {"GSM IDLE STATE", idle_bindings};
const ata_state gsm_pre_in_call_state = {"GSM PRE IN CALL STATE", pre_in_call_bindings};
const ata_state gsm_in_call_state = {"GSM IN CALL STATE", in_call_bindings};

// Closes the port and leaves the rest running; commands sent meanwhile are dropped by gsm_write
// until reopen_tick succeeds.
void gsm_tty_lost()
{
    if (tty_fd >= 0) {
        // Unregistered before it is closed, since the system may hand the same descriptor number
        // to the next file opened.
        unregister_sock(tty_fd);
        close(tty_fd);
        tty_fd = -1;
    }
    // A reopening already pending is left alone, so repeated calls do not push it back.
    if (gsm && gsm->reopen_timer && !timer_running(gsm->reopen_timer))
        start_timer(gsm->reopen_timer, 1);
}

gsm_module *gsm_init(fxo_channel *channel)
{
    if (gsm)
        return gsm;
    bool no_port = tty_fd < 0 && tty_open(channel) < 0;
    if (no_port) {
        int e = errno;
        std::string what = "open " + gsm_port_settings().path;
        errno = e;
        perror(what.c_str());
    }

    auto *m = new (std::nothrow) gsm_module{};
    if (!m) {
        ATA_LOG(1, "SYS ERROR: %m");
        return nullptr;
    }
    m->owner = channel;
    m->status_line = -1;
    m->last_write_ms = -1;
    m->heard_ms = appfw_now_ms();
    if (ata_state_machine_init(&m->sm) < 0) {
        ATA_LOG(1, "SYS ERROR: %m");
        delete m;
        return nullptr;
    }
    gsm = m;
    write_gpio(gsm_reset_line(), 1);

    const char *st = get_syscfg("GSM_ST");
    if (st && *st) {
        heart_beat_enable = 1;
        m->status_line = static_cast<int>(get_syscfg_long(-1, "GSM_ST"));
        read_gpio(m->status_line);
        if (m->status_line >= 0 && m->status_line < 32)
            gpio_irq(1u << m->status_line, 1, 1, 10);
        if (gpio_fd() >= 0)
            register_sock(gpio_fd(), APPFW_FD_READ, m, heartbeat_callback);
    } else {
        heart_beat_enable = 0;
        m->heartbeat_timer = create_timer(HEARTBEAT_MS, m, heartbeat_tick);
        start_timer(m->heartbeat_timer, 1);
    }
    write_gpio(gsm_power_line(), 0);

    m->info_timer = create_timer(INFO_PERIOD_MS, m, info_tick);
    start_timer(m->info_timer, 1);
    m->send_timer = create_timer(SEND_PERIOD_MS, m, send_tick);
    start_timer(m->send_timer, 1);
    m->send_due_ms = appfw_now_ms() + SEND_PERIOD_MS;
    m->drop_timer = create_timer(0, m, drop_tick);
    gsm_push_cmd("AT+CGMM", -1);
    gsm_state_timer = create_timer(STATE_POLL_MS, m, state_poll_tick);
    m->reopen_timer = create_timer(REOPEN_MS, m->owner, reopen_tick);
    // A port that is not there yet is looked for every second.
    if (no_port && m->reopen_timer)
        start_timer(m->reopen_timer, 1);
    load_init(m, POWER_ON_DELAY_S, "GSMPWH");
    ATA_LOG(4, "GSM module of channel %d", channel ? channel->number : -1);
    return m;
}

// Timers go before the module they carry as context, the state machine's own timer included. The
// parts outside the module are released even if gsm_init never finished.
void gsm_destroy()
{
    if (gsm) {
        gsm_module *m = gsm;
        for (appfw_timer *t : {m->info_timer, m->send_timer, m->heartbeat_timer, m->reopen_timer, m->drop_timer,
                               m->sm.timer})
            if (t)
                destroy_timer(t);
        if (m->status_line >= 0 && gpio_fd() >= 0)
            unregister_sock(gpio_fd());
        gsm = nullptr;
        delete m;
    }
    for (appfw_timer **t : {&gsm_state_timer, &gsm_call_in_timer})
        if (*t) {
            destroy_timer(*t);
            *t = nullptr;
        }
    if (tty_fd >= 0) {
        unregister_sock(tty_fd);
        close(tty_fd);
        tty_fd = -1;
    }
    gsm_tty_reset();
    std::free(p_num);
    p_num = nullptr;
    gsm_login = sms_mode_set = heart_beat_enable = 0;
}

void gsm_stop()
{
    if (gsm) {
        const ata_state *st = ata_current_state(gsm);
        bool in_call = gsm->call_dir != GSM_CALL_NONE || st == &gsm_in_call_state ||
                       st == &gsm_pre_in_call_state || (gsm->owner && gsm->owner->gsm_call != FXO_GSM_NONE);
        // The loop no longer runs: the release goes out now, not queued.
        if (in_call && tty_fd >= 0 && gsm_write("ATH") == 0)
            tcdrain(tty_fd);
        // As start-up leaves them: power key released, module out of reset.
        write_gpio(gsm_power_line(), 0);
        write_gpio(gsm_reset_line(), 1);
    }
    gsm_destroy();
}

void gsm_call_in_ring()
{
    if (!gsm)
        return;
    // Created at the first ring and reused. Restarting it means rings less than 200 ms apart end
    // in a single call_in_tick.
    if (!gsm_call_in_timer)
        gsm_call_in_timer = create_timer(200, gsm, call_in_tick);
    if (gsm_call_in_timer)
        start_timer(gsm_call_in_timer, 1);
}

void gsm_call_ended()
{
    if (!gsm)
        return;
    // A ring just before the end (the caller gave up at once) must not
    // bring the call back after its delay.
    if (gsm_call_in_timer)
        stop_timer(gsm_call_in_timer);
    if (!gsm_in_call())
        return;
    stop_call_poll(gsm);
    gsm->call_dir = GSM_CALL_NONE;
    load_idle(gsm);
}

bool gsm_in_call()
{
    const ata_state *st = gsm ? ata_current_state(gsm) : nullptr;
    return st && (st == &gsm_in_call_state || st == &gsm_pre_in_call_state);
}

void gsm_call_gone(const char *why)
{
    if (!gsm_in_call())
        return;
    ATA_LOG(3, "CHECK POINT: GSM call gone (%s)", why);
    gsm_call_ended();
    raise_on_owner("GSMDropCall", nullptr);
}

const std::string &gsm_last_written()
{
    static const std::string none;
    return gsm ? gsm->last_cmd : none;
}

void gsm_state_poll_stop()
{
    if (gsm_state_timer)
        stop_timer(gsm_state_timer);
}

int gsm_push_cmd(const char *text, int pause_ms)
{
    if (!text)
        return -1;
    std::string t = text;
    // gsm_write adds its own line end, so one at the tail is dropped: "ATH\r\n" becomes "ATH". A
    // carriage return in the middle stays and gets the text refused below.
    while (!t.empty() && (t.back() == '\r' || t.back() == '\n'))
        t.pop_back();
    if (!at_command_valid(t.c_str())) {
        ATA_LOG(2, "FAILED: AT command refused: %s", gsm_log_escape(ata_log_text(t.c_str())).c_str());
        return -1;
    }
    if (!gsm) {
        ATA_LOG(2, "FAILED: no GSM module, dropped: %s", ata_log_text(t.c_str()).c_str());
        return -1;
    }
    if (!gsm_queue_room(&gsm->queue, t.c_str())) {
        ATA_LOG(2, "FAILED: GSM command queue full, dropped: %s", ata_log_text(t.c_str()).c_str());
        return -1;
    }
    gsm_queue_push(&gsm->queue, t.c_str(), pause_ms);
    // Call control waits at most the default pause behind the last command;
    // the rest of the queue still keeps the pause it was given.
    if (at_is_call_control(t.c_str()) && gsm->send_timer && gsm->last_write_ms >= 0) {
        // AT+CSQ written at 0 ms with a pause of 10000 makes the next write due at 10000. ATH
        // pushed at 2000 gets due = max(1000, 2000) = 2000 and leaves at once; pushed at 300 it
        // leaves at 1000.
        int64_t due = std::max<int64_t>(gsm->last_write_ms + GSM_DEFAULT_PAUSE_MS, appfw_now_ms());
        if (timer_running(gsm->send_timer) && gsm->send_due_ms > due) {
            // The cut pause is remembered for the other commands. The larger value wins, so a
            // second hang-up or key cannot shorten a hold already set.
            gsm->hold_until_ms = std::max(gsm->hold_until_ms, gsm->send_due_ms);
            set_timer_interval(gsm->send_timer, static_cast<int>(due - appfw_now_ms()));
            gsm->send_due_ms = due;
        }
    }
    return 0;
}

int gsm_push_sms(const char *number, const char *text, int quote)
{
    if (!number || !text)
        return -1;
    std::string num = number;
    bool quoted = num.size() >= 2 && num.front() == '"' && num.back() == '"';
    // The quotes come off for the check, since at_number_valid refuses them, and go back on below
    // even if quote is 0.
    if (quoted)
        num = num.substr(1, num.size() - 2);
    if (!at_number_valid(num.c_str())) {
        ATA_LOG(2, "FAILED: SMS dropped, bad number \"%s\"", gsm_log_escape(num).c_str());
        return -1;
    }
    if (!at_sms_text_valid(text)) {
        ATA_LOG(2, "FAILED: SMS to %s dropped: text too long or with control characters", num.c_str());
        return -1;
    }
    if (!gsm) {
        ATA_LOG(2, "FAILED: no GSM module, SMS to %s dropped", num.c_str());
        return -1;
    }
    // Room for both parts is needed before either is queued, because a command without its text
    // would leave the module waiting for one. With 126 waiting the pair fits exactly; with 127 it
    // is refused.
    if (gsm_queue_size(&gsm->queue) + 2 > GSM_QUEUE_MAX) {
        ATA_LOG(2, "FAILED: GSM command queue full, SMS to %s dropped", num.c_str());
        return -1;
    }
    std::string cmd = (quote || quoted) ? "AT+CMGS=\"" + num + "\"" : "AT+CMGS=" + num;
    std::string body = std::string(text) + GSM_CTRL_Z;
    gsm_queue_push(&gsm->queue, cmd.c_str(), -1);
    // Queued directly because gsm_push_cmd refuses the Ctrl-Z. The default pause of the command
    // before it gives the module time to ask for the text.
    gsm_queue_push(&gsm->queue, body.c_str(), 3000, true);
    return 0;
}

void gsm_send_cmd(gsm_module *m)
{
    if (!m || !m->send_timer)
        return;
    stop_timer(m->send_timer);
    gsm_cmd c;
    int interval = SEND_PERIOD_MS;
    int64_t now = appfw_now_ms();
    bool held = !m->queue.cmds.empty() && !m->queue.cmds.front().call && now < m->hold_until_ms;
    if (held) {
        // Call control went ahead; the pause it cut short goes on for the rest.
        interval = static_cast<int>(m->hold_until_ms - now);
    } else if (gsm_queue_pop(&m->queue, &c) == 0) {
        gsm_write(c.text.c_str());
        m->last_cmd = c.text;
        m->last_write_ms = now;
        interval = c.pause_ms;
        if (!c.call)
            m->hold_until_ms = 0;
    }
    set_timer_interval(m->send_timer, interval);
    start_timer(m->send_timer, 1);
    m->send_due_ms = appfw_now_ms() + interval;
}

int gsm_write(const char *text)
{
    if (!text)
        return -1;
    size_t n = std::strlen(text);
    if (n > GSM_WRITE_MAX) {
        ATA_LOG(2, "FAILED: AT command too long (%zu)", n);
        return -1;
    }
    bool body = n > 0 && text[n - 1] == GSM_CTRL_Z;
    if (body)
        ATA_LOG(4, "SMS text (%zu characters)", n - 1);
    else
        ATA_LOG(4, "%s", ata_log_text(text).c_str());
    std::string out = std::string(text) + "\r\n";
    if (tty_fd < 0) {
        // Once per closure, not once per command.
        if (!port_closed_logged)
            ATA_LOG(2, "FAILED: GSM serial port closed, commands dropped");
        port_closed_logged = true;
        return -1;
    }
    ssize_t w = write(tty_fd, out.data(), out.size());
    if (w != static_cast<ssize_t>(out.size())) {
        ATA_LOG(1, "SYS ERROR: %m");
        return -1;
    }
    status_ata_gsm_sent(text);
    return 0;
}


int gsm_remove_cmds(const char *prefix) { return gsm ? gsm_queue_remove(&gsm->queue, prefix) : 0; }

int emit_event_to_gsm(const char *name, void *arg) { return gsm ? ata_emit_event(gsm, name, arg) : -1; }

int gsm_dial(const char *number)
{
    if (!gsm)
        return -1;
    if (ata_current_state(gsm) != &gsm_idle_state) {
        ATA_LOG(2, "FAILED: GSM module busy (%s), no dial", gsm_state_label());
        // The channel believes it is dialling, so its call has to be ended here too, not just
        // reported by the return value.
        refuse_dial();
        return -1;
    }
    // The cast only fits the event's argument type; gsm_dial_out checks the number and does not
    // change it.
    return ata_emit_event(gsm, "GSMDial", const_cast<char *>(number));
}

int gsm_answer_call()
{
    if (!gsm || ata_current_state(gsm) != &gsm_pre_in_call_state)
        return -1;
    return ata_emit_event(gsm, "GSMAnswer", nullptr);
}

// All four states bind GSMReject, so ATH is queued even when no call is known.
int gsm_hang_up() { return emit_event_to_gsm("GSMReject", nullptr); }

int gsm_send_dtmf(char key)
{
    if (!at_dtmf_valid(key)) {
        ATA_LOG(2, "FAILED: key refused for AT+VTS");
        return -1;
    }
    char cmd[16];
    std::snprintf(cmd, sizeof cmd, "AT+VTS=%c", key);
    // Keys leave in the order pressed, since call control queues behind call control, yet they
    // pass waiting status queries.
    return gsm_push_cmd(cmd, -1);
}

gsm_call_dir gsm_call_direction() { return gsm ? gsm->call_dir : GSM_CALL_NONE; }

int gsm_registered() { return gsm_login; }

int gsm_serving() { return gsm && gsm_login && tty_fd >= 0 && appfw_now_ms() - gsm->heard_ms < GSM_SILENT_MS; }

int gsm_ready_for_call() { return gsm_serving() && ata_current_state(gsm) == &gsm_idle_state ? 1 : 0; }

void gsm_mark_silent()
{
    if (gsm)
        gsm->heard_ms = appfw_now_ms() - GSM_SILENT_MS;
}

const char *gsm_state_label()
{
    const char *s = gsm ? ata_state_label(gsm) : nullptr;
    // Never null, so callers can print it with %s.
    return s ? s : "(none)";
}
