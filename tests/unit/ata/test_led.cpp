// Channel lamps: steady and blinking states on the manual clock and their
// common phase.
#include "ata_env.h"
#include "channel/fxo.h"
#include "device/led.h"

#include <cstdlib>

namespace {

class Lamp : public AtaTest {
protected:
    void TearDown() override
    {
        for (fxo_channel &c : chans) {
            if (c.lamp) {
                destroy_timer(c.lamp->sm.timer);
                free(c.lamp);
            }
        }
        AtaTest::TearDown();
    }
    ata_led *make(int i)
    {
        register_channel(i, FXO_KIND, &chans[i]);
        chans[i].lamp = create_led(i);
        return chans[i].lamp;
    }
    fxo_channel chans[2]{};
};

TEST_F(Lamp, ModeFollowsPortsAndSetting)
{
    struct Case {
        const char *telport;
        const char *blinking;
        int mode;
        const ata_state *state;
    };
    const Case cases[] = {
        {nullptr, "1", LED_MODE_STEADY, &led_no_blinking_state}, // a single-port box never blinks
        {"1", "1", LED_MODE_STEADY, &led_no_blinking_state},
        {"2", "1", LED_MODE_BLINKING, &led_blinking_state},
        {"0x4", "2", LED_MODE_BLINK_LOGGED_OUT, &led_blinking_state},
        {"2", nullptr, LED_MODE_STEADY, &led_no_blinking_state},
        {"2", "3", LED_MODE_STEADY, &led_no_blinking_state},
    };
    for (const Case &c : cases) {
        syscfg_unset("TELPORT");
        syscfg_unset("LED_BLINKING");
        if (c.telport)
            setsyscfg("TELPORT", c.telport);
        if (c.blinking)
            setsyscfg("LED_BLINKING", c.blinking);
        ata_led *l = create_led(3);
        ASSERT_NE(l, nullptr);
        EXPECT_EQ(l->mode, c.mode) << c.telport << "/" << c.blinking;
        EXPECT_EQ(ata_current_state(l), c.state);
        EXPECT_EQ(l->period, LED_PERIOD_LOGGED_OUT);
        destroy_timer(l->sm.timer);
        free(l);
    }
}

TEST_F(Lamp, BlinkTogglesEveryPeriod)
{
    setsyscfg("TELPORT", "2");
    setsyscfg("LED_BLINKING", "1");
    ata_led *l = make(0);
    int phase = l->phase;
    for (int i = 0; i < 4; ++i) {
        appfw_clock_advance(LED_PERIOD_LOGGED_OUT);
        EXPECT_NE(l->phase, phase);
        phase = l->phase;
    }
}

TEST_F(Lamp, HookUpHoldsAndHookDownResynchronises)
{
    setsyscfg("TELPORT", "2");
    setsyscfg("LED_BLINKING", "1");
    ata_led *a = make(0), *b = make(1);
    appfw_clock_advance(30);
    ata_emit_event(a, "HookUp", nullptr);
    EXPECT_EQ(ata_current_state(a), &led_on_state);
    EXPECT_STREQ(ata_state_label(a), "LED ON STATE");
    appfw_clock_advance(1000); // a holds, b blinks on
    EXPECT_EQ(ata_emit_event(a, "SYNC", nullptr), -1);
    appfw_clock_advance(50);
    ata_emit_event(a, "HookDown", nullptr);
    // Both restart together and stay in one phase.
    EXPECT_EQ(ata_current_state(a), &led_blinking_state);
    for (int i = 0; i < 5; ++i) {
        EXPECT_EQ(a->phase, b->phase) << i;
        appfw_clock_advance(LED_PERIOD_LOGGED_OUT);
    }
}

TEST_F(Lamp, SteadyLampFollowsTheHookInAnyCase)
{
    ata_led *l = make(0);
    EXPECT_EQ(ata_current_state(l), &led_no_blinking_state);
    EXPECT_EQ(ata_emit_event(l, "hookup", nullptr), 0);
    EXPECT_EQ(ata_emit_event(l, "HOOKUP", nullptr), 0);
    EXPECT_EQ(ata_emit_event(l, "HookDown", nullptr), 0);
    EXPECT_EQ(ata_emit_event(l, "OnTimedOut", nullptr), -1);
}

TEST_F(Lamp, RegistrationChangesThePeriod)
{
    setsyscfg("TELPORT", "2");
    setsyscfg("LED_BLINKING", "1");
    ata_led *l = make(0);
    led_line_login(l);
    EXPECT_EQ(l->period, LED_PERIOD_LOGGED_IN);
    int phase = l->phase;
    appfw_clock_advance(LED_PERIOD_LOGGED_IN - 1);
    EXPECT_EQ(l->phase, phase);
    appfw_clock_advance(1);
    EXPECT_NE(l->phase, phase);
    led_line_logout(l);
    EXPECT_EQ(l->period, LED_PERIOD_LOGGED_OUT);
    EXPECT_EQ(ata_current_state(l), &led_blinking_state);
}

} // namespace
