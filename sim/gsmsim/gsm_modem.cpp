// The simulated module: AT interpreter, call and SMS play, board lines.
#include "gsmsim.h"

#include "boardsim.h"
#include "serial_port.h"

#include <cctype>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <strings.h>
#include <termios.h>
#include <unistd.h>

namespace {

constexpr size_t LINE_MAX_IN = 1024;
constexpr size_t SMS_TEXT_MAX = 2048;
constexpr int RING_LIMIT = 40;

bool starts(const std::string &s, const char *prefix)
{
    return strncasecmp(s.c_str(), prefix, std::strlen(prefix)) == 0;
}

void reply(const std::string &text) { gsm_sim_send("\r\n" + text + "\r\n"); }
void ok() { reply("OK"); }
void error() { reply("ERROR"); }

void ring_once()
{
    gsm_sim &g = gsm_sim_get();
    gsm_sim_report("RING");
    if (g.clip)
        gsm_sim_report("+CLIP: \"" + g.number + "\",145,,,,0");
    ++g.rings;
}

void ring_tick(void *)
{
    gsm_sim &g = gsm_sim_get();
    if (g.call != CALL_RINGING)
        return;
    if (g.rings >= RING_LIMIT) {
        gsm_sim_end("NO CARRIER");
        return;
    }
    if (gsm_sim_alive())
        ring_once();
    start_timer(g.ring_timer, 1);
}

void auto_tick(void *)
{
    gsm_sim &g = gsm_sim_get();
    if (g.call != CALL_ALERTING)
        return;
    if (!g.auto_busy.empty() && g.number == g.auto_busy)
        gsm_sim_end("BUSY");
    else
        gsm_sim_answer();
}

// The called party of its own answers (or is busy) a while after the dial.
void auto_arm()
{
    gsm_sim &g = gsm_sim_get();
    if (g.auto_ms <= 0)
        return;
    if (!g.auto_timer)
        g.auto_timer = create_timer(g.auto_ms, nullptr, auto_tick);
    if (g.auto_timer) {
        set_timer_interval(g.auto_timer, g.auto_ms);
        start_timer(g.auto_timer, 1);
    }
}

void call_clear()
{
    gsm_sim &g = gsm_sim_get();
    gsm_voice_call_ended();
    g.call = CALL_NONE;
    g.rings = 0;
    if (g.ring_timer)
        stop_timer(g.ring_timer);
}

int cpas_now()
{
    gsm_sim &g = gsm_sim_get();
    if (g.cpas_forced >= 0)
        return g.cpas_forced;
    switch (g.call) {
    case CALL_RINGING:
    case CALL_ALERTING:
        return 3;
    case CALL_ACTIVE:
        return 4;
    default:
        return 0;
    }
}

// "AT+CCFC=<reason>,<mode>[,"<number>"[,<type>]]"
void at_ccfc(const std::string &args)
{
    gsm_sim &g = gsm_sim_get();
    int reason = -1, mode = -1;
    char rest[256] = "";
    int n = std::sscanf(args.c_str(), "%d,%d%255[^\n]", &reason, &mode, rest);
    if (n < 2 || reason < 0 || reason > 5 || mode < 0 || mode > 4) {
        error();
        return;
    }
    if (mode == 2) {
        auto it = g.forward.find(reason);
        bool on = it != g.forward.end() && (it->second.mode == 1 || it->second.mode == 3) &&
                  !it->second.number.empty();
        if (on)
            reply("+CCFC: 1,1,\"" + it->second.number + "\",145");
        else
            reply("+CCFC: 0,1");
        ok();
        return;
    }
    gsm_forward &f = g.forward[reason];
    f.mode = mode;
    std::string r = rest;
    if (!r.empty() && r[0] == ',') {
        size_t q1 = r.find('"'), q2 = q1 == std::string::npos ? q1 : r.find('"', q1 + 1);
        f.number = q2 == std::string::npos ? r.substr(1) : r.substr(q1 + 1, q2 - q1 - 1);
    } else if (mode == 4) {
        f.number.clear();
    }
    ok();
}

void at_command(const std::string &cmd)
{
    gsm_sim &g = gsm_sim_get();
    if (strcasecmp(cmd.c_str(), "AT") == 0) {
        ok();
    } else if (strcasecmp(cmd.c_str(), "ATE0") == 0 || strcasecmp(cmd.c_str(), "ATE1") == 0) {
        g.echo = cmd[3] == '1';
        ok();
    } else if (strcasecmp(cmd.c_str(), "AT+CGMM") == 0) {
        reply(g.model);
        ok();
    } else if (strcasecmp(cmd.c_str(), "AT+CREG?") == 0) {
        reply("+CREG: 0," + std::to_string(g.reg));
        ok();
    } else if (strcasecmp(cmd.c_str(), "AT+CSQ") == 0) {
        reply("+CSQ: " + std::to_string(g.csq) + ",99");
        ok();
    } else if (strcasecmp(cmd.c_str(), "AT+CPAS") == 0) {
        reply("+CPAS: " + std::to_string(cpas_now()));
        ok();
    } else if (starts(cmd, "ATD")) {
        std::string n = cmd.substr(3);
        if (n.empty() || n.back() != ';' || g.call != CALL_NONE) {
            error();
        } else if (g.reg != 1 && g.reg != 5) {
            reply("NO CARRIER");
        } else {
            g.number = n.substr(0, n.size() - 1);
            g.call = CALL_ALERTING;
            ok();
            auto_arm();
        }
    } else if (strcasecmp(cmd.c_str(), "ATA") == 0) {
        if (g.call == CALL_RINGING) {
            call_clear();
            g.call = CALL_ACTIVE;
            ok();
        } else {
            error();
        }
    } else if (strcasecmp(cmd.c_str(), "ATH") == 0 || strcasecmp(cmd.c_str(), "ATH0") == 0) {
        call_clear();
        ok();
    } else if (starts(cmd, "AT+VTS=")) {
        std::string k = cmd.substr(7);
        bool key = k.size() == 1 && (std::isdigit(static_cast<unsigned char>(k[0])) || k[0] == '*' ||
                                     k[0] == '#' || (k[0] >= 'A' && k[0] <= 'D'));
        if (key && g.call == CALL_ACTIVE) {
            gsm_voice_vts(k[0]);
            ok();
        }
        else
            error();
    } else if (starts(cmd, "AT+CMGF=")) {
        std::string v = cmd.substr(8);
        if (v == "0" || v == "1") {
            g.cmgf = v[0] - '0';
            ok();
        } else {
            error();
        }
    } else if (strcasecmp(cmd.c_str(), "AT+CMGF?") == 0) {
        reply("+CMGF: " + std::to_string(g.cmgf));
        ok();
    } else if (starts(cmd, "AT+CNMI=") || starts(cmd, "AT%NFI=")) {
        ok();
    } else if (starts(cmd, "AT+CLIP=")) {
        std::string v = cmd.substr(8);
        if (v == "0" || v == "1") {
            g.clip = v == "1";
            ok();
        } else {
            error();
        }
    } else if (starts(cmd, "AT+CCFC=")) {
        at_ccfc(cmd.substr(8));
    } else if (starts(cmd, "AT+CMGS=") && g.cmgf == 1) {
        std::string n = cmd.substr(8);
        if (n.size() >= 2 && n.front() == '"' && n.back() == '"')
            n = n.substr(1, n.size() - 2);
        if (n.empty()) {
            error();
            return;
        }
        g.sms_body = true;
        g.skip_lf = true;
        g.sms_number = n;
        g.sms_text.clear();
        gsm_sim_send("\r\n> ");
    } else {
        error();
    }
}

void sms_end(bool send)
{
    gsm_sim &g = gsm_sim_get();
    g.sms_body = false;
    gsm_sim_log(g.sms_text + (send ? "\x1a" : "\x1b"));
    if (!gsm_sim_alive())
        return;
    if (send) {
        g.sent.push_back({appfw_now_ms(), g.sms_number, g.sms_text});
        if (g.sent.size() > 1000)
            g.sent.erase(g.sent.begin());
        g.sms_ref = (g.sms_ref + 1) % 256;
        reply("+CMGS: " + std::to_string(g.sms_ref));
    }
    ok();
}

void line_done()
{
    gsm_sim &g = gsm_sim_get();
    std::string cmd = g.line;
    g.line.clear();
    // Leading blanks and line feeds of the previous line end are no part of it.
    size_t i = cmd.find_first_not_of(" \n");
    cmd = i == std::string::npos ? "" : cmd.substr(i);
    if (cmd.empty())
        return;
    gsm_sim_log(cmd);
    if (!gsm_sim_alive())
        return;
    if (g.echo)
        gsm_sim_send(cmd + "\r");
    at_command(cmd);
}

} // namespace

