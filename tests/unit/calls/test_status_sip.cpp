// The agent's status answer of a line, its account and a call: the fields
// the owner's page reads, strings escaped, the call record kept when the
// call ends, and mg's counters absent until mg told them.
#include "calls_world.h"

#include "line/line_states.h"
#include "runtime/status_sip.h"

#include <nlohmann/json.hpp>

namespace {

using nlohmann::json;

struct StatusSip : ::testing::Test {
    calls_world w;
    void SetUp() override { status_sip_reset(); }
    json answer(const char *request = "status")
    {
        std::string out;
        status_sip_answer(&w.ph, nullptr, request, &out);
        return json::parse(out);
    }
};

TEST_F(StatusSip, LineAndAccountWithTheirRegistration)
{
    w.ct->display_name = "Bob \"the\" <b>\x01\xfe";
    status_sip_registered(w.a, 300);
    w.l->line_state = LS_IDLE;
    json s = answer();
    EXPECT_EQ(s["program"], "sipagent");
    ASSERT_EQ(s["lines"].size(), 1u);
    const json &l = s["lines"][0];
    EXPECT_EQ(l["line"], 0);
    EXPECT_EQ(l["state"], "IDLE");
    EXPECT_EQ(l["account"], "1001");
    EXPECT_EQ(l["server"], "sip.example.com:5070");
    EXPECT_EQ(l["registration"], "registered");
    EXPECT_EQ(l["expires"], 300);
    EXPECT_GE(l["expires_in"].get<int>(), 299);
    const json &a = s["accounts"][0];
    EXPECT_EQ(a["display"], "Bob \"the\" <b>\x01\xef\xbf\xbd");
    EXPECT_EQ(a["line"], 0);
    // Unregistered: no expiry.
    w.a->reg_state = ALIAS_UNREGISTERED;
    w.l->line_state = LS_REGISTRY_FAIL;
    s = answer();
    EXPECT_EQ(s["lines"][0]["registration"], "failed");
    EXPECT_TRUE(s["lines"][0]["expires_in"].is_null());
    EXPECT_EQ(s["lines"][0]["expires"], 0);
}

TEST_F(StatusSip, CallInProgressThenItsRecord)
{
    call *c = w.caller_call();
    w.l->line_state = LS_REMOTE_RINGING;
    json k = answer()["calls"];
    ASSERT_EQ(k.size(), 1u);
    EXPECT_EQ(k[0]["direction"], "out");
    EXPECT_EQ(k[0]["from"], "1001");
    EXPECT_EQ(k[0]["to"], "2002");
    EXPECT_EQ(k[0]["state"], "ringing");
    EXPECT_TRUE(k[0]["answered"].is_null());
    EXPECT_TRUE(k[0]["rtp"].is_null());
    EXPECT_EQ(k[0]["codec"], "");
    c->start_time = time(nullptr) - 5;
    w.l->line_state = LS_CONNECTED;
    k = answer()["calls"];
    EXPECT_EQ(k[0]["state"], "connected");
    EXPECT_GE(k[0]["duration"].get<int>(), 5);
    c->end_time = time(nullptr);
    call_destroy(c);
    json s = answer();
    EXPECT_TRUE(s["calls"].empty());
    ASSERT_EQ(s["history"].size(), 1u);
    EXPECT_EQ(s["history"][0]["result"], "answered");
    EXPECT_EQ(s["history"][0]["to"], "2002");
    EXPECT_GE(s["history"][0]["duration"].get<int>(), 5);
}

TEST_F(StatusSip, HistoryKeepsTheLastHundredAndSkipsTemporaryRecords)
{
    for (int i = 0; i < 130; ++i) {
        call *c = call_create(w.l);
        call_set_contact(c, w.ct);
        w.l->dialed = std::to_string(i);
        call_destroy(c);
    }
    // A record of no line (a message helper's) is no call.
    call tmp;
    call_init(&tmp, nullptr);
    call_destroy(&tmp);
    json h = answer()["history"];
    ASSERT_EQ(h.size(), 100u);
    EXPECT_EQ(h[0]["to"], "129");
    EXPECT_EQ(h[0]["result"], "cancelled");
    EXPECT_EQ(h[99]["to"], "30");
    // A refused INVITE: its final answer tells the result.
    call *busy = call_create(w.l);
    busy->final_status = 486;
    call_destroy(busy);
    h = answer()["history"];
    EXPECT_EQ(h[0]["result"], "busy");
    EXPECT_EQ(h[0]["code"], 486);
    EXPECT_TRUE(h[1]["code"].is_null());
    // What a peer sent is kept short, whatever its length.
    call *c = call_create(w.l);
    w.l->dialed = std::string(5000, '7');
    call_destroy(c);
    EXPECT_EQ(answer()["history"][0]["to"], std::string(128, '7'));
    std::string out;
    status_sip_answer(&w.ph, nullptr, "STATUS", &out);
    EXPECT_EQ(out, "{\"error\":\"unknown request\"}");
}

} // namespace
