// allocation.cc - the engine's allocator and its test seam.
#include "codec/parallel/allocation.h"

#include <atomic>
#include <cstdlib>

namespace kwo::parallel {
namespace {

std::atomic<long> allowance{-1};  // negative: the seam is not armed

}  // namespace

bool allocationAllowed() {
  long left = allowance.load(std::memory_order_relaxed);
  while (left >= 0) {
    if (left == 0) return false;
    if (allowance.compare_exchange_weak(left, left - 1, std::memory_order_relaxed)) return true;
  }
  return true;
}

void* allocateBytes(size_t size) { return allocationAllowed() ? std::malloc(size) : nullptr; }

void releaseBytes(void* p) { std::free(p); }

void failAllocationsAfter(long allowed) { allowance.store(allowed < 0 ? -1 : allowed, std::memory_order_relaxed); }

}  // namespace kwo::parallel
