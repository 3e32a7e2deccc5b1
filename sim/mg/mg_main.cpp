// mg: start-up, command line and the poll loop of the media gateway daemon.
#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <getopt.h>
#include <unistd.h>

#include "mg.h"
#include "zeq_root.h"

namespace {

volatile sig_atomic_t g_stop = 0;

void on_signal(int) { g_stop = 1; }

const char usage_text[] =
    "usage: mg [options]\n"
    "Media gateway daemon: answers the agent's media requests on every line\n"
    "and moves G.711 RTP for the channels it opens.\n"
    "\n"
    "  -n, --lines N          lines served (1..8, default 1)\n"
    "  -a, --addr PATTERN     local socket of line i (default /tmp/mg%d)\n"
    "  -T, --tcp ADDR:PORT    line i also listens on TCP PORT+i\n"
    "  -i, --rtp-ip ADDR      local RTP address (default 127.0.0.1)\n"
    "  -p, --rtp-ports LO-HI  RTP ports (even ones; default: chosen by the system)\n"
    "  -c, --codecs LIST      codecs the greeting lists (default ulaw,alaw)\n"
    "      --type NAME        gateway type name (default zeq-mg)\n"
    "      --device NAME      audio device name (default mg)\n"
    "  -s, --source SPEC      what channels send: tone[:HZ[:AMP]], wav:PATH,\n"
    "                         echo or silence (default tone:1000)\n"
    "      --conf-source SPEC the line's own voice in a conference (default silence)\n"
    "  -r, --record DIR       write what each channel receives to DIR/rx_*.wav\n"
    "      --record-sec N     at most N seconds per recording (default 60)\n"
    "  -d, --detect LIST      tone frequencies to detect in received audio\n"
    "                         (default 1000; none = off)\n"
    "      --dtmf-ms N        length of a sent telephone event (default 100)\n"
    "      --latch            send to the source of received RTP when the\n"
    "                         channel has no remote address\n"
    "  -F, --fault SPEC       fault switch (repeatable), e.g. code:close:11,\n"
    "                         delay:any:200:0, stall:open, close:set,\n"
    "                         truncate:greet:20, devices:20, pad:2000\n"
    "  -l, --log PATH         JSON event log (default standard output)\n"
    "      --pid-file PATH    pid file (default /var/run/mg.pid)\n"
    "      --control PATH     control socket (default /tmp/mg.ctl; none = off)\n"
    "  -h, --help             this text\n"
    "\n"
    "Absolute paths lie under the runtime root $ZEQ_ROOT.\n"
    "While the board simulator runs (its voice port /var/run/boardsim/voip<line>\n"
    "under the root), a line's call carries its DSP channel's voice instead of\n"
    "the source, and what the call receives goes into that channel.\n";

enum long_only { OPT_TYPE = 256, OPT_DEVICE, OPT_CONF_SOURCE, OPT_RECORD_SEC, OPT_DTMF_MS, OPT_LATCH, OPT_PID,
                 OPT_CONTROL };

const option long_opts[] = {
    {"lines", required_argument, nullptr, 'n'},
    {"addr", required_argument, nullptr, 'a'},
    {"tcp", required_argument, nullptr, 'T'},
    {"rtp-ip", required_argument, nullptr, 'i'},
    {"rtp-ports", required_argument, nullptr, 'p'},
    {"codecs", required_argument, nullptr, 'c'},
    {"type", required_argument, nullptr, OPT_TYPE},
    {"device", required_argument, nullptr, OPT_DEVICE},
    {"source", required_argument, nullptr, 's'},
    {"conf-source", required_argument, nullptr, OPT_CONF_SOURCE},
    {"record", required_argument, nullptr, 'r'},
    {"record-sec", required_argument, nullptr, OPT_RECORD_SEC},
    {"detect", required_argument, nullptr, 'd'},
    {"dtmf-ms", required_argument, nullptr, OPT_DTMF_MS},
    {"latch", no_argument, nullptr, OPT_LATCH},
    {"fault", required_argument, nullptr, 'F'},
    {"log", required_argument, nullptr, 'l'},
    {"pid-file", required_argument, nullptr, OPT_PID},
    {"control", required_argument, nullptr, OPT_CONTROL},
    {"help", no_argument, nullptr, 'h'},
    {nullptr, 0, nullptr, 0},
};

bool parse_int(const char *s, long lo, long hi, int *out)
{
    char *end = nullptr;
    errno = 0;
    long v = std::strtol(s, &end, 10);
    if (end == s || *end || errno || v < lo || v > hi)
        return false;
    *out = static_cast<int>(v);
    return true;
}

std::vector<std::string> split_list(const char *s)
{
    std::vector<std::string> out;
    std::string cur;
    for (const char *p = s;; ++p) {
        if (*p == ',' || *p == 0) {
            if (!cur.empty())
                out.push_back(cur);
            cur.clear();
            if (!*p)
                break;
        } else if (*p != ' ') {
            cur += *p;
        }
    }
    return out;
}

int bad(const char *what, const char *value)
{
    std::fprintf(stderr, "mg: bad %s: %s\n%s", what, value, usage_text);
    return 2;
}

int parse_args(int argc, char **argv, mg_opts *o)
{
    int c;
    while ((c = getopt_long(argc, argv, "n:a:T:i:p:c:s:r:d:F:l:h", long_opts, nullptr)) != -1) {
        switch (c) {
        case 'n':
            if (!parse_int(optarg, 1, MG_MAX_LINES, &o->lines))
                return bad("line count", optarg);
            break;
        case 'a':
            o->addr_pattern = optarg;
            if (o->addr_pattern.rfind("unix:", 0) == 0)
                o->addr_pattern.erase(0, 5);
            break;
        case 'T':
            o->tcp = optarg;
            break;
        case 'i':
            o->rtp_ip = optarg;
            break;
        case 'p': {
            int lo = 0, hi = 0;
            if (std::sscanf(optarg, "%d-%d", &lo, &hi) != 2 || lo < 1024 || hi > 65534 || hi < lo + 1)
                return bad("port range", optarg);
            o->rtp_lo = lo;
            o->rtp_hi = hi;
            break;
        }
        case 'c':
            o->codecs = split_list(optarg);
            for (const auto &n : o->codecs)
                if (n.size() > MG_FMT_NAME_LEN)
                    return bad("codec name", n.c_str());
            if (o->codecs.size() > 255)
                return bad("codec list", "more than 255 names");
            break;
        case OPT_TYPE:
            o->type_name = optarg;
            break;
        case OPT_DEVICE:
            o->dev_name = optarg;
            break;
        case 's':
            o->source = optarg;
            break;
        case OPT_CONF_SOURCE:
            o->conf_source = optarg;
            break;
        case 'r':
            o->record_dir = optarg;
            break;
        case OPT_RECORD_SEC:
            if (!parse_int(optarg, 1, 3600, &o->record_sec))
                return bad("recording length", optarg);
            break;
        case 'd':
            o->detect.clear();
            if (strcmp(optarg, "none") != 0) {
                for (const auto &f : split_list(optarg)) {
                    int hz = 0;
                    if (!parse_int(f.c_str(), 1, 3999, &hz))
                        return bad("tone frequency", f.c_str());
                    o->detect.push_back(hz);
                }
            }
            break;
        case OPT_DTMF_MS:
            if (!parse_int(optarg, 10, 5000, &o->dtmf_ms))
                return bad("DTMF length", optarg);
            break;
        case OPT_LATCH:
            o->latch = true;
            break;
        case 'F':
            o->faults.push_back(optarg);
            break;
        case 'l':
            o->log_path = optarg;
            break;
        case OPT_PID:
            o->pid_file = optarg;
            break;
        case OPT_CONTROL:
            o->control = optarg;
            break;
        case 'h':
            std::fputs(usage_text, stdout);
            return 1;
        default:
            std::fputs(usage_text, stderr);
            return 2;
        }
    }
    if (optind < argc)
        return bad("argument", argv[optind]);
    return 0;
}

// Everything the options name, checked and put in place. 0 or exit status.
int app_setup(mg_app *app)
{
    mg_opts &o = app->opt;
    std::string err;
    mg_addr ip;
    if (mg_addr_parse(&ip, o.rtp_ip.c_str()) < 0 || ip.port || ip.ip == 0)
        return bad("RTP address", o.rtp_ip.c_str());
    app->rtp_ip = ip.ip;
    if (mg_src_spec_parse(&app->source, o.source, &err) < 0)
        return bad("source", err.c_str());
    if (mg_src_spec_parse(&app->conf_source, o.conf_source, &err) < 0)
        return bad("conference source", err.c_str());
    for (const auto &f : o.faults)
        if (mg_fault_add(&app->faults, f, &err) < 0)
            return bad("fault", err.c_str());
    mg_addr tcp;
    if (!o.tcp.empty() && (mg_addr_parse(&tcp, o.tcp.c_str()) < 0 || tcp.port == 0 || tcp.port + o.lines > 65536))
        return bad("TCP address", o.tcp.c_str());
    if (!o.record_dir.empty())
        o.record_dir = zeq_path(o.record_dir);
    mg_desc_build(&app->desc, o);
    int lines = zeq_pattern_is_int(o.addr_pattern.c_str()) ? o.lines : 1;
    for (int i = 0; i < lines; ++i) {
        mg_line l;
        l.index = i;
        l.path = zeq_path_fmt(o.addr_pattern.c_str(), i);
        if (!o.tcp.empty()) {
            l.tcp_addr = tcp;
            l.tcp_addr.port = static_cast<uint16_t>(tcp.port + i);
        }
        app->lines.push_back(l);
    }
    for (auto &l : app->lines)
        if (mg_line_listen(app, &l) < 0)
            return 1;
    app->ctl_path = zeq_path(o.control);
    if (mg_control_open(app) < 0)
        return 1;
    return 0;
}

void write_pid(const std::string &path)
{
    FILE *f = std::fopen(path.c_str(), "w");
    if (!f) {
        mg_log_err("cannot write pid file %s: %s", path.c_str(), std::strerror(errno));
        return;
    }
    std::fprintf(f, "%d\n", static_cast<int>(getpid()));
    std::fclose(f);
}

} // namespace

