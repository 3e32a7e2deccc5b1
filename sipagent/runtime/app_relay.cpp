// Start-up binding of the agent to a relay server: the server list walked
// in order, up to five logins per server, a time-out moving on to the next
// one. Once bound, the relay tunnel carries the SIP socket's traffic (its
// hooks set by phone_set_hooks) and its keep-alive runs from the phone's
// timer.
#include "runtime/app_relay.h"

#include "cipher/cipher_keys.h"
#include "relay/relay.h"
#include "runtime/app.h"
#include "runtime/cmdline.h"
#include "runtime/log.h"

#include <arpa/inet.h>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <netdb.h>
#include <string>

namespace {

enum { RELAY_LOGIN_TRIES = 5 };

// One login to server; the relay on success, else null with *err set (and
// *reply to the reply code when the server refused the request).
relay *login(const sockaddr_in &server, const cmd_config *cfg, const char *passwd, int *err,
             int *reply, bool *no_socket)
{
    relay *r = relay_socket(AF_INET, SOCK_DGRAM, IPPROTO_UDP);
    if (!r) {
        LOG_ERR("cannot create relay socket");
        *no_socket = true;
        return nullptr;
    }
    int enc = cfg->relay_encrypt;
    relay_setopt(r, RELAY_OPT_SERVER, &server);
    relay_setopt(r, RELAY_OPT_USER, cfg->relay_user);
    relay_setopt(r, RELAY_OPT_PASSWD, passwd);
    relay_setopt(r, RELAY_OPT_ENCRYPT, &enc);
    sockaddr_in any{};
    any.sin_family = AF_INET;
    if (relay_bind(r, reinterpret_cast<sockaddr *>(&any), sizeof any) == 0)
        return r;
    *err = relay_get_last_error(r);
    *reply = relay_get_refused_reply(r);
    relay_close(r);
    return nullptr;
}

} // namespace

int app_relay_bind(app *a, cmd_config *cfg)
{
    LOG_ERR("use relay server");
    // The password: --relay-passwd, else the store's.
    const char *passwd = cfg->relay_passwd ? cfg->relay_passwd : cipher_store_relay_passwd();
    std::string list = cfg->relay_server ? cfg->relay_server : "";
    size_t pos = 0;
    while (pos <= list.size()) {
        size_t comma = list.find(',', pos);
        std::string entry = list.substr(pos, comma == std::string::npos ? std::string::npos
                                                                        : comma - pos);
        pos = comma == std::string::npos ? list.size() + 1 : comma + 1;
        if (entry.empty())
            continue;
        std::string host = entry;
        int port = cfg->relay_port;
        size_t colon = entry.find(':');
        if (colon != std::string::npos) {
            host = entry.substr(0, colon);
            port = std::atoi(entry.c_str() + colon + 1);
        }
        hostent *he = gethostbyname(host.c_str());
        if (!he || he->h_addrtype != AF_INET || !he->h_addr_list[0]) {
            LOG_ERR("cannot relove relay server name");
            continue;
        }
        sockaddr_in server{};
        server.sin_family = AF_INET;
        memcpy(&server.sin_addr, he->h_addr_list[0], 4);
        server.sin_port = htons(static_cast<uint16_t>(port));
        char ip[INET_ADDRSTRLEN] = {};
        inet_ntop(AF_INET, &server.sin_addr, ip, sizeof ip);
        LOG("trying relay server: %s:%d", ip, port);
        for (int tries = 0; tries < RELAY_LOGIN_TRIES; ++tries) {
            int err = 0, reply = 0;
            bool no_socket = false;
            relay *r = login(server, cfg, passwd, &err, &reply, &no_socket);
            if (no_socket)
                return APP_RELAY_NO_SOCKET;
            if (r) {
                a->phone.relay_conn = r;
                return APP_RELAY_BOUND;
            }
            if (reply)
                LOG_ERR("relay login failed: %s (reply %d)", relay_reply_text(reply), reply);
            else
                LOG_ERR("relay login failed: %s", strerror(err));
            if (err == ETIMEDOUT)
                break;
        }
    }
    return APP_RELAY_NONE_BOUND;
}
