// The agent's hooks, all set where the transaction callbacks are: what the
// program needs is there after the wiring, the optional modules only while
// they are in use.
#include "agent.h"

#include "cipher/cipher.h"
#include "line/call_ops.h"
#include "net/stun.h"
#include "relay/relay.h"
#include "sip/register.h"
#include "sip/register_report.h"
#include "sip/trans_handlers.h"

namespace {

using transport_test::Agent;

// Checks which function pointers phone_set_callback and phone_set_hooks leave in the global hook
// tables. A test sets the cipher flags and relay_conn, calls rewire, and compares the tables with
// the expected functions or with null. The tables are process-wide, so TearDown puts them back
// before the base fixture destroys the phone.
class Hooks : public Agent {
protected:
    void TearDown() override
    {
        a.phone.relay_conn = nullptr;
        g_transport_hooks = {};
        g_relay_keepalive = nullptr;
        g_reg_line_ops = reg_line_ops_default();
        g_reg_clock = reg_clock_ops_default();
        cipher_install(nullptr);
        Agent::TearDown();
    }
    // Every hook cleared, then the phone's wiring again.
    void rewire()
    {
        g_transport_hooks = {};
        g_relay_keepalive = nullptr;
        // Emptied rather than set to the defaults, so that finding the defaults afterwards shows
        // that the wiring put them there.
        g_reg_line_ops = {};
        g_reg_clock = {};
        ASSERT_EQ(phone_set_callback(&a.phone), 0);
    }
    static bool relay_wired()
    {
        const auto &r = g_transport_hooks.relay;
        // Asks for the whole set, while relay_unwired asks for none of it. A half-filled table
        // fails both, which is why the tests check the two together.
        return r.active && r.sendto && r.recvfrom && g_relay_keepalive == relay_keepalive;
    }
    static bool relay_unwired()
    {
        const auto &r = g_transport_hooks.relay;
        return !r.active && !r.sendto && !r.recvfrom && !g_relay_keepalive;
    }
    static bool cipher_wired()
    {
        const auto &c = g_transport_hooks.cipher;
        return c.encode == cipher_encode && c.decode == cipher_decode &&
               c.fast_encrypt == cipher_fast_encrypt && c.fast_decrypt == cipher_fast_decrypt;
    }
    static bool cipher_unwired()
    {
        const auto &c = g_transport_hooks.cipher;
        return !c.encode && !c.decode && !c.fast_encrypt && !c.fast_decrypt;
    }
};

TEST_F(Hooks, WiringSetsWhatTheAgentNeedsAndLeavesUnusedModulesNull)
{
    rewire();
    EXPECT_EQ(g_transport_hooks.call.ack, call_ack_received);
    EXPECT_EQ(g_transport_hooks.call.ack_missing, ist_ack_missing);
    EXPECT_EQ(g_transport_hooks.stun.filter, transport_stun_hook);
    EXPECT_EQ(g_transport_hooks.stun.is_server, transport_stun_is_server);
    const reg_line_ops def = reg_line_ops_default();
    EXPECT_EQ(g_reg_line_ops.event, def.event);
    EXPECT_EQ(g_reg_line_ops.send, def.send);
    EXPECT_NE(g_reg_line_ops.event, nullptr);
    EXPECT_NE(g_reg_line_ops.send, nullptr);
    EXPECT_EQ(g_reg_clock.set_time, reg_clock_ops_default().set_time);
    EXPECT_NE(g_reg_clock.set_time, nullptr);
    // No cipher switched on, no tunnel.
    EXPECT_TRUE(cipher_unwired());
    EXPECT_TRUE(relay_unwired());
}

TEST_F(Hooks, OptionalModulesFollowTheirUse)
{
    const struct {
        const char *name;
        int32_t *cipher_flag; // null: none switched on
        bool tunnel;
    } cases[] = {
        {"rc4 cipher", &gi_rc4_crypt, false},  {"fast cipher", &gi_fast_crypt, false},
        {"n2c cipher", &gi_n2c_crypt, false},  {"relay tunnel", nullptr, true},
        {"cipher and tunnel", &gi_vos_crypt, true}, {"neither", nullptr, false},
    };
    // Only has to be non-null to stand for a bound tunnel; the tests wire the hooks but send
    // nothing through them.
    relay *any_tunnel = reinterpret_cast<relay *>(&a); // never used through
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        // Clears the flag set by the previous case, so each case starts with no cipher switched
        // on.
        globals_reset();
        if (c.cipher_flag)
            *c.cipher_flag = 1;
        a.phone.relay_conn = c.tunnel ? any_tunnel : nullptr;
        rewire();
        EXPECT_EQ(cipher_wired(), c.cipher_flag != nullptr);
        EXPECT_EQ(cipher_unwired(), c.cipher_flag == nullptr);
        EXPECT_EQ(relay_wired(), c.tunnel);
        EXPECT_EQ(relay_unwired(), !c.tunnel);
        // The hooks every program needs stay set whatever the modules.
        EXPECT_EQ(g_transport_hooks.call.ack, call_ack_received);
        EXPECT_NE(g_transport_hooks.stun.filter, nullptr);
        EXPECT_NE(g_reg_line_ops.event, nullptr);
    }
    // A tunnel bound after the start: the same wiring takes it.
    globals_reset();
    a.phone.relay_conn = nullptr;
    rewire();
    EXPECT_TRUE(relay_unwired());
    a.phone.relay_conn = any_tunnel;
    // Called without clearing the tables first, unlike rewire, so the relay hooks have to appear
    // in tables that are already filled.
    phone_set_hooks(&a.phone);
    EXPECT_TRUE(relay_wired());
}

} // namespace
