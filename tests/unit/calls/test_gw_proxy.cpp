// A box behind a proxy: which line takes a new call, 503 or 486 for a call
// the controller refused while it rang, and the OPTIONS answer a probe gets.
#include "calls_world.h"

#include "line/gw_proxy.h"
#include "line/line_states.h"
#include "sip/trans_handlers.h"

namespace {

struct behind_proxy {
    explicit behind_proxy(const char *value) { setsyscfg("SIP_GW_BEHIND_PROXY", value); }
    ~behind_proxy() { setsyscfg("SIP_GW_BEHIND_PROXY", "0"); }
};

osip_message_t *options_to(const char *user)
{
    return parse_msg(std::string("OPTIONS sip:") + user + "@192.168.1.10 SIP/2.0\n"
                     "Via: SIP/2.0/UDP 10.0.0.9:5060;branch=z9hG4bKprobe1\n"
                     "From: <sip:probe@10.0.0.9>;tag=4\nTo: <sip:" + user + "@192.168.1.10>\n"
                     "Call-ID: probe1@10.0.0.9\nCSeq: 1 OPTIONS\nMax-Forwards: 70\nContent-Length: 0\n\n");
}

// (status, Retry-After) of the OPTIONS answer of the graph's phone.
std::pair<int, std::string> probe(calls_world &w)
{
    osip_message_t *req = options_to("1001");
    osip_message_t *resp = options_stateless_answer(&w.ph, req);
    std::pair<int, std::string> out{resp ? osip_message_get_status_code(resp) : 0,
                                    resp ? header(resp, "retry-after") : ""};
    osip_message_free(resp);
    osip_message_free(req);
    return out;
}

} // namespace

TEST(GwProxy, LineReadyForANewCall)
{
    calls_world w;
    struct Case {
        int state;
        int gsm_ready; // what the controller told: -1 nothing yet
        bool call_on_it;
        bool waiting_call;
        bool ready;
    } cases[] = {
        {LS_IDLE, -1, false, false, true}, // the controller never told: the ring finds out
        {LS_IDLE, 1, false, false, true},
        {LS_IDLE, 0, false, false, false}, // module unregistered, silent or busy
        {LS_RINGING, 1, true, false, false},
        {LS_CONNECTED, 1, true, false, false},
        {LS_IDLE, 1, true, false, false},  // idle in name with a call still on it
        {LS_IDLE, 1, false, true, false},  // a call waiting on it
        {LS_IDLE_ERROR, 1, false, false, false}, // not registered (not peer-to-peer)
    };
    for (const Case &c : cases) {
        w.l->line_state = c.state;
        w.l->gsm_ready = c.gsm_ready;
        call *cur = c.call_on_it ? call_create(w.l) : nullptr;
        w.l->current_call = cur;
        if (c.waiting_call)
            klist_push_back(&w.l->pending_calls, call_create(w.l));
        line *chosen = reinterpret_cast<line *>(1);
        EXPECT_EQ(gw_proxy_line_ready(w.l), c.ready) << c.state << " " << c.gsm_ready;
        EXPECT_EQ(gw_proxy_admit(w.g, w.l, &chosen), c.ready ? 0 : 503) << c.state << " " << c.gsm_ready;
        EXPECT_EQ(chosen, c.ready ? w.l : nullptr);
        w.l->current_call = nullptr;
        if (cur)
            call_destroy(cur);
        klist_empty(&w.l->pending_calls);
    }
    // Peer-to-peer a line takes calls before any registration.
    gi_p2p = 1;
    w.l->line_state = LS_IDLE_ERROR;
    w.l->gsm_ready = 1;
    EXPECT_TRUE(gw_proxy_line_ready(w.l));
}

TEST(GwProxy, AnotherReadyLineTakesTheCall)
{
    calls_world w;
    line *second = line_create(&w.g->hdr);
    second->line_id = 2;
    klist_push_back(&w.g->lines, second);
    w.l->line_state = LS_IDLE;
    w.l->gsm_ready = 0; // carries no GSM calls, or its module is out
    second->line_state = LS_IDLE;
    second->gsm_ready = 1;
    line *chosen = nullptr;
    EXPECT_EQ(gw_proxy_admit(w.g, w.l, &chosen), 0);
    EXPECT_EQ(chosen, second);
    EXPECT_EQ(gw_proxy_admit(w.g, nullptr, nullptr), 0); // a probe
    second->gsm_ready = 0;
    EXPECT_EQ(gw_proxy_admit(w.g, w.l, &chosen), 503);
    EXPECT_EQ(chosen, nullptr);
}

TEST(GwProxy, RefusalOfARingingCall)
{
    calls_world w;
    struct Case {
        const char *setting;
        int gsm_ready;
        int code;
    } cases[] = {
        {"1", 0, 503},  // "GSM 0" then "hu": the box could not take it
        {"1", 1, 486},  // "GSM 1" then "hu": the GSM party is busy
        {"1", -1, 486}, // a controller that never tells
        {"0", 0, 486},  // a box on its own
    };
    for (const Case &c : cases) {
        behind_proxy on(c.setting);
        w.l->gsm_ready = c.gsm_ready;
        EXPECT_EQ(gw_proxy_ringing_refusal(w.l), c.code) << c.setting << " " << c.gsm_ready;
    }
}

TEST(GwProxy, ProbeIsAnswered503WhileNoLineCanTakeACall)
{
    calls_world w;
    w.l->line_state = LS_IDLE;
    w.l->gsm_ready = 1;
    {
        behind_proxy on("1");
        EXPECT_EQ(probe(w), std::make_pair(200, std::string()));
        w.l->gsm_ready = 0;
        EXPECT_EQ(probe(w), std::make_pair(503, std::to_string(GW_PROXY_RETRY_AFTER_S)));
        w.l->gsm_ready = 1;
        w.l->line_state = LS_CONNECTED;
        EXPECT_EQ(probe(w).first, 503);
    }
    // Without the setting a probe is answered as always.
    EXPECT_EQ(probe(w), std::make_pair(200, std::string()));
}
