// The media gateway client: greeting, sessions, channels, events and
// session attributes.
#include "media/mgcli.h"

#include "media/mgcli_io.h"
#include "runtime/log.h"

#include <unistd.h>

#include <climits>
#include <cstring>

const mgcli_op_table mgcli_ops = {
    mgcli_release,        mgcli_getopt,           mgcli_setopt,
    mgcli_query,          mgcli_getinfo,          mgcli_create_session,
    mgcli_close_session,  mgcli_get_session_info, mgcli_open_channel,
    mgcli_close_channel,  mgcli_get_channel_info, mgcli_set_channel_info,
    mgcli_set_channel_enable, mgcli_send_event,   mgcli_set_session_attr,
};

static uint32_t g_next_serial = 1;

static void log_failed() { LOG_ERR("FUNCTION FAILED"); }

// The session of a slot, or null (logged) when there is none.
static mgcli_session *session_of(mgcli *cli, int slot)
{
    if (!cli || slot < 0 || slot >= MGCLI_MAX_SESSIONS || !cli->sessions[slot]) {
        log_failed();
        return nullptr;
    }
    return cli->sessions[slot];
}

static mg_channel *stored_channel(mgcli_session *s, uint32_t id)
{
    for (mg_channel &c : s->info.channels)
        if (c.id == id)
            return &c;
    return nullptr;
}

// One request on a session's connection with the expected answer code.
static int session_request(mgcli_session *s, const std::vector<uint8_t> &req, uint8_t code,
                           std::vector<uint8_t> *answer)
{
    if (mgcli_exchange(&s->fd, req, answer, MGCLI_ANSWER_BUF) != 0 ||
        mgcli_check_answer(*answer, code) != 0) {
        log_failed();
        return -1;
    }
    return 0;
}

int mgcli_init(mgcli *cli, const char *address)
{
    if (!cli || !address)
        return -1;
    LOG("mg_addr: %s", address);
    cli->fd = mgcli_connect(address);
    if (cli->fd < 0)
        return -1;
    LOG("mg_addr: %s  socket=%d ", address, cli->fd);
    std::vector<uint8_t> req, ans;
    mgcli_encode_hello(req);
    if (mgcli_exchange(&cli->fd, req, &ans, MGCLI_HELLO_BUF) != 0 ||
        mgcli_check_answer(ans, MGC_HELLO_ACK) != 0)
        return -1;
    auto *info = new mg_info();
    if (mgcli_get_info(ans.data() + 1, ans.size() - 1, info) < 0) {
        LOG_ERR("bad gateway description (%zu bytes)", ans.size() - 1);
        delete info;
        return -1;
    }
    LOG("type: %s", info->type_name);
    LOG("ndev: %d", static_cast<int>(info->devices.size()));
    for (const mg_device &d : info->devices) {
        LOG("#1: %s", d.name);
        for (size_t k = 0; k < d.fmts.size(); ++k)
            LOG("%d.%s", static_cast<int>(k), d.fmts[k].name);
    }
    delete cli->info;
    cli->info = info;
    cli->addr = address;
    return 0;
}

mgcli *create_mgcli(const char *address)
{
    auto *cli = new mgcli();
    cli->serial = g_next_serial++;
    if (g_next_serial == 0)
        g_next_serial = 1;
    if (mgcli_init(cli, address) != 0) {
        cli->ops->release(cli);
        log_failed();
        return nullptr;
    }
    return cli;
}

void mgcli_release(mgcli *cli)
{
    if (!cli)
        return;
    for (int i = 0; i < MGCLI_MAX_SESSIONS; ++i)
        if (cli->sessions[i])
            mgcli_close_session(cli, i);
    delete cli->info;
    cli->info = nullptr;
    if (cli->fd >= 0)
        close(cli->fd);
    delete cli;
}

int mgcli_getopt(mgcli *, int, void *, int *) { return -1; }
int mgcli_setopt(mgcli *, int, const void *, int) { return -1; }
int mgcli_query(mgcli *, int, void *) { return 0; }

mg_info *mgcli_getinfo(mgcli *cli) { return cli ? cli->info : nullptr; }

int mgcli_create_session(mgcli *cli, long user)
{
    if (!cli)
        return -1;
    int slot = 0;
    while (slot < MGCLI_MAX_SESSIONS && cli->sessions[slot])
        ++slot;
    if (slot == MGCLI_MAX_SESSIONS) {
        LOG_ERR("no free session");
        return -1;
    }
    int fd = mgcli_connect(cli->addr.c_str());
    if (fd < 0)
        return -1;
    auto *s = new mgcli_session();
    s->client = cli;
    s->fd = fd;
    s->user = user;
    s->info.slot = slot;
    cli->sessions[slot] = s;
    return slot;
}

