// webd: the owner's web page of the box. One process; libmicrohttpd's
// polling thread answers the browser, the main thread waits for SIGTERM or
// SIGINT. Settings (store): WEB_ADDR, WEB_PORT, WEB_TLS_CERT, WEB_TLS_KEY,
// WEB_IDLE_S; the owner's password is set with "zeqctl passwd".
#include "web_log.h"
#include "web_passwd.h"
#include "web_server.h"

#include <csignal>
#include <cstdio>
#include <cstring>
#include <pthread.h>

int main(int argc, char **argv)
{
    for (int i = 1; i < argc; ++i) {
        if (!std::strcmp(argv[i], "--help") || !std::strcmp(argv[i], "-h")) {
            std::printf("usage: webd\nThe owner's web page. Settings of the store: WEB_ADDR (default "
                        "127.0.0.1), WEB_PORT (8080), WEB_TLS_CERT and WEB_TLS_KEY (PEM files: HTTPS), "
                        "WEB_IDLE_S (session idle time-out, 900).\nThe password: zeqctl passwd.\n");
            return 0;
        }
        std::fprintf(stderr, "webd: unknown argument %s (try --help)\n", argv[i]);
        return 2;
    }
    // The polling thread inherits the mask: only this thread takes the
    // signals.
    sigset_t set;
    sigemptyset(&set);
    sigaddset(&set, SIGTERM);
    sigaddset(&set, SIGINT);
    sigaddset(&set, SIGHUP);
    pthread_sigmask(SIG_BLOCK, &set, nullptr);
    signal(SIGPIPE, SIG_IGN);

    webd_config cfg;
    if (webd_config_load(&cfg) != 0)
        return 1;
    static webd w;
    if (webd_start(&w, cfg) != 0)
        return 1;
    if (!web_passwd_stored())
        WEB_LOG("no owner's password is set: every login is refused (set one with zeqctl passwd)");
    int sig = 0;
    while (sigwait(&set, &sig) == 0 && sig == SIGHUP) {
    }
    WEB_LOG("stopping (signal %d)", sig);
    webd_stop(&w);
    return 0;
}
