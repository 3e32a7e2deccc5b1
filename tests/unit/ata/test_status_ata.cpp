// ata's status answer: what the AT dialogue tells of the module (signal,
// registration, model, forwarding), its calls followed by its states, SMS
// with their texts only on the owner's request, bounded history, and the
// socket served on the framework.
#include "ata_env.h"
#include "core/status_ata.h"
#include "core/datalist.h"
#include "core/state_machine.h"
#include "group/group.h"
#include "gsm/gsm.h"
#include "status_proto.h"
#include "status_query.h"

#include <nlohmann/json.hpp>

#include <arpa/inet.h>
#include <sys/stat.h>
#include <thread>

namespace {

using nlohmann::json;

class StatusAta : public AtaTest {
protected:
    gsm_module *module = nullptr;

    void SetUp() override
    {
        AtaTest::SetUp();
        status_ata_reset();
        module = new gsm_module{};
        ASSERT_EQ(ata_state_machine_init(&module->sm), 0);
        ASSERT_EQ(status_ata_open(), 0);
        gsm = module;
        load(&gsm_idle_state);
    }
    void TearDown() override
    {
        status_ata_close();
        gsm = nullptr;
        destroy_timer(module->sm.timer);
        delete module;
        AtaTest::TearDown();
    }
    void load(const ata_state *s) { _ata_load_state(module, s->id, s, 0, 1, nullptr); }
    static json answer(const char *request = STATUS_REQ_STATUS)
    {
        std::string out;
        status_ata_answer(request, &out);
        return json::parse(out);
    }
};

TEST_F(StatusAta, AtDialogueGivesSignalRegistrationModelAndForwarding)
{
    json g = answer()["gsm"];
    EXPECT_TRUE(g["signal"].is_null() && g["creg"].is_null() && g["forwarding"].is_null());
    EXPECT_EQ(g["registration"], "unknown");
    struct step {
        bool sent;
        const char *text;
    };
    const step dialogue[] = {
        {true, "AT+CGMM"}, {false, "AT+CGMM\r"}, {false, "SIM800 R14\r"}, {false, "OK\r"},
        {false, "GTM900B"}, // no longer an answer to AT+CGMM
        {true, "AT+CSQ"},   {false, "+CSQ: 17,3\r"}, {true, "AT+CREG?"}, {false, "+CREG: 0,5"},
        {false, "+CREG: 2"}, // without its mode: not a registration answer
        {true, "AT+CCFC=0,3,\"5550199\""},
    };
    for (const auto &s : dialogue)
        s.sent ? status_ata_gsm_sent(s.text) : status_ata_gsm_heard(s.text, false);
    g = answer()["gsm"];
    EXPECT_EQ(g["model"], "SIM800 R14");
    EXPECT_EQ(g["signal"], 17);
    EXPECT_EQ(g["signal_dbm"], -79);
    EXPECT_EQ(g["ber"], 3);
    EXPECT_EQ(g["creg"], 5);
    EXPECT_EQ(g["registration"], "roaming");
    EXPECT_EQ(g["forwarding"], "5550199");
    status_ata_gsm_sent("AT+CCFC=0,4");
    status_ata_gsm_heard("+CSQ: 99,99", false);
    g = answer()["gsm"];
    EXPECT_EQ(g["forwarding"], "");
    EXPECT_EQ(g["signal"], 99);
    // Numbers are kept short whatever the module sent.
    status_ata_gsm_heard("RING", false);
    status_ata_gsm_heard(("+CLIP: \"" + std::string(300, '5') + "\",129").c_str(), false);
    load(&gsm_pre_in_call_state);
    EXPECT_EQ(answer()["gsm"]["call"]["number"], std::string(64, '5'));
    load(&gsm_idle_state);
    EXPECT_TRUE(g["signal_dbm"].is_null());
}

TEST_F(StatusAta, CallsAreFollowedByTheModuleStates)
{
    // Dialled, answered (the module reports an active call), ended.
    module->call_dir = GSM_CALL_OUTGOING;
    load(&gsm_in_call_state);
    status_ata_gsm_sent("ATD5550100;");
    json c = answer()["gsm"]["call"];
    EXPECT_EQ(c["direction"], "out");
    EXPECT_EQ(c["number"], "5550100");
    EXPECT_TRUE(c["answered"].is_null());
    status_ata_gsm_heard("+CPAS: 3", false);
    EXPECT_TRUE(answer()["gsm"]["call"]["answered"].is_null());
    status_ata_gsm_heard("+CPAS: 4", false);
    EXPECT_FALSE(answer()["gsm"]["call"]["answered"].is_null());
    appfw_clock_advance(3000);
    load(&gsm_idle_state);
    // Rung and never answered; then rung, answered with ATA and ended.
    status_ata_gsm_heard("RING", false);
    status_ata_gsm_heard("+CLIP: \"5551234\",129", false);
    module->call_dir = GSM_CALL_INCOMING;
    load(&gsm_pre_in_call_state);
    EXPECT_EQ(answer()["gsm"]["call"]["number"], "5551234");
    load(&gsm_idle_state);
    status_ata_gsm_heard("RING", false);
    load(&gsm_pre_in_call_state);
    load(&gsm_in_call_state);
    load(&gsm_idle_state);
    // A dialled call the far end refused.
    status_ata_gsm_sent("ATD5550111;");
    module->call_dir = GSM_CALL_OUTGOING;
    load(&gsm_in_call_state);
    status_ata_gsm_heard("BUSY", false);
    load(&gsm_idle_state);
    json a = answer();
    EXPECT_TRUE(a["gsm"]["call"].is_null());
    const json &h = a["history"];
    ASSERT_EQ(h.size(), 4u);
    EXPECT_EQ(h[0]["result"], "busy");
    EXPECT_EQ(h[0]["number"], "5550111");
    EXPECT_EQ(h[1]["result"], "answered");
    EXPECT_EQ(h[1]["direction"], "in");
    EXPECT_EQ(h[1]["number"], ""); // no +CLIP this time: the last caller is not taken
    EXPECT_EQ(h[2]["result"], "missed");
    EXPECT_EQ(h[2]["number"], "5551234");
    EXPECT_EQ(h[3]["result"], "answered");
    EXPECT_EQ(h[3]["number"], "5550100");
    EXPECT_EQ(h[3]["duration"], 3);
}

TEST_F(StatusAta, SmsTextsOnlyOnTheOwnersRequestAndEscaped)
{
    p_num = strdup("\"+15551234\"");
    std::string text = "a \"b\" \\ <i>\x01\x1b\xff \xc3\xa9";
    status_ata_gsm_heard(text.c_str(), true);
    std::free(p_num);
    p_num = nullptr;
    status_ata_gsm_sent("AT+CMGS=\"5550000\"");
    status_ata_gsm_sent("pong\x1a");
    json plain = answer();
    ASSERT_EQ(plain["sms"].size(), 2u);
    EXPECT_EQ(plain["sms"][0]["direction"], "out");
    EXPECT_EQ(plain["sms"][0]["number"], "5550000");
    EXPECT_EQ(plain["sms"][0]["length"], 4);
    EXPECT_EQ(plain["sms"][1]["number"], "+15551234");
    EXPECT_EQ(plain["sms"][1]["length"], 16); // characters: the two bytes of é are one
    for (const auto &m : plain["sms"])
        EXPECT_FALSE(m.contains("text"));
    json texts = answer(STATUS_REQ_TEXTS);
    EXPECT_EQ(texts["sms"][0]["text"], "pong");
    EXPECT_EQ(texts["sms"][1]["text"], "a \"b\" \\ <i>\x01\x1b\xef\xbf\xbd \xc3\xa9");
    std::string unknown;
    status_ata_answer("status please", &unknown);
    EXPECT_EQ(unknown, "{\"error\":\"unknown request\"}");
}

TEST_F(StatusAta, HistoryKeepsTheLastHundred)
{
    for (int i = 0; i < 150; ++i) {
        status_ata_gsm_sent(("AT+CMGS=" + std::to_string(i)).c_str());
        status_ata_gsm_sent(std::string(400, 'x').append("\x1a").c_str());
    }
    json a = answer(STATUS_REQ_TEXTS);
    ASSERT_EQ(a["sms"].size(), 100u);
    EXPECT_EQ(a["sms"][0]["number"], "149");
    EXPECT_EQ(a["sms"][99]["number"], "50");
}

TEST_F(StatusAta, GroupServerClientsWithTheirMarks)
{
    EXPECT_EQ(answer()["group"]["mode"], "none");
    group_server server{};
    server.fd = -1;
    server.clients = create_datalist();
    group_entry a{}, b{};
    a.number = "5550111";
    a.state = 0;
    a.forward_mark = 1;
    inet_pton(AF_INET, "10.0.0.7", &a.addr);
    b.number = "5550112\"<x>";
    b.state = 1;
    inet_pton(AF_INET, "10.0.0.8", &b.addr);
    datalist_append(server.clients, &a);
    datalist_append(server.clients, &b);
    svr = &server;
    json g = answer()["group"];
    svr = nullptr;
    datalist_free(server.clients);
    EXPECT_EQ(g["mode"], "server");
    ASSERT_EQ(g["clients"].size(), 2u);
    EXPECT_EQ(g["clients"][0], json::parse(R"({"number":"5550111","address":"10.0.0.7","state":0,"mark":true})"));
    EXPECT_EQ(g["clients"][1]["number"], "5550112\"<x>");
    EXPECT_EQ(g["clients"][1]["mark"], false);
}

TEST_F(StatusAta, SocketIsPrivateAndAnsweredOnTheFramework)
{
    std::string path = zeq_path(STATUS_SOCK_ATA);
    struct stat st;
    ASSERT_EQ(stat(path.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0600u);
    std::string got, err;
    int rc = -1;
    std::thread client([&] { rc = status_query(path, "status", &got, 3000, &err); });
    for (int i = 0; i < 200 && rc < 0 && got.empty(); ++i)
        appfw_run_once(10);
    client.join();
    ASSERT_EQ(rc, 0) << err;
    EXPECT_EQ(json::parse(got)["program"], "ata");
}

} // namespace