int mgcli_close_session(mgcli *cli, int slot)
{
    mgcli_session *s = session_of(cli, slot);
    if (!s)
        return -1;
    if (s->fd >= 0)
        close(s->fd);
    delete s;
    cli->sessions[slot] = nullptr;
    return 0;
}

mgcli_session_info *mgcli_get_session_info(mgcli *cli, int slot)
{
    mgcli_session *s = session_of(cli, slot);
    if (!s)
        return nullptr;
    LOG("session: %d channels: %d", slot, static_cast<int>(s->info.channels.size()));
    return &s->info;
}

int mgcli_open_channel(mgcli *cli, int slot, const mg_channel *ch, int /*flags*/)
{
    mgcli_session *s = session_of(cli, slot);
    if (!s || !ch)
        return -1;
    if (s->info.channels.size() >= MGCLI_MAX_CHANNELS) {
        LOG_ERR("too many channels in session %d", slot);
        return -1;
    }
    LOG("channel id: %d", static_cast<int>(ch->id));
    std::vector<uint8_t> req, ans;
    if (mgcli_encode_open(req, ch) < 0 || session_request(s, req, MGC_OPEN_ACK, &ans) != 0)
        return -1;
    mg_channel got;
    if (mgcli_get_channel(ans.data() + 1, ans.size() - 1, &got) < 0 || got.id > INT_MAX) {
        log_failed();
        return -1;
    }
    s->info.channels.push_back(got);
    LOG("channels in session(%d): %d", slot, static_cast<int>(s->info.channels.size()));
    return static_cast<int>(got.id);
}

int mgcli_close_channel(mgcli *cli, int slot, uint32_t id)
{
    mgcli_session *s = session_of(cli, slot);
    if (!s)
        return -1;
    if (!stored_channel(s, id)) {
        log_failed();
        return -1;
    }
    std::vector<uint8_t> req, ans;
    mgcli_encode_close(req, id);
    if (session_request(s, req, MGC_CLOSE_ACK, &ans) != 0)
        return -1;
    LOG("channel_id: %d", static_cast<int>(id));
    auto &v = s->info.channels;
    for (auto it = v.begin(); it != v.end(); ++it)
        if (it->id == id) {
            v.erase(it);
            break;
        }
    return 0;
}

mg_channel *mgcli_get_channel_info(mgcli *cli, int slot, uint32_t id)
{
    mgcli_session *s = session_of(cli, slot);
    if (!s)
        return nullptr;
    mg_channel *c = stored_channel(s, id);
    if (!c)
        log_failed();
    return c;
}

int mgcli_set_channel_info(mgcli *cli, int slot, uint32_t id, const mg_channel *ch)
{
    mgcli_session *s = session_of(cli, slot);
    if (!s || !ch)
        return -1;
    mg_channel *stored = stored_channel(s, id);
    if (!stored) {
        log_failed();
        return -1;
    }
    std::vector<uint8_t> req, ans;
    if (mgcli_encode_set(req, id, ch) < 0 || session_request(s, req, MGC_SET_ACK, &ans) != 0)
        return -1;
    mg_channel got;
    if (ans.size() < 5 || mgcli_get_channel(ans.data() + 5, ans.size() - 5, &got) < 0) {
        log_failed();
        return -1;
    }
    got.id = id; // the channel keeps the id it is known by
    *stored = got;
    return 0;
}

int mgcli_set_channel_enable(mgcli *cli, int slot, uint32_t id, int enable)
{
    mgcli_session *s = session_of(cli, slot);
    std::vector<uint8_t> req, ans;
    if (!s || mgcli_encode_enable(req, id, enable) < 0)
        return -1;
    return session_request(s, req, MGC_ENABLE_ACK, &ans);
}

int mgcli_send_event(mgcli *cli, const mgcli_event *ev)
{
    if (!ev) {
        log_failed();
        return -1;
    }
    mgcli_session *s = session_of(cli, ev->session);
    std::vector<uint8_t> req, ans;
    if (!s || mgcli_encode_event(req, ev->type, ev->channel_id, ev->data, ev->len) < 0)
        return -1;
    int fd = s->fd;
    if (session_request(s, req, MGC_EVENT_ACK, &ans) != 0) {
        LOG_ERR("sock=%d", fd);
        return -1;
    }
    return 0;
}

int mgcli_set_session_attr(mgcli *cli, int slot, const char *name, const char *value)
{
    mgcli_session *s = session_of(cli, slot);
    if (!s || !name || !value)
        return -1;
    // The VOS call reference is the media key: never logged.
    LOG("name=%s value=%s", name, strcmp(name, "callReferenceValue") == 0 ? "***" : value);
    std::vector<uint8_t> req, ans;
    if (mgcli_encode_attr(req, name, value) < 0) {
        LOG_ERR("session attribute too long");
        return -1;
    }
    return session_request(s, req, MGC_ATTR_ACK, &ans);
}
