// The HTTP side of webd on libmicrohttpd: one polling thread answers every
// connection through web_route; every answer carries the page's security
// headers. With a certificate and key configured it speaks only HTTPS
// (libmicrohttpd's TLS).
#pragma once

#include "web_pages.h"

#include <string>

struct MHD_Daemon;

struct webd_config {
    std::string addr = "127.0.0.1"; // WEB_ADDR
    int port = 8080;                // WEB_PORT
    std::string cert_pem, key_pem;  // contents of WEB_TLS_CERT and WEB_TLS_KEY
    int idle_s = WEB_IDLE_S;        // WEB_IDLE_S
};

struct webd {
    MHD_Daemon *daemon = nullptr;
    web_ctx ctx;
    webd_config cfg;
};

// Reads the settings of webd from the store (and the TLS files they name,
// box paths under the runtime root). 0, or -1 with the reason logged.
int webd_config_load(webd_config *cfg);
// Starts listening; 0 or -1 (logged).
int webd_start(webd *w, const webd_config &cfg);
void webd_stop(webd *w);
// The headers every answer carries (name, value), the style nonce given
// for a page with its own inline style.
std::vector<std::pair<std::string, std::string>> web_security_headers(const std::string &style_nonce);
