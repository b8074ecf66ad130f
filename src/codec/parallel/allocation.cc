// allocation.cc - the engine's allocator and its test seam.
//
// The engine's buffers are blocks of up to 4 MB, a few per worker, fresh for every run: in a
// run of a few tens of milliseconds, faulting them in page by page and tearing them down at
// the end cost more than the work (98 MB, -t with 4 workers: 9800 page faults, 36 ms; with
// the buffers on 2 MB pages, 126 faults and 21 ms). So where the system offers transparent
// huge pages for the asking (Linux), a buffer of 2 MB or more is mapped on a 2 MB boundary and
// asked for them; the memory is the same memory otherwise, and takes no more address space
// than its own pages.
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

namespace {

#if KWO_HUGE_PAGES
constexpr size_t kHugePage = size_t(2) << 20;
constexpr size_t kPage = 4096;

// A buffer of 2 MB or more is a mapping of its own that starts on a 2 MB boundary and holds
// exactly its pages, plus one page in front that keeps its length: no alignment slack is kept
// (a 4 MB block's buffer took 6 to 8 MB of address space when placed in a malloc block), which
// matters under an address-space limit. The mapping is asked for 2 MB more than that only for
// the moment it takes to trim it.
void* mapAligned(size_t size) {
  if (size > SIZE_MAX - 2 * kHugePage) return nullptr;
  const size_t length = (size + kPage - 1) & ~(kPage - 1);
  const size_t asked = kPage + length + kHugePage;
  void* const map = mmap(nullptr, asked, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
  if (map == MAP_FAILED) return nullptr;
  const uintptr_t base = reinterpret_cast<uintptr_t>(map);
  const uintptr_t start = (base + kPage + kHugePage - 1) & ~(kHugePage - 1);
  const uintptr_t keptFrom = start - kPage;
  const uintptr_t keptTo = start + length;
  if (keptFrom > base) munmap(map, keptFrom - base);
  if (base + asked > keptTo) munmap(reinterpret_cast<void*>(keptTo), base + asked - keptTo);
  // The word before the buffer: the kept length with the low bit set (a malloc block's address,
  // kept there by the other kind of buffer, is even).
  const uintptr_t tag = (kPage + length) | 1;
  std::memcpy(reinterpret_cast<void*>(start - sizeof tag), &tag, sizeof tag);
  void* const p = reinterpret_cast<void*>(start);
  (void)madvise(p, length, MADV_HUGEPAGE);  // only a hint
  return p;
}
#endif

}  // namespace

// Every buffer starts on a cache line: the system copies file data into a buffer that starts
// part-way into one several times slower (a 4 MB read at malloc's 16-byte offset: 1.7 ms, on a
// line: 0.45 ms). A buffer below 2 MB is placed in a slightly larger malloc block whose start is
// kept in the word before it.
void* allocateBytes(size_t size) {
  if (!allocationAllowed()) return nullptr;
#if KWO_HUGE_PAGES
  if (size >= kHugePage) return mapAligned(size);
#endif
  constexpr size_t kLine = 64;
  if (size > SIZE_MAX - kLine - sizeof(void*)) return nullptr;
  void* const block = std::malloc(size + kLine + sizeof(void*));
  if (block == nullptr) return nullptr;
  const uintptr_t start = (reinterpret_cast<uintptr_t>(block) + sizeof(void*) + kLine - 1) & ~(kLine - 1);
  std::memcpy(reinterpret_cast<void*>(start - sizeof(void*)), &block, sizeof block);
  return reinterpret_cast<void*>(start);
}

void releaseBytes(void* p) {
  if (p == nullptr) return;
  uintptr_t word;
  std::memcpy(&word, reinterpret_cast<const void*>(reinterpret_cast<uintptr_t>(p) - sizeof word), sizeof word);
#if KWO_HUGE_PAGES
  if ((word & 1) != 0) {
    munmap(reinterpret_cast<void*>(reinterpret_cast<uintptr_t>(p) - kPage), word & ~uintptr_t(1));
    return;
  }
#endif
  std::free(reinterpret_cast<void*>(word));
}

void failAllocationsAfter(long allowed) { allowance.store(allowed < 0 ? -1 : allowed, std::memory_order_relaxed); }

}  // namespace kwo::parallel