bool gsm_sim_alive()
{
    gsm_sim &g = gsm_sim_get();
    return g.powered && g.silent == SILENT_OFF && !g.in_reset && appfw_now_ms() >= g.boot_until;
}

void gsm_sim_log(const std::string &entry)
{
    gsm_sim &g = gsm_sim_get();
    g.log.emplace_back(appfw_now_ms(), entry);
    while (g.log.size() > GSMSIM_LOG_MAX)
        g.log.pop_front();
}

void gsm_sim_send(const std::string &text)
{
    gsm_sim &g = gsm_sim_get();
    if (g.master < 0 || !gsm_sim_alive())
        return;
    ssize_t w = write(g.master, text.data(), text.size());
    if (w > 0)
        g.bytes_out += size_t(w);
    if (w != ssize_t(text.size()))
        g.dropped_out += text.size() - (w > 0 ? size_t(w) : 0);
}

void gsm_sim_report(const std::string &text) { gsm_sim_send("\r\n" + text + "\r\n"); }

long gsm_sim_line_baud()
{
    struct termios tio{};
    gsm_sim &g = gsm_sim_get();
    return g.slave >= 0 && tcgetattr(g.slave, &tio) == 0 ? serial_baud(cfgetospeed(&tio)) : 0;
}

bool gsm_sim_rtscts()
{
    struct termios tio{};
    gsm_sim &g = gsm_sim_get();
    return g.slave >= 0 && tcgetattr(g.slave, &tio) == 0 && (tio.c_cflag & CRTSCTS);
}

