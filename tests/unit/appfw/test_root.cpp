// The event framework tests' private runtime root and the helpers that write
// box files into it.
#include "common/test_root.h"
#include "test_root.h"

#include "boardsim_run.h"
#include "zeq_root.h"

#include <gtest/gtest.h>

#include <csignal>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

const std::string &test_root()
{
    static const std::string root = [] {
        std::string dir = zeq_test::test_root("zeq-appfw");
        std::filesystem::create_directories(dir + "/etc/zeq");
        std::filesystem::create_directories(dir + "/var/run");
        std::filesystem::create_directories(dir + "/dev");
        return dir;
    }();
    return root;
}

void root_write(const std::string &box_path, const std::string &text, int mode)
{
    std::string p = zeq_path(box_path);
    std::filesystem::create_directories(std::filesystem::path(p).parent_path());
    std::ofstream(p, std::ios::trunc) << text;
    chmod(p.c_str(), mode_t(mode));
}

std::string root_read(const std::string &box_path)
{
    std::ifstream f(zeq_path(box_path));
    std::stringstream s;
    s << f.rdbuf();
    return s.str();
}

std::string boardsim_ctl(const std::string &command) { return boardsim_command(command); }

pid_t boardsim_start(int channels)
{
    test_root();
    return boardsim_spawn(channels);
}

void boardsim_stop(pid_t pid) { boardsim_kill(pid); }
