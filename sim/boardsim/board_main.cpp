// boardsim: the board's DSP, GPIO and lamp nodes under the runtime root.
#include "boardsim.h"

#include "zeq_root.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include <fcntl.h>
#include <getopt.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

void usage(FILE *to)
{
    std::fprintf(to,
                 "usage: boardsim [options]\n"
                 "       boardsim ctl COMMAND [ARG...]   (same as boardctl)\n"
                 "Simulates the board's device nodes under the runtime root $ZEQ_ROOT:\n"
                 "/dev/vpdspctl<n> and /dev/vpdsp<n> per channel, /dev/gpio and /dev/lamp.\n"
                 "  -c, --channels N    channels 1 to 8 (default 8)\n"
                 "      --ctl PATH      control socket (box path, default %s)\n"
                 "      --pidfile PATH  pid file (box path, default %s)\n"
                 "      --audio-dir DIR playback audio files audio<n>.alaw (default %s)\n"
                 "      --capture-node PATH  capture device carrying the GSM side's voice\n"
                 "                      (box path, default /dev/vpdsp1)\n"
                 "      --gsm-channel N the channel whose GSM side it carries (default 0)\n"
                 "Voice ports %s and %s (one per channel) take the\n"
                 "VoIP and GSM sides' voice as 10 ms A-law packets.\n"
                 "  -h, --help          this text\n"
                 "SIGTERM or the command \"quit\" stops it and removes its nodes.\n",
                 BOARDSIM_CTL_PATH, BOARDSIM_PID_PATH, BOARDSIM_AUDIO_DIR, BOARD_VOIP_PORT, BOARD_GSM_PORT);
}

} // namespace

int main(int argc, char **argv)
{
    if (argc > 1 && std::strcmp(argv[1], "ctl") == 0)
        return board_client_main(argc - 2, argv + 2);

    std::string ctl = BOARDSIM_CTL_PATH, pidfile = BOARDSIM_PID_PATH, audio = BOARDSIM_AUDIO_DIR;
    int channels = BOARD_MAX_CHANNELS;
    std::string capture = "/dev/vpdsp1";
    long gsm_channel = 0;
    static const struct option opts[] = {
        {"capture-node", required_argument, nullptr, 'K'}, {"gsm-channel", required_argument, nullptr, 'G'},
        {"channels", required_argument, nullptr, 'c'}, {"ctl", required_argument, nullptr, 'C'},
        {"pidfile", required_argument, nullptr, 'P'},  {"audio-dir", required_argument, nullptr, 'A'},
        {"help", no_argument, nullptr, 'h'},           {nullptr, 0, nullptr, 0},
    };
    int c;
    while ((c = getopt_long(argc, argv, "c:h", opts, nullptr)) != -1) {
        switch (c) {
        case 'c': {
            char *end = nullptr;
            long v = std::strtol(optarg, &end, 10);
            if (*end || v < 1 || v > BOARD_MAX_CHANNELS) {
                std::fprintf(stderr, "boardsim: channels must be 1 to %d\n", BOARD_MAX_CHANNELS);
                return 2;
            }
            channels = int(v);
            break;
        }
        case 'C':
            ctl = optarg;
            break;
        case 'P':
            pidfile = optarg;
            break;
        case 'A':
            audio = optarg;
            break;
        case 'K':
            capture = optarg;
            if (capture.empty() || capture[0] != '/' || capture.find("..") != std::string::npos) {
                std::fprintf(stderr, "boardsim: the capture node must be an absolute box path\n");
                return 2;
            }
            break;
        case 'G': {
            char *end = nullptr;
            gsm_channel = std::strtol(optarg, &end, 10);
            if (*end || gsm_channel < 0 || gsm_channel >= BOARD_MAX_CHANNELS) {
                std::fprintf(stderr, "boardsim: bad GSM channel\n");
                return 2;
            }
            break;
        }
        case 'h':
            usage(stdout);
            return 0;
        default:
            usage(stderr);
            return 2;
        }
    }
    if (optind < argc) {
        usage(stderr);
        return 2;
    }
    // Never create device nodes in the host's own /dev.
    if (zeq_root().empty()) {
        std::fprintf(stderr, "boardsim: ZEQ_ROOT must name a private runtime root\n");
        return 2;
    }
    if (app_init(argc, argv, 0, "boardsim") < 0) {
        std::fprintf(stderr, "boardsim: cannot start the event loop\n");
        return 1;
    }
    board &b = board_get();
    b.channels = channels;
    b.capture_node = capture;
    b.gsm_channel = int(gsm_channel) < channels ? int(gsm_channel) : 0;
    b.start_ms = appfw_now_ms();
    b.audio_dir = zeq_path(audio);
    sim_make_dirs(b.audio_dir);
    for (int i = 0; i < channels; ++i) {
        b.ch[i].audio_path = b.audio_dir + "/audio" + std::to_string(i) + ".alaw";
        board_truncate_audio(i);
    }
    std::string ctl_path = zeq_path(ctl), pid_path = zeq_path(pidfile);
    sim_make_dirs(zeq_path("/dev"));
    sim_make_dirs(sim_parent(zeq_path_fmt(BOARD_VOIP_PORT, 0)));
    sim_make_dirs(sim_parent(zeq_path_fmt(BOARD_GSM_PORT, 0)));
    sim_make_dirs(sim_parent(ctl_path));
    if (board_open(ctl_path) < 0)
        return 1;
    board_audio_start();
    if (sim_write_pidfile(pid_path) < 0) {
        std::fprintf(stderr, "boardsim: %s: %s\n", pid_path.c_str(), std::strerror(errno));
        board_close();
        return 1;
    }
    DEBUG_LOG(APPFW_LOG_INFO, "board ready: %d channels, control %s", channels, ctl_path.c_str());
    app_run();
    DEBUG_LOG(APPFW_LOG_INFO, "board stopping");
    board_close();
    unlink(pid_path.c_str());
    return 0;
}
