// engine.cc - the run's pools, scheduler and hasher, started when first needed.
#include "codec/parallel/engine.h"

namespace kwo::parallel {

// The hasher is built over ordered_, so that pool must stay declared before it.
Engine::Engine(unsigned workers) : workers_(workers), hasher_(ordered_, nullptr, false) {}

Engine::~Engine() = default;

WorkerPool& Engine::workerPool(unsigned wanted) {
  // With 4 workers, wanted 9 asks for 4 threads; wanted 1 asks for none and leaves threads started
  // for an earlier input in place.
  const unsigned n = wanted < workers_ ? wanted : workers_;
  if (n > 1) pool_.grow(n);
  return pool_;
}

WorkerPool& Engine::orderedPool(bool threaded) {
  if (threaded && workers_ > 1) ordered_.grow(1);
  return ordered_;
}

WorkerPool& Engine::sidePool() {
  if (workers_ > 1) side_.grow(1);
  return side_;
}

StreamHasher& Engine::hasher(VRN32_State* state, bool threaded) {
  hasher_.restart(state, threaded && workers_ > 1);
  return hasher_;
}

}  // namespace kwo::parallel
