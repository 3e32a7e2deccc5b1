// A private runtime root for the tests of one process (the root is fixed
// per process; each test clears the store it uses).
#pragma once

#include "common/test_root.h"
#include "syscfg.h"
#include "zeq_root.h"

#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>
#include <unistd.h>

inline const std::string &test_root()
{
    return zeq_test::test_root("zeq-runtime");
}

// Starts a test with an empty store under the private root.
inline void test_store_clear()
{
    test_root();
    unlink(syscfg_file_path().c_str());
    syscfg_invalidate();
}