bool gsm_sim_speed_matches()
{
    int want = gsm_sim_get().baud;
    return want == 0 || gsm_sim_line_baud() == want;
}

void gsm_sim_input(const char *data, size_t n)
{
    gsm_sim &g = gsm_sim_get();
    g.bytes_in += n;
    for (size_t i = 0; i < n; ++i) {
        char c = data[i];
        if (g.sms_body) {
            if (c == '\n' && g.skip_lf) {
                g.skip_lf = false;
                continue;
            }
            g.skip_lf = false;
            if (c == 26 || c == 27) {
                sms_end(c == 26);
            } else if (g.sms_text.size() < SMS_TEXT_MAX) {
                g.sms_text += c;
            }
            continue;
        }
        if (c == '\r') {
            line_done();
        } else if (g.line.size() < LINE_MAX_IN) {
            g.line += c;
        }
    }
}

std::string gsm_sim_incoming(const std::string &number)
{
    gsm_sim &g = gsm_sim_get();
    if (g.call != CALL_NONE)
        return "a call is under way";
    g.number = number == "-" ? "" : number;
    g.call = CALL_RINGING;
    g.rings = 0;
    if (!g.ring_timer)
        g.ring_timer = create_timer(GSMSIM_RING_MS, nullptr, ring_tick);
    if (gsm_sim_alive())
        ring_once();
    start_timer(g.ring_timer, 1);
    return "";
}

std::string gsm_sim_answer()
{
    gsm_sim &g = gsm_sim_get();
    if (g.call != CALL_ALERTING)
        return "no outgoing call rings";
    g.call = CALL_ACTIVE;
    return "";
}

