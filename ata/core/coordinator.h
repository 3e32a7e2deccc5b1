// The coordinator: the table of channels (8 slots indexed by channel
// number) and the few operations that concern every channel.
#pragma once

constexpr int COORDINATOR_SLOTS = 8;

void coordinator_init();
// Stores (kind, object) in slot index when the slot is free or already holds
// object; returns index, or -1 (index out of range, slot taken, no object).
int register_channel(int index, int kind, void *object);
// The object in slot index, or null.
void *get_channel_by_id(int index);
// The telephone channel in slot index, or null.
struct fxo_channel *get_fxo_channel(int index);
// Raises the named event on the lamp of every registered channel that has one.
void emit_event_to_all_leds(const char *name, void *arg);
// 1 when no registered channel has a call in any stage, else 0.
int all_lines_idle();

// The number of channels of the box: "TELPORT" (number with base prefixes,
// dflt when absent or empty), kept within 1 to 8.
int ata_telport(int dflt);
