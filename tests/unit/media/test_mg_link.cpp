// Supervision of the media gateway: the monitor connection and the retry
// timer.
#include "media/media_channel.h"
#include "media/mg_link.h"
#include "media/sdp_oa.h"

#include "gateway_world.h"

#include "runtime/ksock.h"

#include <gtest/gtest.h>

#include <sys/stat.h>

#include <chrono>
#include <thread>

namespace {

bool exists(const std::string &path)
{
    struct stat st {};
    return stat(path.c_str(), &st) == 0;
}

class LinkTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        globals_reset();
        mgcli_set_timeout(1000);
        w_ = std::make_unique<GatewayWorld>(std::vector<const char *>{"alaw", "ulaw"}, false);
    }
    void TearDown() override
    {
        w_.reset();
        mgcli_set_timeout(MGCLI_DEFAULT_TIMEOUT_MS);
    }
    // Polls the socket list until the line's monitor is gone (or a while passed).
    void run_until_lost()
    {
        for (int i = 0; i < 100 && w_->l->mg_sock >= 0; ++i)
            ksock_run(&w_->a.sockets, 20);
    }
    std::unique_ptr<GatewayWorld> w_;
};

TEST_F(LinkTest, ConnectStartsAOneSecondTimer)
{
    ASSERT_EQ(group_connect_mg(&w_->g), 0);
    EXPECT_EQ(w_->a.timers.list.count, 1);
    int t = ktimer_get_timeout(&w_->a.timers);
    EXPECT_GT(t, 500);
    EXPECT_LE(t, 1000);
    // Asking again does not add a second timer.
    line_connect_mg(w_->l, &w_->a.timers);
    EXPECT_EQ(w_->a.timers.list.count, 1);
}

TEST_F(LinkTest, GreetsBuildsTheCodecListAndWatches)
{
    line *l = w_->l;
    ASSERT_EQ(line_connect_mg_timer(l), 0);
    ASSERT_NE(l->mg_client, nullptr);
    EXPECT_EQ(l->mg_gw_info, l->mg_client->info);
    ASSERT_NE(l->media_ctx, nullptr);
    ASSERT_EQ(l->media_ctx->entries.size(), 2u);
    EXPECT_EQ(l->media_ctx->entries[0].payload, 8);
    ASSERT_GE(l->mg_sock, 0);
    ksock *k = ksock_find(&w_->a.sockets, l->mg_sock);
    ASSERT_NE(k, nullptr);
    EXPECT_EQ(k->ctx, l);
    EXPECT_TRUE(exists(media_test_root() + "/tmp/.mg_cli0"));
    // Each line has its own monitor path.
    line other;
    line_init(&other, &w_->g.hdr);
    other.line_id = 3;
    char buf[256];
    EXPECT_EQ(std::string(mg_monitor_path(&other, buf, sizeof buf)),
              media_test_root() + "/tmp/.mg_cli2");
    line_destroy(&other);
}

TEST_F(LinkTest, NoDaemonRetries)
{
    w_->server.reset();
    EXPECT_EQ(line_connect_mg_timer(w_->l), 1);
    EXPECT_EQ(w_->l->mg_sock, -1);
    EXPECT_EQ(w_->a.sockets.count, 0);
}

TEST_F(LinkTest, RefusedGreetingDropsTheMonitor)
{
    w_->server->fail_code(MGC_HELLO, 0x42);
    EXPECT_EQ(line_connect_mg_timer(w_->l), 1);
    EXPECT_EQ(w_->l->mg_sock, -1);
    EXPECT_EQ(w_->l->mg_client, nullptr);
    EXPECT_EQ(w_->a.sockets.count, 0);
    // Once the daemon answers, the next attempt succeeds.
    w_->server->clear_fail(MGC_HELLO);
    EXPECT_EQ(line_connect_mg_timer(w_->l), 0);
}

TEST_F(LinkTest, RestartAndReconnection)
{
    line *l = w_->l;
    ASSERT_EQ(line_connect_mg_timer(l), 0);
    uint32_t first = l->mg_client->serial;
    call *c = w_->open_call();
    ASSERT_EQ(call_open_media(c), 0);
    // The daemon restarts: every connection closes, the monitor notices.
    w_->server->drop_all();
    run_until_lost();
    EXPECT_EQ(l->mg_sock, -1);
    EXPECT_EQ(w_->a.timers.list.count, 1); // trying again in a second
    ksock_run(&w_->a.sockets, 0);          // the entry leaves the list
    EXPECT_EQ(w_->a.sockets.count, 0);
    // The next attempt greets again with a new client.
    ASSERT_EQ(line_connect_mg_timer(l), 0);
    EXPECT_NE(l->mg_client->serial, first);
    EXPECT_GE(l->mg_sock, 0);
    // The old call's session is gone with the old client.
    EXPECT_EQ(call_get_channel_info(c), nullptr);
    EXPECT_EQ(phone_enable_media(&w_->a.phone, c), -1);
    call *fresh = call_create(l);
    EXPECT_EQ(call_open_media(fresh), 0);
    EXPECT_EQ(call_close_media(c), 0);
    EXPECT_NE(call_get_channel_info(fresh), nullptr);
    call_close_media(fresh);
    call_destroy(fresh);
}

} // namespace
