// Shared set-up of the ata unit tests: one private runtime root for the
// process, a fresh store and framework per test, the manual clock.
#pragma once

#include "common/test_root.h"
#include "appfw.h"
#include "core/coordinator.h"
#include "syscfg.h"
#include "zeq_root.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <string>
#include <unistd.h>

class AtaTest : public ::testing::Test {
protected:
    // 2024-01-01 00:00:00 UTC.
    static constexpr time_t JAN_2024 = 1704067200;

    static void SetUpTestSuite()
    {
        static std::string dir = [] {
            std::string d = zeq_test::test_root("zeq-ata-unit");
            setenv("TZ", "UTC", 1);
            tzset();
            std::filesystem::create_directories(d + "/tmp");
            std::filesystem::create_directories(d + "/etc/zeq");
            return d;
        }();
        ASSERT_EQ(zeq_root(), dir);
    }

    void SetUp() override
    {
        unlink(syscfg_file_path().c_str());
        syscfg_invalidate();
        appfw_clock_manual(0, JAN_2024);
        ASSERT_EQ(app_init(0, nullptr, 0, "ata-test"), 0);
        appfw_set_log_level(0);
        coordinator_init();
    }

    void TearDown() override { appfw_clock_real(); }

    static std::string root_path(const char *box_path) { return zeq_path(box_path); }
};
