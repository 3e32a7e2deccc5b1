// Client of the board simulator's control socket (boardctl, boardsim ctl).
#include "boardsim.h"

#include "zeq_root.h"
#include "unix_addr.h"

#include <cerrno>
#include <cstdio>
#include <cstring>

#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

int board_client(const std::string &path, const std::string &command, std::string *answer)
{
    struct sockaddr_un sa;
    if (!unix_addr_fill(&sa, path))
        return 2;
    int fd = socket(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC, 0);
    if (fd < 0)
        return 2;
    struct timeval tv = {5, 0};
    setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
    if (connect(fd, reinterpret_cast<struct sockaddr *>(&sa), sizeof sa) < 0 ||
        send(fd, command.data(), command.size(), MSG_NOSIGNAL) < 0) {
        close(fd);
        return 2;
    }
    static char buf[65536];
    ssize_t n = recv(fd, buf, sizeof buf, 0);
    close(fd);
    if (n <= 0)
        return 2;
    answer->assign(buf, size_t(n));
    return answer->compare(0, 2, "OK") == 0 ? 0 : 1;
}

int sim_client_main(int argc, char **argv, const char *prog, const char *default_ctl, const char *what)
{
    std::string path = zeq_path(default_ctl);
    int i = 0;
    if (i + 1 < argc && std::strcmp(argv[i], "--ctl") == 0) {
        path = zeq_path(argv[i + 1]);
        i += 2;
    }
    if (i >= argc || std::strcmp(argv[i], "--help") == 0 || std::strcmp(argv[i], "-h") == 0) {
        std::printf("usage: %s [--ctl PATH] COMMAND [ARG...]\n"
                    "Sends one command to the %s of the runtime root ($ZEQ_ROOT)\n"
                    "and prints its answer; \"%s help\" lists the commands.\n"
                    "Exit status: 0 OK, 1 ERR, 2 simulator not reachable or usage.\n",
                    prog, what, prog);
        return i >= argc ? 2 : 0;
    }
    std::string command;
    for (; i < argc; ++i) {
        if (!command.empty())
            command += ' ';
        command += argv[i];
    }
    std::string answer;
    int r = board_client(path, command, &answer);
    if (r == 2) {
        std::fprintf(stderr, "%s: %s: %s\n", prog, path.c_str(), errno ? std::strerror(errno) : "no answer");
        return 2;
    }
    std::printf("%s\n", answer.c_str());
    return r;
}

int board_client_main(int argc, char **argv)
{
    return sim_client_main(argc, argv, "boardctl", BOARDSIM_CTL_PATH, "board simulator");
}
