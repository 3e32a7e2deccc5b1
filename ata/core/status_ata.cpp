// ata's status answer and its socket on the event framework.
//
// The answer (times are Unix seconds of the framework's clock, unknown
// values null):
//   {"program":"ata","pid":N,"time":T,
//    "channels":[{"channel":0,"state":"FXO IDLE STATE","login":bool,"hook":"on|off",
//                 "lamp":"blinking|on|off"}],
//    "gsm":{"state":"GSM IDLE STATE","registered":bool,"creg":N|null,
//           "registration":"home|roaming|searching|denied|not registered|unknown",
//           "signal":rssi|null,"signal_dbm":N|null,"ber":N|null,"model":"..",
//           "forwarding":"number"|""|null,
//           "call":{"direction":"in|out","number":"..","start":T,"answered":T|null}|null}|null,
//    "group":{"mode":"none|client|server",
//             "clients":[{"number":"..","address":"a.b.c.d","state":N,"mark":bool}]},
//    "history":[{"channel":0,"direction":"in|out","number":"..","start":T,"answered":T|null,
//                "end":T,"duration":S,"result":"answered|missed|busy|failed"}],
//    "sms":[{"direction":"in|out","number":"..","time":T,"length":N,"text":".."}]}
// history and sms: the last 100 each, newest first; "text" only in the
// answer to "status texts".
#include "core/status_ata.h"
#include "core/status_ata_priv.h"

#include "appfw.h"
#include "channel/fxo.h"
#include "core/atalog.h"
#include "core/coordinator.h"
#include "datalist.h"
#include "device/led.h"
#include "group/group.h"
#include "gsm/gsm.h"
#include "status_json.h"
#include "status_proto.h"
#include "status_server.h"
#include "zeq_root.h"

#include <arpa/inet.h>
#include <cerrno>
#include <cstring>
#include <unistd.h>

