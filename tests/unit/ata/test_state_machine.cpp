// Named-event state machines: state changes and event dispatch.
#include "ata_env.h"
#include "core/state_machine.h"

#include <string>
#include <vector>

namespace {

struct Obj {
    ata_state_machine sm;
    std::vector<std::string> *seen;
};

int record(void *o, const char *event, void *arg)
{
    auto *obj = static_cast<Obj *>(o);
    obj->seen->push_back(std::string(event) + (arg ? std::string(":") + static_cast<const char *>(arg) : ""));
    return 7;
}

// A handler that leaves the state as it is.
int note_only(void *o, const char *event, void *arg)
{
    record(o, event, arg);
    return 0;
}

constexpr ata_binding bindings[] = {
    {"HookUP", record},
    {"OnTimedOut", record},
    {"DIAL_TONE", record},
    {"Note", note_only},
    {nullptr, nullptr},
};
const ata_state test_state = {"TEST STATE", bindings};

class StateMachine : public AtaTest {
protected:
    void SetUp() override
    {
        AtaTest::SetUp();
        obj.seen = &seen;
        ASSERT_EQ(ata_state_machine_init(&obj.sm), 0);
    }
    void TearDown() override
    {
        destroy_timer(obj.sm.timer);
        AtaTest::TearDown();
    }
    void load(int timeout, const char *event = nullptr, int clear = 1)
    {
        _ata_load_state(&obj, "LABEL", &test_state, timeout, clear, event);
    }
    Obj obj{};
    std::vector<std::string> seen;
};

TEST_F(StateMachine, TimeoutArgumentGivesThePeriod)
{
    struct Case {
        int timeout;
        long ms;
    };
    const Case cases[] = {{ATA_MS(100), 100}, {15, 15000}, {0, 0}, {-1, 0}, {ATA_MS(0), 0}, {1, 1000}};
    for (const Case &c : cases) {
        EXPECT_EQ(ata_timeout_ms(c.timeout), c.ms) << c.timeout;
        seen.clear();
        load(c.timeout);
        if (c.ms == 0) {
            EXPECT_FALSE(timer_running(obj.sm.timer)) << c.timeout;
            continue;
        }
        appfw_clock_advance(c.ms - 1);
        EXPECT_TRUE(seen.empty()) << c.timeout;
        appfw_clock_advance(1);
        EXPECT_EQ(seen, std::vector<std::string>{"OnTimedOut"}) << c.timeout;
        // One expiry only.
        appfw_clock_advance(10 * c.ms);
        EXPECT_EQ(seen.size(), 1u);
    }
}

TEST_F(StateMachine, LoadingAgainStopsTheOldTimer)
{
    load(ATA_MS(1000));
    appfw_clock_advance(900);
    load(ATA_MS(500));
    appfw_clock_advance(499);
    EXPECT_TRUE(seen.empty());
    appfw_clock_advance(1);
    EXPECT_EQ(seen.size(), 1u);
    load(ATA_MS(500));
    load(0); // no timer at all now
    appfw_clock_advance(1000);
    EXPECT_EQ(seen.size(), 1u);
}

TEST_F(StateMachine, EventNamesMatchIgnoringCase)
{
    load(0);
    char arg[] = "x";
    EXPECT_EQ(ata_emit_event(&obj, "HookUp", arg), 7);
    EXPECT_EQ(ata_emit_event(&obj, "hookup", nullptr), 7);
    EXPECT_EQ(ata_emit_event(&obj, "HOOKUP", nullptr), 7);
    EXPECT_EQ(seen, (std::vector<std::string>{"HookUp:x", "hookup", "HOOKUP"}));
    EXPECT_EQ(ata_emit_event(&obj, "HookDown", nullptr), -1);
    EXPECT_EQ(ata_emit_event(&obj, "HookU", nullptr), -1);
}

TEST_F(StateMachine, NoStateYetMeansNoEvent)
{
    EXPECT_EQ(ata_emit_event(&obj, "HookUp", nullptr), -1);
    EXPECT_EQ(ata_emit_event(nullptr, "HookUp", nullptr), -1);
    EXPECT_EQ(ata_state_label(&obj), nullptr);
    EXPECT_TRUE(seen.empty());
}

TEST_F(StateMachine, TimerEventStaysAsLoaded)
{
    load(2, "DIAL_TONE");
    EXPECT_EQ(ata_emit_event(&obj, "Note", nullptr), 0); // a handler that does not reload
    appfw_clock_advance(2000);
    EXPECT_EQ(seen, (std::vector<std::string>{"Note", "DIAL_TONE"}));
    EXPECT_STREQ(obj.sm.timer_event, "DIAL_TONE");
    load(1);
    EXPECT_STREQ(obj.sm.timer_event, "OnTimedOut");
}

TEST_F(StateMachine, LabelIdentityAndInput)
{
    load(0);
    std::snprintf(obj.sm.input, sizeof obj.sm.input, "123");
    _ata_load_state(&obj, "OTHER LABEL", &test_state, 0, 0, nullptr);
    EXPECT_STREQ(obj.sm.input, "123");
    EXPECT_STREQ(ata_state_label(&obj), "OTHER LABEL");
    EXPECT_EQ(ata_current_state(&obj), &test_state);
    load(0);
    EXPECT_STREQ(obj.sm.input, "");
}

} // namespace
