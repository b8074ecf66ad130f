// allocation.cc - the engine's allocator and its test seam.
//
// The engine's buffers are blocks of up to 4 MB, a few per worker, fresh for every run: in a
// run of a few tens of milliseconds, faulting them in page by page and tearing them down at
// the end cost more than the work (98 MB, -t with 4 workers: 9800 page faults, 36 ms; with
// the buffers on 2 MB pages, 126 faults and 21 ms). So where the system offers transparent
// huge pages for the asking (Linux), a buffer of 2 MB or more is aligned to 2 MB and asked for
// them; the memory is the same memory otherwise, and elsewhere it is plain malloc.
#include "codec/parallel/allocation.h"

#include <atomic>
#include <cstdlib>

#if defined(__linux__)
#include <sys/mman.h>
#define KWO_HUGE_PAGES 1
#endif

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

void* allocateBytes(size_t size) {
  if (!allocationAllowed()) return nullptr;
#if KWO_HUGE_PAGES
  constexpr size_t kHugePage = size_t(2) << 20;
  if (size >= kHugePage) {
    const size_t rounded = (size + kHugePage - 1) & ~(kHugePage - 1);
    void* p = nullptr;
    if (posix_memalign(&p, kHugePage, rounded) != 0) return nullptr;
    (void)madvise(p, rounded, MADV_HUGEPAGE);  // only a hint: without it, ordinary pages
    return p;
  }
#endif
  return std::malloc(size);
}

void releaseBytes(void* p) { std::free(p); }

void failAllocationsAfter(long allowed) { allowance.store(allowed < 0 ? -1 : allowed, std::memory_order_relaxed); }

}  // namespace kwo::parallel
