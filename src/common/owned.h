/*
 * owned.h - owners for the C resources of the program: buffers and open streams, for the file
 * operations and the benchmark alike. Every early return of an operation releases what it
 * holds, so a failure reported half-way through leaks nothing and leaves no stream open.
 *
 * The standard streams are never closed by an owner: standard input may be read again (an
 * answer to a prompt) and standard output is finished by its operation.
 */
#ifndef KWO_COMMON_OWNED_H
#define KWO_COMMON_OWNED_H

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <memory>

#include "codec/system/memory.h"

namespace kwo {

/* Buffers start on a cache line, in a malloc block: the one allocator of the library and the
 * program (codec/system/memory.h, which says why). */
struct FreeMemory {
  void operator()(void* p) const { kwo::system::releaseAligned(p); }
};

/* Memory from allocate, released with the block it was placed in. */
template <typename T>
using Owned = std::unique_ptr<T, FreeMemory>;

template <typename T>
Owned<T> allocate(std::size_t count) {
  if (count > SIZE_MAX / sizeof(T)) return Owned<T>();
  return Owned<T>(static_cast<T*>(kwo::system::allocateOnLine(count * sizeof(T))));
}

struct CloseStream {
  void operator()(std::FILE* stream) const {
    if (stream != stdin && stream != stdout && stream != stderr) std::fclose(stream);
  }
};

/* An open stream, closed when its owner goes (never a standard stream). */
using OwnedStream = std::unique_ptr<std::FILE, CloseStream>;

}  // namespace kwo

#endif /* KWO_COMMON_OWNED_H */
