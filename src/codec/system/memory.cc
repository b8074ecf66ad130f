// memory.cc - the two ways a buffer is placed (memory.h): in a malloc block on a cache line,
// or, for 2 MB or more where the system gives large pages for the asking, in a mapping of its
// own on a 2 MB boundary.
//
// The word before a buffer tells release which kind it is: a malloc block's address (even), or
// the kept length of a mapping with its low bit set.
#include "codec/system/memory.h"

#include <cstdint>
#include <cstdlib>
#include <cstring>

#if defined(__linux__)
#include <sys/mman.h>
#define KWO_HUGE_PAGES 1
#endif

namespace kwo::system {
namespace {

#if KWO_HUGE_PAGES
constexpr std::size_t kHugePage = std::size_t(2) << 20;
constexpr std::size_t kPage = 4096;

// A buffer of 2 MB or more is a mapping of its own that starts on a 2 MB boundary and holds
// exactly its pages, plus one page in front that keeps its length: no alignment slack is kept
// (a 4 MB block's buffer took 6 to 8 MB of address space when placed in a malloc block), which
// matters under an address-space limit. The mapping is asked for 2 MB more than that only for
// the moment it takes to trim it.
void* mapAligned(std::size_t size) {
  if (size > SIZE_MAX - 2 * kHugePage) return nullptr;
  const std::size_t length = (size + kPage - 1) & ~(kPage - 1);
  const std::size_t asked = kPage + length + kHugePage;
  void* const map = mmap(nullptr, asked, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
  if (map == MAP_FAILED) return nullptr;
  const std::uintptr_t base = reinterpret_cast<std::uintptr_t>(map);
  const std::uintptr_t start = (base + kPage + kHugePage - 1) & ~(kHugePage - 1);
  const std::uintptr_t keptFrom = start - kPage;
  const std::uintptr_t keptTo = start + length;
  if (keptFrom > base) munmap(map, keptFrom - base);
  if (base + asked > keptTo) munmap(reinterpret_cast<void*>(keptTo), base + asked - keptTo);
  // The word before the buffer: the kept length with the low bit set (a malloc block's address,
  // kept there by the other kind of buffer, is even).
  const std::uintptr_t tag = (kPage + length) | 1;
  std::memcpy(reinterpret_cast<void*>(start - sizeof tag), &tag, sizeof tag);
  void* const p = reinterpret_cast<void*>(start);
  (void)madvise(p, length, MADV_HUGEPAGE);  // only a hint
  return p;
}
#endif

}  // namespace

void* allocateOnLine(std::size_t bytes) {
  if (bytes > SIZE_MAX - kBufferAlignment - sizeof(void*)) return nullptr;
  void* const block = std::malloc(bytes + kBufferAlignment + sizeof(void*));
  if (block == nullptr) return nullptr;
  const std::uintptr_t start =
      (reinterpret_cast<std::uintptr_t>(block) + sizeof(void*) + kBufferAlignment - 1) & ~(kBufferAlignment - 1);
  std::memcpy(reinterpret_cast<void*>(start - sizeof(void*)), &block, sizeof block);
  return reinterpret_cast<void*>(start);
}

void* allocateLargePaged(std::size_t bytes) {
#if KWO_HUGE_PAGES
  if (bytes >= kHugePage) return mapAligned(bytes);
#endif
  return allocateOnLine(bytes);
}

void releaseAligned(void* p) {
  if (p == nullptr) return;
  std::uintptr_t word;
  std::memcpy(&word, reinterpret_cast<const void*>(reinterpret_cast<std::uintptr_t>(p) - sizeof word), sizeof word);
#if KWO_HUGE_PAGES
  if ((word & 1) != 0) {
    munmap(reinterpret_cast<void*>(reinterpret_cast<std::uintptr_t>(p) - kPage), word & ~std::uintptr_t(1));
    return;
  }
#endif
  std::free(reinterpret_cast<void*>(word));
}

}  // namespace kwo::system
