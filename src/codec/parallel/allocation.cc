// allocation.cc - the engine's allocator and its test seam.
//
// The engine's buffers are blocks of up to 4 MB, a few per worker, fresh for every run: in a
// run of a few tens of milliseconds, faulting them in page by page and tearing them down at
// the end cost more than the work. So they come from the allocator that maps a buffer of 2 MB
// or more on large pages (codec/system/memory.h); this file adds only the seam that lets a test
// make any one of them fail.
#include "codec/parallel/allocation.h"

#include <atomic>

#include "codec/system/memory.h"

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

// Every buffer starts on a cache line, and one of 2 MB or more is on large pages where the
// system has them (codec/system/memory.h) unless the caller asks for ordinary pages.
void* allocateBytes(size_t size, bool largePages) {
  if (!allocationAllowed()) return nullptr;
  return largePages ? system::allocateLargePaged(size) : system::allocateOnLine(size);
}

void releaseBytes(void* p) { system::releaseAligned(p); }

void failAllocationsAfter(long allowed) { allowance.store(allowed < 0 ? -1 : allowed, std::memory_order_relaxed); }

}  // namespace kwo::parallel
