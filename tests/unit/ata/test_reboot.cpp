// Scheduled reboot: daily and periodic times on the manual clock, put off
// while a line has a call.
#include "ata_env.h"
#include "channel/fxo.h"
#include "device/reboot.h"

namespace {

constexpr int64_t SEC = 1000;
constexpr int64_t MIN = 60 * SEC;
constexpr int64_t HOUR = 60 * MIN;

class Reboot : public AtaTest {
protected:
    void SetUp() override
    {
        AtaTest::SetUp();
        setsyscfg("REBOOT_CMD", "none");
        ASSERT_EQ(ata_state_machine_init(&line.sm), 0);
        _ata_load_state(&line, "FXO IDLE STATE", &fxo_idle_state, 0, 1, nullptr);
        register_channel(0, FXO_KIND, &line);
    }
    void TearDown() override
    {
        ata_reboot_reset();
        destroy_timer(line.sm.timer);
        AtaTest::TearDown();
    }
    // Starts the schedule with the wall clock at the given time of 2024-01-01.
    void start(const char *reboot_time, int64_t wall_ms_of_day, time_t day = JAN_2024)
    {
        appfw_clock_manual(appfw_now_ms(), day + wall_ms_of_day / 1000);
        setsyscfg("AUTO_REBOOT", "1");
        if (reboot_time)
            setsyscfg("REBOOT_TIME", reboot_time);
        ata_auto_reboot_init();
    }
    int reboots() const { return ata_reboot_schedule()->reboots; }
    // Advances until the first reboot; the time it took, or -1.
    int64_t time_to_reboot(int64_t limit)
    {
        int64_t t = 0;
        while (t < limit && reboots() == 0) {
            appfw_clock_advance(SEC);
            t += SEC;
        }
        return reboots() ? t : -1;
    }
    fxo_channel line{};
};

TEST_F(Reboot, DailyAtTheConfiguredMinute)
{
    start("03:30", 3 * HOUR + 28 * MIN);
    const reboot_schedule *s = ata_reboot_schedule();
    EXPECT_EQ(s->mode, REBOOT_DAILY);
    EXPECT_EQ(s->hour, 3);
    EXPECT_EQ(s->minute, 30);
    int64_t t = time_to_reboot(10 * MIN);
    // Checks run at 70 s and then every 25 s: the first one inside 03:30.
    EXPECT_GE(t, 2 * MIN);
    EXPECT_LT(t, 3 * MIN);
    // Started once: neither timer starts it again.
    appfw_clock_advance(2 * HOUR);
    EXPECT_EQ(reboots(), 1);
}

TEST_F(Reboot, PeriodicRaisedToOneHour)
{
    struct Case {
        const char *text;
        int64_t period;
    };
    const Case cases[] = {{"30", HOUR}, {"120", 2 * HOUR}, {"0", HOUR}, {"61", 61 * MIN}};
    for (const Case &c : cases) {
        ata_reboot_reset();
        start(c.text, 0);
        EXPECT_EQ(ata_reboot_schedule()->mode, REBOOT_PERIODIC) << c.text;
        appfw_clock_advance(c.period - SEC);
        EXPECT_EQ(reboots(), 0) << c.text;
        appfw_clock_advance(SEC);
        EXPECT_EQ(reboots(), 1) << c.text;
        appfw_clock_advance(3 * c.period);
        EXPECT_EQ(reboots(), 1) << c.text;
    }
}

TEST_F(Reboot, OutOfRangeTimeFallsBackToFourOClock)
{
    start("25:70", 3 * HOUR + 59 * MIN);
    EXPECT_EQ(ata_reboot_schedule()->hour, 4);
    EXPECT_EQ(ata_reboot_schedule()->minute, 0);
    int64_t t = time_to_reboot(5 * MIN);
    EXPECT_GT(t, MIN);
    EXPECT_LE(t, 2 * MIN);
}

TEST_F(Reboot, DefaultTimeIsFourOClock)
{
    start(nullptr, 3 * HOUR + 59 * MIN);
    EXPECT_EQ(ata_reboot_schedule()->hour, 4);
    EXPECT_GT(time_to_reboot(5 * MIN), 0);
}

TEST_F(Reboot, ClockNotSetMeansNoDailyReboot)
{
    start("03:30", 3 * HOUR + 29 * MIN, 0); // 1970-01-01
    appfw_clock_advance(26 * HOUR);
    EXPECT_EQ(reboots(), 0);
}

TEST_F(Reboot, OffUnlessEnabled)
{
    for (const char *v : {"0", ""}) {
        ata_reboot_reset();
        syscfg_unset("AUTO_REBOOT");
        appfw_clock_manual(appfw_now_ms(), JAN_2024 + (3 * HOUR + 29 * MIN) / 1000);
        if (*v)
            setsyscfg("AUTO_REBOOT", v);
        setsyscfg("REBOOT_TIME", "03:30");
        ata_auto_reboot_init();
        EXPECT_FALSE(ata_reboot_schedule()->enabled);
        appfw_clock_advance(HOUR);
        EXPECT_EQ(reboots(), 0);
    }
}

TEST_F(Reboot, BusyLineAcrossTheMinuteRebootsOnceItIsFree)
{
    line.hook_state = 1;
    start("03:30", 3 * HOUR + 29 * MIN);
    appfw_clock_advance(5 * MIN); // 03:34: the minute has passed while busy
    EXPECT_EQ(reboots(), 0);
    line.hook_state = 0;
    int64_t t = time_to_reboot(MIN);
    EXPECT_GT(t, 0);
    EXPECT_LE(t, 10 * SEC);
    appfw_clock_advance(HOUR);
    EXPECT_EQ(reboots(), 1);
}

TEST_F(Reboot, CallBeingSetUpCountsAsBusy)
{
    // Free hook, but the channel is busy setting up a call.
    static constexpr ata_binding none[] = {{nullptr, nullptr}};
    static const ata_state preparing = {"PREPARE OUTGOING CALL STATE", none};
    _ata_load_state(&line, "PREPARE OUTGOING CALL STATE", &preparing, 0, 1, nullptr);
    start("30", 0);
    appfw_clock_advance(HOUR + MIN);
    EXPECT_EQ(reboots(), 0);
    _ata_load_state(&line, "FXO IDLE STATE", &fxo_idle_state, 0, 1, nullptr);
    EXPECT_GT(time_to_reboot(MIN), 0);
}

} // namespace
