// A private runtime root for the cipher tests: the store they read and
// write is a file of a temporary directory, removed at the end.
#pragma once

#include "cipher/cipher_keys.h"
#include "syscfg.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <string>

namespace cipher_test {

class RootEnv : public ::testing::Environment {
public:
    void SetUp() override
    {
        char tmpl[] = "/tmp/zeq-cipher-XXXXXX";
        dir_ = mkdtemp(tmpl);
        setenv("ZEQ_ROOT", dir_.c_str(), 1);
    }
    void TearDown() override
    {
        std::error_code ec;
        std::filesystem::remove_all(dir_, ec);
    }

private:
    std::string dir_;
};

// Clears the store and the keys read from it around each test.
class StoreTest : public ::testing::Test {
protected:
    void SetUp() override { clear(); }
    void TearDown() override { clear(); }
    static void clear()
    {
        for (const char *k : {"SIP_FAST_CRYPT_KEY", "SIP_AVS_CRYPT_TABLE", "SIP_N2C_CRYPT_MAP",
                              "SIP_RC4_KEY", "SIP_RELAY_PASSWD"})
            syscfg_unset(k);
        syscfg_invalidate();
        cipher_keys_reload();
    }
};

} // namespace cipher_test
