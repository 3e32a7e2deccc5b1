// gsmsim: the board's GSM module on a pseudo-terminal under the runtime root.
#include "gsmsim.h"

#include "boardsim.h"
#include "serial_port.h"
#include "zeq_root.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include <fcntl.h>
#include <getopt.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <termios.h>
#include <unistd.h>

namespace {

constexpr int BOARD_POLL_MS = 50;

void usage(FILE *to)
{
    std::fprintf(to,
                 "usage: gsmsim [options]\n"
                 "       gsmsim ctl COMMAND [ARG...]   (same as gsmctl)\n"
                 "Simulates the GSM module on a pseudo-terminal linked under $ZEQ_ROOT.\n"
                 "  --model TEXT        answer of AT+CGMM (default GTM900B)\n"
                 "  --reg N             +CREG status at start (default 1)\n"
                 "  --csq N             signal at start (default 18)\n"
                 "  --echo 0|1          command echo at start (default 1)\n"
                 "  --cmgf 0|1          SMS text mode at start (default 1)\n"
                 "  --power on|off      switched on at start (default on; the power key toggles it)\n"
                 "  --power-line N      power key GPIO of the board (default 5, -1: none)\n"
                 "  --reset-line N      reset GPIO of the board (default 6, -1: none)\n"
                 "  --status-line N     heartbeat interrupts on this GPIO (default none)\n"
                 "  --tty PATH          box path of the module's port (default %s)\n"
                 "  --baud N            the module's fixed line speed: input at another speed\n"
                 "                      is noise and dropped (default: any speed)\n"
                 "  --heartbeat MS      heartbeat period (default 1000)\n"
                 "  --board PATH        board simulator's control socket (box path, default %s)\n"
                 "  --voice-channel N   the board's DSP channel of the calls' voice (default 0)\n"
                 "  --ctl PATH          control socket (box path, default %s)\n"
                 "  --pidfile PATH      pid file (box path, default %s)\n"
                 "  -h, --help          this text\n"
                 "SIGTERM or the command \"quit\" stops it and removes its link and socket.\n",
                 GSMSIM_TTY_PATH, GSMSIM_BOARD_CTL, GSMSIM_CTL_PATH, GSMSIM_PID_PATH);
}

bool int_arg(const char *s, long lo, long hi, int *out)
{
    char *end = nullptr;
    long v = std::strtol(s, &end, 10);
    if (!*s || *end || v < lo || v > hi)
        return false;
    *out = int(v);
    return true;
}

int master_cb(void *, int flags, int fd)
{
    if (!(flags & (APPFW_FD_READ | APPFW_FD_ERROR)))
        return 0;
    char buf[1024];
    ssize_t n = read(fd, buf, sizeof buf);
    if (n > 0 && !gsm_sim_speed_matches()) {
        gsm_sim_log("#wrong speed " + std::to_string(gsm_sim_line_baud()));
    } else if (n > 0) {
        gsm_sim_input(buf, size_t(n));
        gsm_voice_poll();
    }
    return 0;
}

int ctl_conn_cb(void *, int, int fd)
{
    char buf[4096];
    ssize_t n = recv(fd, buf, sizeof buf - 1, MSG_DONTWAIT);
    if (n < 0 && (errno == EAGAIN || errno == EINTR))
        return 0;
    if (n <= 0) {
        unregister_sock(fd);
        close(fd);
        return 0;
    }
    std::string line(buf, size_t(n));
    while (!line.empty() && (line.back() == '\n' || line.back() == '\r'))
        line.pop_back();
    std::string answer = gsm_sim_command(line);
    gsm_voice_poll();
    send(fd, answer.data(), answer.size(), MSG_NOSIGNAL | MSG_DONTWAIT);
    return 0;
}

int ctl_listen_cb(void *, int, int fd)
{
    int c = accept4(fd, nullptr, nullptr, SOCK_CLOEXEC | SOCK_NONBLOCK);
    if (c >= 0)
        register_sock(c, APPFW_FD_READ, nullptr, ctl_conn_cb);
    return 0;
}

int ctl_open(const std::string &path)
{
    int fd = sim_listen_socket(path, "gsmsim");
    if (fd >= 0)
        register_sock(fd, APPFW_FD_READ, nullptr, ctl_listen_cb);
    return fd;
}

// The pseudo-terminal and its link. The simulator keeps the terminal side
// open too, so the controller may close and open it again at will.
int tty_open(const std::string &link)
{
    gsm_sim &g = gsm_sim_get();
    int m = posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC);
    if (m < 0 || grantpt(m) < 0 || unlockpt(m) < 0) {
        std::perror("gsmsim: pseudo-terminal");
        return -1;
    }
    const char *name = ptsname(m);
    int s = name ? open(name, O_RDWR | O_NOCTTY | O_CLOEXEC) : -1;
    if (s < 0) {
        std::perror("gsmsim: pseudo-terminal");
        close(m);
        return -1;
    }
    struct termios tio{};
    if (tcgetattr(s, &tio) == 0) {
        cfmakeraw(&tio);
        tcsetattr(s, TCSANOW, &tio);
    }
    fcntl(m, F_SETFL, fcntl(m, F_GETFL) | O_NONBLOCK);
    struct stat st;
    if (lstat(link.c_str(), &st) == 0) {
        if (!S_ISLNK(st.st_mode)) {
            std::fprintf(stderr, "gsmsim: %s exists and is not a link\n", link.c_str());
            close(s);
            close(m);
            return -1;
        }
        unlink(link.c_str());
    }
    if (symlink(name, link.c_str()) < 0) {
        std::fprintf(stderr, "gsmsim: %s: %s\n", link.c_str(), std::strerror(errno));
        close(s);
        close(m);
        return -1;
    }
    g.master = m;
    g.slave = s;
    g.tty_link = link;
    register_sock(m, APPFW_FD_READ, nullptr, master_cb);
    return 0;
}

