// A private runtime root for the unit tests of one process: made once under
// the temporary directory, named in ZEQ_ROOT before anything reads it, and
// removed again when the process that made it exits.
#pragma once

#include <cstdlib>
#include <filesystem>
#include <string>
#include <system_error>
#include <unistd.h>

namespace zeq_test {

class scratch_root {
public:
    explicit scratch_root(const char *tag)
    {
        std::string tmpl = (std::filesystem::temp_directory_path() / (std::string(tag) + "-XXXXXX")).string();
        if (mkdtemp(tmpl.data()))
            dir_ = tmpl;
        if (!dir_.empty())
            setenv("ZEQ_ROOT", dir_.c_str(), 1);
    }
    ~scratch_root()
    {
        // A forked child leaving through exit() must not take the root away.
        if (!dir_.empty() && getpid() == owner_) {
            std::error_code ec;
            std::filesystem::remove_all(dir_, ec);
        }
    }
    scratch_root(const scratch_root &) = delete;
    scratch_root &operator=(const scratch_root &) = delete;

    const std::string &dir() const { return dir_; }

private:
    std::string dir_;
    pid_t owner_ = getpid();
};

// The process's root, made on first use; the same for every later call.
inline const std::string &test_root(const char *tag)
{
    static scratch_root root(tag);
    return root.dir();
}

} // namespace zeq_test
