// The process's random() sequence, seeded once at start-up.
#pragma once

// Seeds random() from the kernel's random source (getrandom), falling back on
// the time and the process id when that source cannot be read. Called once,
// first thing in main; the AVS cipher keeps a state of its own.
void seed_process_random();
