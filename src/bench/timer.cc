// timer.cc - see timer.h.
#include "bench/timer.h"

#include <cstdio>

#include "platform/platform.h"

namespace kwo::bench {
namespace {

uint64_t (*g_frequencySource)(void) = nullptr;
uint64_t g_frequency = 0;  // read once, on first use

uint64_t counterFrequency() {
  if (g_frequency == 0) g_frequency = g_frequencySource ? g_frequencySource() : PLATFORM_counterFrequency();
  return g_frequency;
}

// (b - a) * scale / frequency, split so that long spans do not overflow 64 bits; equal to the
// direct product whenever that fits. Only called once clockReadable() said yes.
uint64_t scaledSpan(uint64_t a, uint64_t b, uint64_t scale) {
  const uint64_t frequency = counterFrequency();
  const uint64_t ticks = b - a;
  return (ticks / frequency) * scale + (ticks % frequency) * scale / frequency;
}

}  // namespace

bool clockReadable() {
  if (counterFrequency() != 0) return true;
  std::fprintf(stderr, "ERROR: QueryPerformanceFrequency() failure\n");
  return false;
}

uint64_t elapsedNs(uint64_t start, uint64_t end) { return scaledSpan(start, end, 1000000000); }
uint64_t elapsedMicros(uint64_t start, uint64_t end) { return scaledSpan(start, end, 1000000); }

void waitNextTick() {
  const uint64_t t = now();
  while (elapsedNs(t, now()) == 0) {
  }
}

void overrideCounterFrequency(uint64_t (*frequency)(void)) {
  g_frequencySource = frequency;
  g_frequency = 0;
}

}  // namespace kwo::bench
