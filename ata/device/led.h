// The lamp of a channel: steady or blinking, showing the line's registration
// (blink period 1000 ms logged in, 100 ms logged out) and its use. All
// blinking lamps blink in one phase: "SYNC" restarts them together.
#pragma once

#include "core/state_machine.h"

constexpr int LED_PERIOD_LOGGED_OUT = 100;
constexpr int LED_PERIOD_LOGGED_IN = 1000;

enum led_mode {
    LED_MODE_STEADY = 0,
    LED_MODE_BLINKING = 1,
    LED_MODE_BLINK_LOGGED_OUT = 2, // blinking while logged out, steady while logged in
};

struct ata_led {
    ata_state_machine sm; // first
    int output;
    int phase;  // next level while blinking
    int period; // blink period in ms
    int mode;
};

extern const ata_state led_blinking_state;
extern const ata_state led_on_state;
extern const ata_state led_no_blinking_state;

// Drives a lamp output to a level (0 or 1).
void LIGHT(int output, int level);
// The level last given to a lamp output, or -1 when none was.
int led_output_level(int output);

ata_led *create_led(int output);

// Loads the blinking table with the lamp's period under the state name
// "LED BLINKING STATE".
void led_load_blinking(ata_led *led);
// Loads "LED NO BLINKING STATE".
void led_load_steady(ata_led *led);

// Registration changes of the lamp's line.
void led_line_login(ata_led *led);
void led_line_logout(ata_led *led);

// The lamp handlers.
int led_blink_tick(void *led, const char *event, void *arg);
int led_sync(void *led, const char *event, void *arg);
int led_hook_up(void *led, const char *event, void *arg);
int led_hook_down(void *led, const char *event, void *arg);
int led_steady_hook_up(void *led, const char *event, void *arg);
int led_steady_hook_down(void *led, const char *event, void *arg);
