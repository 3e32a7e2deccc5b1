// Start-up settings of the agent that always come from the configuration
// store: the transaction timers, the no-answer times, "#" in user parts and
// the NAT keep-alive interval.
#pragma once

#include <cstdint>

// One row of the timer key table: a key, its unit, its accepted range (in
// that unit; hi 0 means no upper bound) and the value in ms used when the
// key holds something outside it.
struct timer_key {
    const char *key;
    int32_t unit_ms; // 1 for ms, 1000 for seconds
    uint32_t lo;
    uint32_t hi;
    int32_t fallback_ms;
};

// Result of reading one key: -1 when absent or empty, else the value in ms
// (the fallback when out of range, or when the value in ms would not fit).
int32_t timer_key_read(const timer_key &k, const char *text);

// Reads the timer keys of the store and hands them to the transaction layer
// (set_osip_timer_value); runs before the command line is parsed.
void set_osip_default_value();

// SIP_LOG_LEVEL of the store, "0" (nothing) to "3" (everything, the
// default): the highest level of diagnostics written.
void set_log_level_from_store();
