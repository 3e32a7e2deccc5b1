// Reboot, media gateway restart and factory reset settings.
#include "boxact.h"

#include "syscfg.h"
#include "test_root.h"
#include "zeq_root.h"

#include <gtest/gtest.h>

#include <csignal>
#include <filesystem>

#include <sys/wait.h>
#include <unistd.h>

namespace {

class Boxact : public ::testing::Test {
protected:
    void SetUp() override
    {
        test_root();
        for (const char *k : {"REBOOT_CMD", "MG_RESTART", "MG_NAME", "MG_PID_FILE", "FACTORY_RESET"})
            syscfg_unset(k);
        std::filesystem::remove_all(zeq_path("/proc"));
    }
    // A child that waits to be signalled; returns its pid.
    static pid_t sleeper()
    {
        int ready[2];
        if (pipe(ready) < 0)
            return -1;
        pid_t pid = fork();
        if (pid == 0) {
            signal(SIGTERM, SIG_DFL);  // the framework's handler may be inherited
            close(ready[0]);
            close(ready[1]);  // tells the parent the default is in place
            for (;;)
                pause();
        }
        close(ready[1]);
        char c;
        ssize_t n = read(ready[0], &c, 1);
        (void)n;
        close(ready[0]);
        return pid;
    }
    // The signal that ended the child (0 when it is still running; then
    // it is ended here).
    static int ended_by(pid_t pid)
    {
        int st = 0;
        for (int i = 0; i < 200; ++i) {
            if (waitpid(pid, &st, WNOHANG) == pid)
                return WIFSIGNALED(st) ? WTERMSIG(st) : -1;
            usleep(5000);
        }
        kill(pid, SIGKILL);
        waitpid(pid, &st, 0);
        return 0;
    }
};

TEST_F(Boxact, RebootRunsTheProgramUnderTheRoot)
{
    // The default program lies under the root; without it the child just
    // exits with status 0.
    pid_t pid = boxact_reboot();
    ASSERT_GT(pid, 0);
    int st;
    ASSERT_EQ(waitpid(pid, &st, 0), pid);
    EXPECT_TRUE(WIFEXITED(st) && WEXITSTATUS(st) == 0);

    root_write("/sbin/reboot", "#!/bin/sh\necho \"ran $#\" > \"$ZEQ_ROOT/rebooted\"\n", 0755);
    pid = boxact_reboot();
    ASSERT_GT(pid, 0);
    waitpid(pid, &st, 0);
    EXPECT_EQ(root_read("/rebooted"), "ran 0\n");  // no argument beyond the name

    setsyscfg("REBOOT_CMD", "/bin/other");
    root_write("/bin/other", "#!/bin/sh\necho other > \"$ZEQ_ROOT/rebooted\"\n", 0755);
    pid = boxact_reboot();
    waitpid(pid, &st, 0);
    EXPECT_EQ(root_read("/rebooted"), "other\n");

    setsyscfg("REBOOT_CMD", "none");
    EXPECT_EQ(boxact_reboot(), 0);

    // A relative program would be looked up outside the root: never run.
    std::filesystem::remove(zeq_path("/rebooted"));
    char cwd[4096];
    ASSERT_NE(getcwd(cwd, sizeof cwd), nullptr);
    ASSERT_EQ(chdir(zeq_path("/").c_str()), 0);
    setsyscfg("REBOOT_CMD", "bin/other");
    pid = boxact_reboot();
    if (pid > 0)
        waitpid(pid, &st, 0);
    ASSERT_EQ(chdir(cwd), 0);
    EXPECT_EQ(pid, -1);
    EXPECT_FALSE(std::filesystem::exists(zeq_path("/rebooted")));
}

TEST_F(Boxact, MediaGatewayByPidFile)
{
    setsyscfg("MG_RESTART", "pidfile");
    pid_t child = sleeper();
    root_write("/var/run/mg.pid", std::to_string(child) + "\n");
    EXPECT_EQ(boxact_restart_mg(), 1);
    EXPECT_EQ(ended_by(child), SIGTERM);

    // Pid files that must never lead to a signal.
    child = sleeper();
    const std::string bad[] = {"", "0", "1", "-1", "abc", std::to_string(child) + "x",
                               std::to_string(getpid())};
    for (const auto &text : bad) {
        root_write("/var/run/mg.pid", text);
        EXPECT_EQ(boxact_restart_mg(), -1) << text;
    }
    std::filesystem::remove(zeq_path("/var/run/mg.pid"));
    EXPECT_EQ(boxact_restart_mg(), -1);
    root_write("/var/run/real.pid", std::to_string(child));
    std::filesystem::create_symlink(zeq_path("/var/run/real.pid"), zeq_path("/var/run/mg.pid"));
    EXPECT_EQ(boxact_restart_mg(), -1);  // not followed
    // A relative pid file would be read outside the root.
    setsyscfg("MG_PID_FILE", "var/run/real.pid");
    char cwd[4096];
    ASSERT_NE(getcwd(cwd, sizeof cwd), nullptr);
    ASSERT_EQ(chdir(zeq_path("/").c_str()), 0);
    int rel = boxact_restart_mg();
    ASSERT_EQ(chdir(cwd), 0);
    EXPECT_EQ(rel, -1);
    syscfg_unset("MG_PID_FILE");
    setsyscfg("MG_PID_FILE", "/var/run/real.pid");
    EXPECT_EQ(boxact_restart_mg(), 1);
    EXPECT_EQ(ended_by(child), SIGTERM);
    std::filesystem::remove(zeq_path("/var/run/mg.pid"));
}

TEST_F(Boxact, MediaGatewayByNameLooksUnderTheRoot)
{
    // Without a process table under the root nothing is signalled.
    EXPECT_EQ(boxact_killall("mg", SIGTERM), -1);
    EXPECT_EQ(boxact_restart_mg(), 0);

    pid_t mg = sleeper(), other = sleeper();
    root_write("/proc/" + std::to_string(mg) + "/cmdline", std::string("/usr/sbin/mg\0-d\0", 16));
    root_write("/proc/" + std::to_string(other) + "/cmdline", std::string("/usr/sbin/mgx\0", 14));
    root_write("/proc/1/cmdline", std::string("mg\0", 3));
    root_write("/proc/self/cmdline", std::string("mg\0", 3));
    EXPECT_EQ(boxact_restart_mg(), 1);
    EXPECT_EQ(ended_by(mg), SIGTERM);
    setsyscfg("MG_NAME", "mgx");
    EXPECT_EQ(boxact_restart_mg(), 1);
    EXPECT_EQ(ended_by(other), SIGTERM);

    setsyscfg("MG_RESTART", "none");
    EXPECT_EQ(boxact_restart_mg(), 0);
    setsyscfg("MG_RESTART", "bogus");
    EXPECT_EQ(boxact_restart_mg(), -1);
}

TEST_F(Boxact, FactoryReset)
{
    root_write(SYSCFG_DEFAULTS, "SIP_PORT=5060\n");
    setsyscfg("EXTRA", "x");
    setsyscfg("FACTORY_RESET", "none");
    EXPECT_EQ(boxact_factory_reset(), 0);
    EXPECT_STREQ(getsyscfg("EXTRA"), "x");
    setsyscfg("FACTORY_RESET", "bogus");
    EXPECT_EQ(boxact_factory_reset(), -1);
    syscfg_unset("FACTORY_RESET");
    EXPECT_EQ(boxact_factory_reset(), 0);
    EXPECT_EQ(getsyscfg("EXTRA"), nullptr);
    EXPECT_STREQ(getsyscfg("SIP_PORT"), "5060");
    std::filesystem::remove(zeq_path(SYSCFG_DEFAULTS));
}

} // namespace
