// The GSM module behind the serial port, driven by AT commands.
#pragma once

#include "core/state_machine.h"

struct fxo_channel;
struct datalist;
struct appfw_timer;

struct gsm_module {
    ata_state_machine sm; // first
    fxo_channel *owner;   // receives the module's call events
    appfw_timer *info_timer;
    appfw_timer *send_timer;
    datalist *queue;      // commands waiting for the serial port
};

// The process-wide module (null until created) and its registration.
extern gsm_module *gsm;
extern int gsm_login;

// Creates (or returns) the module for the channel; null on failure.
gsm_module *gsm_init(fxo_channel *channel);
// Queues an AT command; the next command follows after pause_ms (a negative
// pause: 1000 ms). 0, or -1 when it cannot be queued.
int gsm_push_cmd(const char *text, int pause_ms);
// Removes the queued commands whose text begins with prefix; the number
// removed.
int gsm_remove_cmds(const char *prefix);
// Raises a named event on the module; -1 when there is no module.
int emit_event_to_gsm(const char *name, void *arg);
