// The board simulator as a child of a unit test: started from the build
// tree (common/test_bin.h), in the runtime root the test process already
// uses (ZEQ_ROOT set), stopped by its pid. Shared by the unit tests of the
// platform stand-ins and of ata.
#pragma once

#include "boardsim.h"
#include "common/test_bin.h"
#include "zeq_root.h"

#include <csignal>
#include <filesystem>
#include <string>

#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

// One control command; the answer ("OK ...", "ERR ...", or "" when the
// simulator could not be reached).
inline std::string boardsim_command(const std::string &command)
{
    std::string answer;
    if (board_client(zeq_path(BOARDSIM_CTL_PATH), command, &answer) == 2)
        return "";
    return answer;
}

inline void boardsim_kill(pid_t pid)
{
    if (pid <= 0)
        return;
    kill(pid, SIGTERM);
    int st;
    waitpid(pid, &st, 0);
}

// Starts the tree's boardsim (zeq_test::program_path) with the given channels (its output in
// "/boardsim.log" of the root) and waits for its control socket; its pid,
// or -1.
inline pid_t boardsim_spawn(int channels)
{
    if (zeq_root().empty())
        return -1;  // never the host's own /dev
    std::string exe = zeq_test::program_path("boardsim");
    std::string log = zeq_path("/boardsim.log");
    pid_t pid = fork();
    if (pid == 0) {
        int fd = open(log.c_str(), O_WRONLY | O_CREAT | O_APPEND, 0644);
        if (fd >= 0) {
            dup2(fd, 1);
            dup2(fd, 2);
        }
        std::string n = std::to_string(channels);
        execl(exe.c_str(), "boardsim", "-c", n.c_str(), static_cast<char *>(nullptr));
        _exit(127);
    }
    for (int i = 0; i < 500 && pid > 0; ++i) {
        if (boardsim_command("ping") == "OK pong")
            return pid;
        int st;
        if (waitpid(pid, &st, WNOHANG) == pid)
            return -1;
        usleep(10000);
    }
    boardsim_kill(pid);
    return -1;
}