int main(int argc, char **argv)
{
    mg_app app;
    int rc = parse_args(argc, argv, &app.opt);
    if (rc)
        return rc == 1 ? 0 : rc;
    if (mg_log_open(app.opt.log_path.empty() ? "" : zeq_path(app.opt.log_path)) < 0) {
        mg_log_err("cannot open log %s: %s", app.opt.log_path.c_str(), std::strerror(errno));
        return 1;
    }
    std::signal(SIGPIPE, SIG_IGN);
    sigset_t block;
    sigemptyset(&block);
    sigaddset(&block, SIGTERM);
    sigaddset(&block, SIGINT);
    sigaddset(&block, SIGHUP);
    sigprocmask(SIG_BLOCK, &block, nullptr);
    struct sigaction sa{};
    sa.sa_handler = on_signal;
    sigaction(SIGTERM, &sa, nullptr);
    sigaction(SIGINT, &sa, nullptr);
    sigaction(SIGHUP, &sa, nullptr);

    rc = app_setup(&app);
    std::string pid_path = zeq_path(app.opt.pid_file);
    if (rc == 0) {
        write_pid(pid_path);
        mg_json j("ready");
        j.num("pid", getpid()).num("lines", static_cast<long long>(app.lines.size()));
        j.str("control", app.ctl_fd >= 0 ? app.ctl_path : "");
        mg_log_write(j);
        while (!g_stop)
            mg_app_step(&app);
    }
    for (auto &kv : app.conns)
        mg_conn_kill(kv.second.get(), "shutdown");
    mg_conn_sweep(&app);
    for (auto &l : app.lines)
        mg_line_unlisten(&l);
    mg_control_close(&app);
    if (rc == 0) {
        unlink(pid_path.c_str());
        mg_json j("exit");
        mg_log_write(j);
    }
    mg_log_close();
    return rc;
}
