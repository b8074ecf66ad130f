// settings.h - the benchmark's process-wide settings, shared by its files.
//
// The command line sets them (through bench.h) before run(); nothing in the benchmark changes
// them while it runs.
#pragma once

#include <cstddef>

#include "bench/bench.h"

namespace kwo::bench {

struct CodecHooks;

struct Settings {
  unsigned minSeconds = kDefaultMinSeconds;  // each direction is measured at least this long
  size_t blockBytes = 0;              // below 32: every file is one block
  bool separateFiles = false;         // each file on its own instead of all together
  int additionalParam = 0;            // shown on the level-1 lines when nonzero
  const CodecHooks* hooksOverride = nullptr;  // tests only
};

Settings& settings();

}  // namespace kwo::bench
