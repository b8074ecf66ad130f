// allocation.cc - the engine's allocator and its test seam.
//
// The engine's buffers are blocks of up to 4 MB, a few per worker, fresh for every run: in a
// run of a few tens of milliseconds, faulting them in page by page and tearing them down at
// the end cost more than the work (98 MB, -t with 4 workers: 9800 page faults, 36 ms; with
// the buffers on 2 MB pages, 126 faults and 21 ms). So where the system offers transparent
// huge pages for the asking (Linux), a buffer of 2 MB or more is aligned to 2 MB and asked for
// them; the memory is the same memory otherwise.
#include "codec/parallel/allocation.h"

#include <atomic>
#include <cstdint>
#include <cstdlib>
#include <cstring>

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

// Every buffer starts on a cache line: the system copies file data into a buffer that starts
// part-way into one several times slower (a 4 MB read at malloc's 16-byte offset: 1.7 ms, on a
// line: 0.45 ms). A buffer of 2 MB or more starts on a 2 MB boundary, asked for huge pages. A
// buffer is placed in a slightly larger malloc block whose start is kept in the word before it.
void* allocateBytes(size_t size) {
  if (!allocationAllowed()) return nullptr;
  constexpr size_t kLine = 64;
  size_t alignment = kLine;
  size_t length = size;
#if KWO_HUGE_PAGES
  constexpr size_t kHugePage = size_t(2) << 20;
  if (size >= kHugePage && size <= SIZE_MAX / 2) {
    alignment = kHugePage;
    length = (size + kHugePage - 1) & ~(kHugePage - 1);
  }
#endif
  if (length > SIZE_MAX - alignment - sizeof(void*)) return nullptr;
  void* const block = std::malloc(length + alignment + sizeof(void*));
  if (block == nullptr) return nullptr;
  const uintptr_t start = (reinterpret_cast<uintptr_t>(block) + sizeof(void*) + alignment - 1) & ~(alignment - 1);
  std::memcpy(reinterpret_cast<void*>(start - sizeof(void*)), &block, sizeof block);
  void* const p = reinterpret_cast<void*>(start);
#if KWO_HUGE_PAGES
  if (alignment != kLine) (void)madvise(p, length, MADV_HUGEPAGE);  // only a hint
#endif
  return p;
}

void releaseBytes(void* p) {
  if (p == nullptr) return;
  void* block;
  std::memcpy(&block, reinterpret_cast<const void*>(reinterpret_cast<uintptr_t>(p) - sizeof(void*)), sizeof block);
  std::free(block);
}

void failAllocationsAfter(long allowed) { allowance.store(allowed < 0 ? -1 : allowed, std::memory_order_relaxed); }

}  // namespace kwo::parallel
