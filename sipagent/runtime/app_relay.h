// Start-up binding of the agent to a relay server (the relay tunnel carries
// the SIP datagrams once bound).
#pragma once

struct app;
struct cmd_config;

enum {
    APP_RELAY_BOUND = 0,
    APP_RELAY_NO_SOCKET = -1, // a relay socket could not be created: start-up fails
    APP_RELAY_NONE_BOUND = -2, // no server of the list could be bound: the process ends
};

// Walks cfg->relay_server ("host[:port],...") and binds the first server
// that accepts the login; stores the relay in a->phone (phone_set_hooks
// then wires the tunnel into the transport and the relay keep-alive).
int app_relay_bind(app *a, cmd_config *cfg);
