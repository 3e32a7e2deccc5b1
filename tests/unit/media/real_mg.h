// The project's media gateway daemon (build/bin/mg) run for one test in the
// private root, with its control socket for fault switches.
#pragma once

#include "common/test_bin.h"

#include "unix_addr.h"
#include "media_root.h"

#include <signal.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

extern char **environ;

class RealMg {
public:
    // The binary ($ZEQ_BIN/mg, else next to this test program), or "" when
    // this build has none.
    static std::string binary()
    {
        std::string path = zeq_test::program_path("mg");
        return access(path.c_str(), X_OK) == 0 ? path : std::string();
    }

    explicit RealMg(std::vector<std::string> extra = {})
    {
        static int n = 0;
        const std::string &root = media_test_root();
        tag_ = "rmg" + std::to_string(getpid()) + "_" + std::to_string(n++);
        box_addr_ = "/tmp/" + tag_ + "_0";
        ctl_ = root + "/tmp/" + tag_ + ".ctl";
        std::vector<std::string> args = {binary(), "--addr", "/tmp/" + tag_ + "_%d",
                                         "--control", "/tmp/" + tag_ + ".ctl",
                                         "--pid-file", "/tmp/" + tag_ + ".pid",
                                         "--log", "/tmp/" + tag_ + ".log"};
        args.insert(args.end(), extra.begin(), extra.end());
        std::vector<char *> argv;
        for (std::string &a : args)
            argv.push_back(a.data());
        argv.push_back(nullptr);
        if (posix_spawn(&pid_, argv[0], nullptr, nullptr, argv.data(), environ) != 0)
            pid_ = -1;
        // Ready once its control socket answers.
        for (int i = 0; i < 300 && pid_ > 0; ++i) {
            if (ctl("ping").rfind("ok", 0) == 0)
                break;
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
    }
    ~RealMg()
    {
        if (pid_ > 0) {
            kill(pid_, SIGTERM);
            int st = 0;
            waitpid(pid_, &st, 0);
        }
        if (cfd_ >= 0)
            close(cfd_);
        unlink(ctl_client_.c_str());
    }
    bool running() const { return pid_ > 0; }
    // The lines of the daemon's JSON log that carry every one of the texts.
    std::vector<std::string> log_lines(const std::vector<std::string> &texts) const
    {
        std::vector<std::string> out;
        std::ifstream in(media_test_root() + "/tmp/" + tag_ + ".log");
        for (std::string line; std::getline(in, line);) {
            bool all = true;
            for (const std::string &t : texts)
                all = all && line.find(t) != std::string::npos;
            if (all)
                out.push_back(line);
        }
        return out;
    }
    // The line's address as the agent's configuration gives it.
    const std::string &addr() const { return box_addr_; }

    // One control command and its answer ("" when none came).
    std::string ctl(const std::string &command)
    {
        if (cfd_ < 0) {
            ctl_client_ = ctl_ + ".test";
            unlink(ctl_client_.c_str());
            cfd_ = socket(AF_UNIX, SOCK_DGRAM, 0);
            sockaddr_un me{};
            me.sun_family = AF_UNIX;
            unix_addr_fill(&me, ctl_client_);
            bind(cfd_, reinterpret_cast<sockaddr *>(&me), sizeof me);
            timeval tv{2, 0};
            setsockopt(cfd_, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
        }
        sockaddr_un to{};
        to.sun_family = AF_UNIX;
        unix_addr_fill(&to, ctl_);
        if (sendto(cfd_, command.data(), command.size(), 0, reinterpret_cast<sockaddr *>(&to),
                   sizeof to) < 0)
            return "";
        char buf[65536];
        ssize_t n = recv(cfd_, buf, sizeof buf, 0);
        return n > 0 ? std::string(buf, static_cast<size_t>(n)) : std::string();
    }

private:
    pid_t pid_ = -1;
    std::string tag_, box_addr_, ctl_, ctl_client_;
    int cfd_ = -1;
};
