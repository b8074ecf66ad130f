/*
 * owned.h - owners for the C resources of the program layer: buffers and open streams. Every early return of an operation releases what it holds, so a failure reported
 * half-way through leaks nothing and leaves no stream open.
 *
 * The standard streams are never closed by an owner: standard input may be read again (an
 * answer to a prompt) and standard output is finished by its operation.
 */
#ifndef KWO_IO_OWNED_H
#define KWO_IO_OWNED_H

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>

namespace kwo::io {

/* Buffers start on a cache line. The system copies file data into a buffer that starts
 * part-way into a line several times slower than into one that starts on a line (98 MB read
 * in 4 MB steps: 40 ms at the 16-byte offset malloc gives a large block, 9 ms on a line). Not
 * on a page: a decoder's input and output buffers at the same offset into their pages make the
 * processor take its loads and stores for overlapping (-t of 98 MB: 68 ms on pages, 58 ms on
 * lines). So every buffer is placed on a line of a slightly larger malloc block, whose own
 * start is kept in the word just before the buffer. */
constexpr std::size_t kBufferAlignment = 64;

inline void* allocateAligned(std::size_t bytes) {
  if (bytes > SIZE_MAX - kBufferAlignment - sizeof(void*)) return nullptr;
  void* const block = std::malloc(bytes + kBufferAlignment + sizeof(void*));
  if (block == nullptr) return nullptr;
  const std::uintptr_t start =
      (reinterpret_cast<std::uintptr_t>(block) + sizeof(void*) + kBufferAlignment - 1) & ~(kBufferAlignment - 1);
  std::memcpy(reinterpret_cast<void*>(start - sizeof(void*)), &block, sizeof block);
  return reinterpret_cast<void*>(start);
}

struct FreeMemory {
  void operator()(void* p) const {
    if (p == nullptr) return;
    void* block;
    std::memcpy(&block, reinterpret_cast<const void*>(reinterpret_cast<std::uintptr_t>(p) - sizeof(void*)), sizeof block);
    std::free(block);
  }
};

/* Memory from allocate, released with the block it was placed in. */
template <typename T>
using Owned = std::unique_ptr<T, FreeMemory>;

template <typename T>
Owned<T> allocate(std::size_t count) {
  if (count > SIZE_MAX / sizeof(T)) return Owned<T>();
  return Owned<T>(static_cast<T*>(allocateAligned(count * sizeof(T))));
}

struct CloseStream {
  void operator()(std::FILE* stream) const {
    if (stream != stdin && stream != stdout && stream != stderr) std::fclose(stream);
  }
};

/* An open stream, closed when its owner goes (never a standard stream). */
using OwnedStream = std::unique_ptr<std::FILE, CloseStream>;

}  // namespace kwo::io

#endif /* KWO_IO_OWNED_H */