void board_poll(void *)
{
    gsm_sim_board_tick();
    gsm_voice_poll();
}

} // namespace

gsm_sim &gsm_sim_get()
{
    static gsm_sim g;
    return g;
}

int gsm_client_main(int argc, char **argv)
{
    return sim_client_main(argc, argv, "gsmctl", GSMSIM_CTL_PATH, "GSM modem simulator");
}

int gsm_sim_main(int argc, char **argv)
{
    if (argc > 1 && std::strcmp(argv[1], "ctl") == 0)
        return gsm_client_main(argc - 2, argv + 2);
    gsm_sim &g = gsm_sim_get();
    g.power.line = 5;
    g.reset.line = 6;
    std::string ctl = GSMSIM_CTL_PATH, pidfile = GSMSIM_PID_PATH, board = GSMSIM_BOARD_CTL, tty = GSMSIM_TTY_PATH;
    enum {
        O_MODEL = 256, O_REG, O_CSQ, O_ECHO, O_CMGF, O_POWER, O_PW, O_RST, O_ST, O_HB, O_BOARD, O_CTL, O_PID, O_VOICE,
        O_TTY, O_BAUD
    };
    static const struct option opts[] = {
        {"model", required_argument, nullptr, O_MODEL},    {"reg", required_argument, nullptr, O_REG},
        {"csq", required_argument, nullptr, O_CSQ},        {"echo", required_argument, nullptr, O_ECHO},
        {"cmgf", required_argument, nullptr, O_CMGF},      {"power-line", required_argument, nullptr, O_PW},
        {"power", required_argument, nullptr, O_POWER},
        {"reset-line", required_argument, nullptr, O_RST}, {"status-line", required_argument, nullptr, O_ST},
        {"heartbeat", required_argument, nullptr, O_HB},   {"board", required_argument, nullptr, O_BOARD},
        {"ctl", required_argument, nullptr, O_CTL},        {"pidfile", required_argument, nullptr, O_PID},
        {"voice-channel", required_argument, nullptr, O_VOICE},
        {"tty", required_argument, nullptr, O_TTY},        {"baud", required_argument, nullptr, O_BAUD},
        {"help", no_argument, nullptr, 'h'},               {nullptr, 0, nullptr, 0},
    };
    int c, v = 0;
    bool bad = false;
    while ((c = getopt_long(argc, argv, "h", opts, nullptr)) != -1) {
        switch (c) {
        case O_MODEL: g.model = optarg; break;
        case O_REG: bad |= !int_arg(optarg, 0, 5, &g.reg); break;
        case O_CSQ: bad |= !int_arg(optarg, 0, 99, &g.csq); break;
        case O_ECHO: bad |= !int_arg(optarg, 0, 1, &v); g.echo = v; break;
        case O_CMGF: bad |= !int_arg(optarg, 0, 1, &g.cmgf); break;
        case O_POWER:
            bad |= std::strcmp(optarg, "on") != 0 && std::strcmp(optarg, "off") != 0;
            g.powered = std::strcmp(optarg, "on") == 0;
            break;
        case O_PW: bad |= !int_arg(optarg, -1, 31, &g.power.line); break;
        case O_RST: bad |= !int_arg(optarg, -1, 31, &g.reset.line); break;
        case O_ST: bad |= !int_arg(optarg, -1, 31, &g.status_line); break;
        case O_HB: bad |= !int_arg(optarg, 10, 60000, &g.heartbeat_ms); break;
        case O_BOARD: board = optarg; break;
        case O_VOICE: bad |= !int_arg(optarg, 0, BOARD_MAX_CHANNELS - 1, &g.voice_channel); break;
        case O_CTL: ctl = optarg; break;
        case O_PID: pidfile = optarg; break;
        case O_TTY: tty = optarg; break;
        case O_BAUD: bad |= !int_arg(optarg, 1, 4000000, &g.baud) || serial_speed(g.baud) == B0; break;
        case 'h': usage(stdout); return 0;
        default: bad = true;
        }
    }
    if (bad || optind < argc) {
        usage(stderr);
        return 2;
    }
    // Never link anything in the host's own /dev.
    if (zeq_root().empty()) {
        std::fprintf(stderr, "gsmsim: ZEQ_ROOT must name a private runtime root\n");
        return 2;
    }
    if (app_init(argc, argv, 0, "gsmsim") < 0) {
        std::fprintf(stderr, "gsmsim: cannot start the event loop\n");
        return 1;
    }
    g.start_ms = appfw_now_ms();
    g.board_ctl = zeq_path(board);
    std::string ctl_path = zeq_path(ctl), pid_path = zeq_path(pidfile), link = zeq_path(tty);
    sim_make_dirs(sim_parent(link));
    sim_make_dirs(sim_parent(ctl_path));
    if (tty_open(link) < 0)
        return 1;
    int ctl_fd = ctl_open(ctl_path);
    if (ctl_fd < 0 || sim_write_pidfile(pid_path) < 0) {
        std::fprintf(stderr, "gsmsim: cannot start: %s\n", std::strerror(errno));
        unlink(link.c_str());
        if (ctl_fd >= 0)
            unlink(ctl_path.c_str());
        return 1;
    }
    appfw_timer *poll = create_timer(BOARD_POLL_MS, nullptr, board_poll);
    start_timer(poll, -1);
    DEBUG_LOG(APPFW_LOG_INFO, "GSM module ready: model %s, %s, control %s", g.model.c_str(), link.c_str(),
              ctl_path.c_str());
    app_run();
    DEBUG_LOG(APPFW_LOG_INFO, "GSM module stopping");
    unlink(link.c_str());
    unlink(ctl_path.c_str());
    unlink(pid_path.c_str());
    close(g.master);
    close(g.slave);
    return 0;
}