std::string gsm_sim_end(const char *report)
{
    gsm_sim &g = gsm_sim_get();
    if (g.call == CALL_NONE)
        return "no call";
    if (std::strcmp(report, "NO CARRIER") != 0 && g.call != CALL_ALERTING)
        return "no outgoing call rings";
    call_clear();
    gsm_sim_report(report);
    return "";
}

std::string gsm_sim_sms(const std::string &sender, const std::string &text)
{
    if (!gsm_sim_alive())
        return "module silent";
    gsm_sim_report("+CMT: \"" + sender + "\",,\"26/12/25,12:00:00+00\"");
    gsm_sim_send(text + "\r\n");
    return "";
}

void gsm_sim_restart(const char *why)
{
    gsm_sim &g = gsm_sim_get();
    gsm_sim_log(std::string("#restart ") + why);
    if (g.silent == SILENT_ON)
        g.silent = SILENT_OFF;
    call_clear();
    g.line.clear();
    g.sms_body = false;
    g.echo = true;
    g.boot_until = appfw_now_ms() + GSMSIM_BOOT_MS;
}

void gsm_sim_power_key()
{
    gsm_sim &g = gsm_sim_get();
    // A module that fell silent comes back; otherwise the key toggles.
    if (g.powered && g.silent != SILENT_ON) {
        g.powered = false;
        gsm_sim_log("#off power key");
        call_clear();
        g.line.clear();
        g.sms_body = false;
        return;
    }
    g.powered = true;
    gsm_sim_restart("power key");
}

namespace {

// Level and write count of a board line; false when the board cannot tell.
bool board_line(int line, int *level, unsigned *writes)
{
    gsm_sim &g = gsm_sim_get();
    std::string answer;
    if (board_client(g.board_ctl, "gpio " + std::to_string(line), &answer) != 0)
        return false;
    const char *l = std::strstr(answer.c_str(), "level=");
    const char *w = std::strstr(answer.c_str(), "writes=");
    if (!l || !w)
        return false;
    *level = std::atoi(l + 6);
    g.board_seen = true;
    *writes = unsigned(std::strtoul(w + 7, nullptr, 10));
    return true;
}

int64_t last_heartbeat;

// A line counts once the controller wrote it or its level moved from the
// one first seen.
bool driven(gsm_board_line &l, int level, unsigned writes)
{
    if (l.first_level < 0)
        l.first_level = level;
    if (writes > 0 || level != l.first_level)
        l.driven = true;
    return l.driven;
}

} // namespace

void gsm_sim_board_tick()
{
    gsm_sim &g = gsm_sim_get();
    if (g.board_ctl.empty() || access(g.board_ctl.c_str(), F_OK) != 0)
        return;
    int64_t now = appfw_now_ms();
    int level;
    unsigned writes;
    if (g.power.line >= 0 && board_line(g.power.line, &level, &writes) && driven(g.power, level, writes)) {
        if (level != g.power.level) {
            gsm_sim_log("#power " + std::to_string(level));
            if (level == 1) {
                g.power.high_since = now;
            } else if (g.power.high_since >= 0) {
                if (now - g.power.high_since >= GSMSIM_PULSE_MIN_MS)
                    gsm_sim_power_key();
                g.power.high_since = -1;
            }
            g.power.level = level;
        }
        g.power.writes = writes;
    }
    if (g.reset.line >= 0 && board_line(g.reset.line, &level, &writes) && driven(g.reset, level, writes)) {
        if (level != g.reset.level) {
            gsm_sim_log("#reset " + std::to_string(level));
            bool was = g.in_reset;
            g.in_reset = level == 0;
            if (was && !g.in_reset && g.powered)
                gsm_sim_restart("reset");
            g.reset.level = level;
        }
        g.reset.writes = writes;
    }
    if (g.status_line >= 0 && gsm_sim_alive() && now - last_heartbeat >= g.heartbeat_ms) {
        last_heartbeat = now;
        std::string answer;
        board_client(g.board_ctl, "irq " + std::to_string(g.status_line) + " 1", &answer);
    }
}
