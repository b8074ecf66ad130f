// engines.h - one engine per worker count for the whole fuzzing process.
//
// The parallel targets compare every worker count with one on each input. Made per input, the
// engines started their threads and faulted their buffers in for every input, which held the
// targets to about a hundred inputs a second; kept for the process, as the tool keeps one for a
// run, threads are started once. The allocation-failure cases still go through the public calls,
// which make a fresh engine, so every allocation of an engine's life is still reached.
#pragma once

#include "codec/parallel/engine.h"

namespace kwo::fuzz {

// The process's engine of `workers` workers (1 to 4); never destroyed.
inline kwo::parallel::Engine& engineOf(unsigned workers) {
  static kwo::parallel::Engine* engines[5] = {};
  if (engines[workers] == nullptr) engines[workers] = new kwo::parallel::Engine(workers);
  return *engines[workers];
}

}  // namespace kwo::fuzz
