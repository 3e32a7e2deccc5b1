// A private runtime root for the cipher tests: the store they read and
// write is a file of a temporary directory, removed at the end.
#pragma once

#include "cipher/cipher_keys.h"
#include "common/test_root.h"
#include "syscfg.h"

#include <gtest/gtest.h>

namespace cipher_test {

// Names the process's private root before anything reads the store.
class RootEnv : public ::testing::Environment {
public:
    void SetUp() override { zeq_test::test_root("zeq-cipher"); }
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