namespace {

constexpr int FLUSH_MS = 20;   // retries of an answer the client has not taken yet
constexpr int SWEEP_MS = 1000; // idle and stalled clients

status_server g_srv;
appfw_timer *g_flush = nullptr;
appfw_timer *g_sweep = nullptr;

const char *registration_text(int creg)
{
    switch (creg) {
    case 0: return "not registered";
    case 1: return "home";
    case 2: return "searching";
    case 3: return "denied";
    case 5: return "roaming";
    default: return "unknown";
    }
}

const char *lamp_text(const fxo_channel *ch)
{
    if (!ch->lamp)
        return "off";
    if (ata_current_state(ch->lamp) == &led_blinking_state)
        return "blinking";
    return led_output_level(ch->lamp->output) == 1 ? "on" : "off";
}

void put_channels(status_json &j)
{
    j.begin_arr("channels");
    for (int i = 0; i < COORDINATOR_SLOTS; ++i) {
        auto *ch = static_cast<fxo_channel *>(get_channel_by_id(i));
        if (!ch)
            continue;
        const char *label = ata_state_label(ch);
        j.begin_obj().num("channel", ch->number).str("state", label ? label : "");
        j.boolean("login", ch->login != 0).str("hook", ch->hook_state ? "off" : "on");
        j.str("lamp", lamp_text(ch)).end_obj();
    }
    j.end_arr();
}

void put_gsm(status_json &j)
{
    if (!gsm) {
        j.null("gsm");
        return;
    }
    const gsm_memory &m = status_ata_gsm();
    j.begin_obj("gsm").str("state", gsm_state_label()).boolean("registered", gsm_registered() != 0);
    j.num_or_null("creg", m.creg).str("registration", registration_text(m.creg));
    j.num_or_null("signal", m.rssi);
    if (m.rssi >= 0 && m.rssi <= 31)
        j.num("signal_dbm", -113 + 2 * m.rssi);
    else
        j.null("signal_dbm");
    j.num_or_null("ber", m.ber).str("model", m.model);
    if (m.forwarding_known)
        j.str("forwarding", m.forwarding);
    else
        j.null("forwarding");
    if (m.in_call) {
        j.begin_obj("call").str("direction", m.call.incoming ? "in" : "out");
        j.str("number", m.call.incoming ? m.clip : m.call.number).num("start", m.call.start);
        j.num_or_null("answered", m.call.answered ? m.call.answered : -1).end_obj();
    } else {
        j.null("call");
    }
    j.end_obj();
}

void put_group(status_json &j)
{
    bool client = false;
    for (int i = 0; i < COORDINATOR_SLOTS && !client; ++i) {
        auto *ch = static_cast<fxo_channel *>(get_channel_by_id(i));
        client = ch && ch->group_client;
    }
    j.begin_obj("group").str("mode", svr ? "server" : client ? "client" : "none");
    j.begin_arr("clients");
    if (svr && svr->clients) {
        for (datanode *n = datalist_first(svr->clients); n; n = datalist_next(n)) {
            auto *e = static_cast<group_entry *>(datalist_itdata(n));
            char addr[INET_ADDRSTRLEN] = "";
            inet_ntop(AF_INET, &e->addr, addr, sizeof addr);
            j.begin_obj().str("number", e->number).str("address", addr).num("state", e->state);
            j.boolean("mark", e->forward_mark != 0).end_obj();
        }
    }
    j.end_arr().end_obj();
}

void put_history(status_json &j, bool texts)
{
    const gsm_memory &m = status_ata_gsm();
    j.begin_arr("history");
    for (const auto &r : m.history) {
        j.begin_obj().num("channel", gsm && gsm->owner ? gsm->owner->number : 0);
        j.str("direction", r.incoming ? "in" : "out").str("number", r.number).num("start", r.start);
        j.num_or_null("answered", r.answered ? r.answered : -1).num("end", r.end);
        j.num("duration", r.answered && r.end > r.answered ? r.end - r.answered : 0);
        j.str("result", r.result).end_obj();
    }
    j.end_arr();
    j.begin_arr("sms");
    for (const auto &s : m.sms) {
        j.begin_obj().str("direction", s.incoming ? "in" : "out").str("number", s.number);
        j.num("time", s.time).num("length", static_cast<long long>(s.length));
        if (texts)
            j.str("text", s.text);
        j.end_obj();
    }
    j.end_arr();
}

void answer(void *, const std::string &request, std::string *out) { status_ata_answer(request, out); }

int on_readable(void *, int, int fd)
{
    status_server_readable(&g_srv, fd, appfw_now_ms());
    return 0;
}

void on_flush(void *)
{
    status_server_sweep(&g_srv, appfw_now_ms());
    if (!status_server_pending(&g_srv))
        stop_timer(g_flush);
}

void on_sweep(void *)
{
    status_server_sweep(&g_srv, appfw_now_ms());
    if (g_srv.clients.empty())
        stop_timer(g_sweep);
}

void watch(void *, int fd, status_fd_op op)
{
    switch (op) {
    case STATUS_FD_ADD:
        register_sock(fd, APPFW_FD_READ, nullptr, on_readable);
        if (fd != g_srv.fd && g_sweep && !timer_running(g_sweep))
            start_timer(g_sweep, -1);
        break;
    case STATUS_FD_REMOVE:
        unregister_sock(fd);
        break;
    case STATUS_FD_WRITE:
        // The framework watches for reading only: the answer is retried.
        if (g_flush && !timer_running(g_flush))
            start_timer(g_flush, -1);
        break;
    }
}

} // namespace

void status_ata_answer(const std::string &request, std::string *out)
{
    status_json j;
    if (request != STATUS_REQ_STATUS && request != STATUS_REQ_TEXTS) {
        j.begin_obj().str("error", "unknown request").end_obj();
        *out = std::move(j.out);
        return;
    }
    j.out.reserve(4096);
    j.begin_obj().str("program", "ata").num("pid", getpid()).num("time", appfw_time());
    put_channels(j);
    put_gsm(j);
    put_group(j);
    put_history(j, request == STATUS_REQ_TEXTS);
    j.end_obj();
    *out = std::move(j.out);
}

int status_ata_open()
{
    ata_set_state_observer(status_ata_observe);
    g_flush = create_timer(FLUSH_MS, nullptr, on_flush);
    g_sweep = create_timer(SWEEP_MS, nullptr, on_sweep);
    std::string path = zeq_path(STATUS_SOCK_ATA);
    if (status_server_open(&g_srv, path, answer, watch, nullptr) < 0) {
        ATA_LOG(2, "FAILED: status socket %s: %s", path.c_str(), std::strerror(errno));
        return -1;
    }
    return 0;
}

void status_ata_close()
{
    status_server_close(&g_srv);
    destroy_timer(g_flush);
    destroy_timer(g_sweep);
    g_flush = g_sweep = nullptr;
    ata_set_state_observer(nullptr);
}
