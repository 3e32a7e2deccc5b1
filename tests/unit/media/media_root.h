// One private runtime root per test binary (the root is read once per
// process), under which fake daemons listen.
#pragma once

#include "common/test_root.h"
#include "zeq_root.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <string>

inline const std::string &media_test_root()
{
    static const std::string root = [] {
        std::string dir = zeq_test::test_root("zeq-media");
        std::filesystem::create_directories(dir + "/tmp");
        return dir;
    }();
    EXPECT_EQ(zeq_root(), root);
    return root;
}

// Removes the root when the binary ends.
class MediaRootCleanup : public ::testing::Environment {
public:
    void TearDown() override
    {
        std::error_code ec;
        std::filesystem::remove_all(media_test_root(), ec);
    }
};
