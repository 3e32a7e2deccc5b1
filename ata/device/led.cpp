// Channel lamps: steady and blinking states, the common blink phase and the
// registration and use they show.
#include "device/led.h"

#include "core/atacfg.h"
#include "core/atalog.h"
#include "core/coordinator.h"
#include "devio.h"

#include <cstdlib>
#include <cstring>

namespace {

constexpr const char *BLINKING = "LED BLINKING STATE";
constexpr const char *ON = "LED ON STATE";
constexpr const char *NO_BLINKING = "LED NO BLINKING STATE";

constexpr ata_binding blinking_bindings[] = {
    {"OnTimedOut", led_blink_tick},
    {"SYNC", led_sync},
    {"HookUp", led_hook_up},
    {"HookDown", led_hook_down},
    {nullptr, nullptr},
};

constexpr ata_binding on_bindings[] = {
    {"HookDown", led_hook_down},
    {nullptr, nullptr},
};

constexpr ata_binding no_blinking_bindings[] = {
    {"HookUP", led_steady_hook_up},
    {"HookDown", led_steady_hook_down},
    {nullptr, nullptr},
};

ata_led *as_led(void *object) { return static_cast<ata_led *>(object); }

void load_blinking_as(ata_led *led, const char *label)
{
    _ata_load_state(led, label, &led_blinking_state, ATA_MS(led->period), 1, nullptr);
}

} // namespace

const ata_state led_blinking_state = {BLINKING, blinking_bindings};
const ata_state led_on_state = {ON, on_bindings};
const ata_state led_no_blinking_state = {NO_BLINKING, no_blinking_bindings};

namespace {
constexpr int LAMP_OUTPUTS = 32;
signed char g_levels[LAMP_OUTPUTS] = {-1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1,
                                      -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1};
} // namespace

void LIGHT(int output, int level)
{
    if (output >= 0 && output < LAMP_OUTPUTS)
        g_levels[output] = level ? 1 : 0;
    devio_lamp(output, level ? 1 : 0);
}

int led_output_level(int output) { return output >= 0 && output < LAMP_OUTPUTS ? g_levels[output] : -1; }

void led_load_blinking(ata_led *led)
{
    if (led)
        load_blinking_as(led, BLINKING);
}

void led_load_steady(ata_led *led)
{
    if (led)
        _ata_load_state(led, NO_BLINKING, &led_no_blinking_state, 0, 1, nullptr);
}

ata_led *create_led(int output)
{
    auto *led = static_cast<ata_led *>(std::calloc(1, sizeof(ata_led)));
    if (!led) {
        ATA_LOG(1, "SYS ERROR: %m");
        return nullptr;
    }
    led->output = output;
    if (ata_state_machine_init(&led->sm) < 0) {
        std::free(led);
        return nullptr;
    }
    led->period = LED_PERIOD_LOGGED_OUT;
    // A single-port box never blinks its lamp.
    long ports = get_syscfg_long(1, "TELPORT");
    const char *blinking = get_syscfg("LED_BLINKING");
    if (ports != 1 && blinking && std::strcmp(blinking, "1") == 0) {
        led->mode = LED_MODE_BLINKING;
        led_load_blinking(led);
    } else if (ports != 1 && blinking && std::strcmp(blinking, "2") == 0) {
        led->mode = LED_MODE_BLINK_LOGGED_OUT;
        led_load_blinking(led);
    } else {
        led->mode = LED_MODE_STEADY;
        led_load_steady(led);
        LIGHT(led->output, 1);
    }
    emit_event_to_all_leds("SYNC", nullptr);
    return led;
}

void led_line_login(ata_led *led)
{
    if (!led)
        return;
    if (led->mode == LED_MODE_BLINK_LOGGED_OUT) {
        emit_event_to_all_leds("SYNC", nullptr);
        led_load_steady(led);
    } else {
        led->period = LED_PERIOD_LOGGED_IN;
        emit_event_to_all_leds("SYNC", nullptr);
    }
}

void led_line_logout(ata_led *led)
{
    if (!led)
        return;
    led->period = LED_PERIOD_LOGGED_OUT;
    if (led->mode != LED_MODE_STEADY)
        led_load_blinking(led);
    emit_event_to_all_leds("SYNC", nullptr);
}

int led_blink_tick(void *object, const char *, void *)
{
    ata_led *led = as_led(object);
    LIGHT(led->output, led->phase ? 1 : 0);
    led_load_blinking(led);
    led->phase = !led->phase;
    return 0;
}

int led_sync(void *object, const char *, void *)
{
    ata_led *led = as_led(object);
    led->phase = 1;
    LIGHT(led->output, 1);
    led_load_blinking(led);
    return 0;
}

int led_hook_up(void *object, const char *, void *)
{
    ata_led *led = as_led(object);
    LIGHT(led->output, 0);
    _ata_load_state(led, ON, &led_on_state, 0, 1, nullptr);
    return 0;
}

int led_hook_down(void *object, const char *, void *)
{
    ata_led *led = as_led(object);
    led->phase = 0;
    LIGHT(led->output, 1);
    // Blinking again, still labelled as the lamp of a line that was in use.
    load_blinking_as(led, ON);
    emit_event_to_all_leds("SYNC", nullptr);
    return 0;
}

int led_steady_hook_up(void *object, const char *, void *)
{
    LIGHT(as_led(object)->output, 0);
    return 0;
}

int led_steady_hook_down(void *object, const char *, void *)
{
    LIGHT(as_led(object)->output, 1);
    return 0;
}
