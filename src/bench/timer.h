// timer.h - the benchmark's clock: the platform's high-resolution counter, read as nanoseconds.
//
// The counter's frequency is read once, on first use. A system without a readable monotonic
// clock reports frequency 0; nothing can be measured then, so every measurement asks
// clockReadable() first and ends the benchmark with its fatal error when it is not.
#pragma once

#include <cstdint>

#include "platform/platform.h"

namespace kwo::bench {

// Whether the counter can be read; when it cannot, says so on standard error
// ("ERROR: QueryPerformanceFrequency() failure").
bool clockReadable();

inline uint64_t now() { return PLATFORM_counter(); }
uint64_t elapsedNs(uint64_t start, uint64_t end);
uint64_t elapsedMicros(uint64_t start, uint64_t end);

// Spins until the counter moves, so that a timed cycle starts on a fresh tick.
void waitNextTick();

// Tests only: replaces the counter frequency query (null restores the platform's) and forgets
// the frequency read so far, so that the next measurement asks again.
void overrideCounterFrequency(uint64_t (*frequency)(void));

}  // namespace kwo::bench
