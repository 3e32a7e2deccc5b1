// Reboot, media gateway restart and factory reset as settings (boxact.h).
#include "boxact.h"

#include "syscfg.h"
#include "zeq_root.h"

#include <cctype>
#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <string>

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

const char *setting(const char *key, const char *fallback)
{
    const char *v = getsyscfg(key);
    return v ? v : fallback;
}

// A decimal pid above 1 that is not this process, else 0.
pid_t parse_pid(const char *text)
{
    if (!text || !std::isdigit(static_cast<unsigned char>(*text)))
        return 0;
    char *end = nullptr;
    errno = 0;
    long v = std::strtol(text, &end, 10);
    if (errno || v <= 1 || v > 0x3fffffffL)
        return 0;
    while (*end && std::isspace(static_cast<unsigned char>(*end)))
        ++end;
    if (*end)
        return 0;
    if (pid_t(v) == getpid())
        return 0;
    return pid_t(v);
}

// The last path element of the first argument of a command line.
std::string cmd_name(const char *cmdline, size_t len)
{
    std::string first(cmdline, strnlen(cmdline, len));
    size_t slash = first.rfind('/');
    return slash == std::string::npos ? first : first.substr(slash + 1);
}

} // namespace

pid_t boxact_reboot()
{
    const char *cmd = setting("REBOOT_CMD", "/sbin/reboot");
    if (!*cmd || std::strcmp(cmd, "none") == 0)
        return 0;
    // A box path only: a relative one would be looked up outside the root.
    if (cmd[0] != '/')
        return -1;
    std::string path = zeq_path(cmd);
    pid_t pid = fork();
    if (pid < 0)
        return -1;
    if (pid == 0) {
        char arg0[] = "reboot";
        char *argv[] = {arg0, nullptr};
        execv(path.c_str(), argv);
        _exit(0);
    }
    return pid;
}

int boxact_killall(const char *name, int sig)
{
    if (!name || !*name)
        return -1;
    std::string proc = zeq_path("/proc");
    DIR *d = opendir(proc.c_str());
    if (!d)
        return -1;
    int count = 0;
    while (struct dirent *e = readdir(d)) {
        pid_t pid = parse_pid(e->d_name);
        if (!pid)
            continue;
        std::string file = proc + "/" + e->d_name + "/cmdline";
        int fd = open(file.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW);
        if (fd < 0)
            continue;
        char buf[129];
        ssize_t n = read(fd, buf, 128);
        close(fd);
        if (n <= 0)
            continue;
        buf[n] = '\0';
        if (cmd_name(buf, size_t(n)) == name && kill(pid, sig) == 0)
            ++count;
    }
    closedir(d);
    return count;
}

int boxact_kill_pidfile(const char *path, int sig)
{
    if (!path || path[0] != '/')
        return -1;
    std::string file = zeq_path(path);
    int fd = open(file.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW);
    if (fd < 0)
        return -1;
    struct stat st;
    char buf[32];
    ssize_t n = -1;
    if (fstat(fd, &st) == 0 && S_ISREG(st.st_mode))
        n = read(fd, buf, sizeof buf - 1);
    close(fd);
    if (n <= 0)
        return -1;
    buf[n] = '\0';
    pid_t pid = parse_pid(buf);
    if (!pid || kill(pid, sig) < 0)
        return -1;
    return 1;
}

int boxact_restart_mg()
{
    const char *how = setting("MG_RESTART", "name");
    if (std::strcmp(how, "none") == 0)
        return 0;
    if (std::strcmp(how, "name") == 0 || !*how) {
        int n = boxact_killall(setting("MG_NAME", "mg"), SIGTERM);
        return n < 0 ? 0 : n;
    }
    if (std::strcmp(how, "pidfile") == 0)
        return boxact_kill_pidfile(setting("MG_PID_FILE", "/var/run/mg.pid"), SIGTERM);
    return -1;
}

int boxact_factory_reset()
{
    const char *how = setting("FACTORY_RESET", "store");
    if (std::strcmp(how, "none") == 0)
        return 0;
    if (std::strcmp(how, "store") == 0 || !*how)
        return syscfg_reset();
    return -1;
}
