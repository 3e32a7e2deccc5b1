// The GSM side's readiness the channel tells the agent of a box behind a
// proxy: "GSM 0" before the "hu" of an offer the box cannot take, "GSM 1"
// before the "hu" of a GSM party that is busy; nothing without the setting.
#include "fxo_world.h"

#include "channel/fxo_ready.h"
#include "gsm/gsm_tty.h"

#include <fcntl.h>

namespace {

class FxoReady : public FxoWorld {
protected:
    int port = -1;
    void SetUp() override
    {
        FxoWorld::SetUp();
        cfg("SIP_GW_BEHIND_PROXY", "1");
        cfg("L1_FW_NUM_TO_PSTN", "5550000");
        ch->gsm_told = -1;
        // A module that is registered, idle, on an open port and just heard.
        port = open("/dev/null", O_WRONLY | O_CLOEXEC);
        tty_fd = port;
        _ata_load_state(module, "GSM IDLE STATE", &gsm_idle_state, 0, 1, nullptr);
        module->heard_ms = appfw_now_ms();
    }
    void TearDown() override
    {
        tty_fd = -1;
        close(port);
        cfg("SIP_GW_BEHIND_PROXY", "0");
        FxoWorld::TearDown();
    }
    void fake_module() { _ata_load_state(module, "FAKE GSM", &fake_gsm_state, 0, 1, nullptr); }
};

TEST_F(FxoReady, ModuleReadiness)
{
    EXPECT_EQ(gsm_ready_for_call(), 1);
    EXPECT_EQ(fxo_gsm_ready(ch), 1);
    advance(GSM_SILENT_MS + 1); // nothing heard for too long
    EXPECT_EQ(gsm_ready_for_call(), 0);
    module->heard_ms = appfw_now_ms();
    gsm_mark_silent(); // a command it had to answer went unanswered
    EXPECT_EQ(gsm_ready_for_call(), 0);
    module->heard_ms = appfw_now_ms();
    gsm_login = 0;
    EXPECT_EQ(gsm_ready_for_call(), 0);
    gsm_login = 1;
    tty_fd = -1;
    EXPECT_EQ(gsm_ready_for_call(), 0);
    tty_fd = port;
    _ata_load_state(module, "GSM IN CALL STATE", &gsm_in_call_state, 0, 1, nullptr);
    EXPECT_EQ(gsm_ready_for_call(), 0);
    EXPECT_EQ(fxo_gsm_ready(ch), 0); // a GSM call rings in: the idle channel cannot take an offer
    ch->hook_state = 1;
    EXPECT_EQ(fxo_gsm_ready(ch), 1); // the channel's own call: the module serves it
    gsm_login = 0;
    EXPECT_EQ(fxo_gsm_ready(ch), 0);
    gsm_login = 1;
    ch->hook_state = 0;
    fake_module();
    EXPECT_EQ(gsm_ready_for_call(), 0);
}

TEST_F(FxoReady, OfferTheBoxCannotTakeIsRefusedAfterGsm0)
{
    struct Case {
        const char *what;
        int login;
        const char *module_says; // event after the ring, or null
        int64_t wait_ms;         // then time passes
    } cases[] = {
        {"module not registered", 0, nullptr, 0},
        {"module in use", 1, "GSMInUsed", 0},
        {"module rings", 1, "GSMInCalling", 0},
        {"no answer to AT+CPAS", 1, nullptr, 12001},
    };
    for (const Case &c : cases) {
        ch->gsm_told = -1;
        gsm_login = c.login;
        module->heard_ms = appfw_now_ms();
        fake_module();
        send("rg1");
        if (c.module_says)
            raise(c.module_says);
        if (c.wait_ms)
            advance(c.wait_ms);
        EXPECT_EQ(msgs(), (strings{"GSM 0", "hu"})) << c.what;
        EXPECT_EQ(state(), "FXO IDLE STATE") << c.what;
        gsm_events();
    }
    // A module that let a command go unanswered stays out until it speaks.
    _ata_load_state(module, "GSM IDLE STATE", &gsm_idle_state, 0, 1, nullptr);
    EXPECT_EQ(gsm_ready_for_call(), 0);
}

TEST_F(FxoReady, BusyGsmPartyIsRefusedAfterGsm1)
{
    send("rg1");
    raise("GSMIdle"); // AT+CPAS: free; the number is dialled
    EXPECT_EQ(gsm_events().size(), 0u); // the real module took the dial
    EXPECT_TRUE(gsm_queue_has(&module->queue, "ATD5550000;"));
    // BUSY: the module is idle again before the channel hears of it.
    _ata_load_state(module, "GSM IDLE STATE", &gsm_idle_state, 0, 1, nullptr);
    raise("GSMDropCall");
    EXPECT_EQ(msgs(), (strings{"GSM 1", "hu"}));
}

TEST_F(FxoReady, ReadinessIsToldOnceUntilItChangesOrTheAgentRestarts)
{
    fxo_report_gsm(ch);
    fxo_report_gsm(ch);
    EXPECT_EQ(msgs(), strings{"GSM 1"});
    gsm_login = 0;
    fxo_report_gsm(ch);
    EXPECT_EQ(msgs(), strings{"GSM 0"});
    send("RSIP");
    fxo_report_gsm(ch);
    EXPECT_EQ(msgs(), strings{"GSM 0"});
}

TEST_F(FxoReady, NothingIsToldWithoutTheSetting)
{
    cfg("SIP_GW_BEHIND_PROXY", "0");
    gsm_login = 0;
    fxo_report_gsm(ch);
    fake_module();
    send("rg1");
    EXPECT_EQ(msgs(), strings{"hu"});
}

} // namespace
