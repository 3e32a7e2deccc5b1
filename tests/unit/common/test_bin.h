// Where a unit test finds a program of the build tree it starts: $ZEQ_BIN
// (ctest sets it; in a cross tree it names launchers that run each program
// under qemu-user), else the folder of the test program itself.
#pragma once

#include <cstdlib>
#include <filesystem>
#include <string>

namespace zeq_test {

inline std::string program_path(const char *name)
{
    const char *bin = std::getenv("ZEQ_BIN");
    std::filesystem::path dir = bin && *bin ? std::filesystem::path(bin)
                                            : std::filesystem::read_symlink("/proc/self/exe").parent_path();
    return (dir / name).string();
}

} // namespace zeq_test
