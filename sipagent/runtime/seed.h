// The process's random numbers, seeded in one place.
//
// process_random32 and process_random_bytes draw from a generator of the
// process's own (the ChaCha20 block function over a key from the kernel's
// random source, the key replaced by each block, so what was drawn cannot
// be worked out from the state): tags, branches, Call-IDs and STUN
// transaction ids cost no system call each. random() is seeded from the
// same source (the relay's random local port). A child made by fork
// re-seeds both before its first draw.
#pragma once

#include <cstddef>
#include <cstdint>

// Seeds the generator and random() from getrandom (random() falls back on
// the time and the process id when that source cannot be read). Called
// once, first thing in main; a draw before it seeds the generator itself.
// The AVS cipher keeps a state of its own.
void seed_process_random();
// Unpredictable numbers; the process ends when no random source can be
// read at all (guessable tags would let anyone forge answers).
uint32_t process_random32();
void process_random_bytes(void *out, size_t n);
