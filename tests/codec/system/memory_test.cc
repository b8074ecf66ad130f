// memory_test.cc - the one allocator of the library and the program: every buffer on a cache
// line, writable end to end, and released by the one release whichever way it was placed.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>

#include "codec/system/memory.h"

namespace {

using kwo::system::allocateLargePaged;
using kwo::system::allocateOnLine;
using kwo::system::kBufferAlignment;
using kwo::system::releaseAligned;

// Sizes on both sides of the 2 MB line where the large-page buffers begin.
TEST(AlignedMemory, EveryBufferStartsOnALineAndHoldsItsBytes) {
  const std::size_t sizes[] = {0, 1, 63, 64, 4095, 4097, (std::size_t(2) << 20) - 1, std::size_t(2) << 20,
                               (std::size_t(4) << 20) + 3};
  void* (*const allocators[])(std::size_t) = {allocateOnLine, allocateLargePaged};
  for (auto* allocator : allocators) {
    for (const std::size_t size : sizes) {
      SCOPED_TRACE(size);
      unsigned char* const p = static_cast<unsigned char*>(allocator(size));
      ASSERT_NE(p, nullptr);
      EXPECT_EQ(reinterpret_cast<std::uintptr_t>(p) % kBufferAlignment, 0u);
      std::memset(p, 0xA5, size);
      if (size > 0) {
        EXPECT_EQ(p[0], 0xA5);
        EXPECT_EQ(p[size - 1], 0xA5);
      }
      releaseAligned(p);
    }
  }
  releaseAligned(nullptr);
}

// A size that cannot be placed is refused, not wrapped round to a small block.
TEST(AlignedMemory, RefusesASizeThatCannotBePlaced) {
  EXPECT_EQ(allocateOnLine(SIZE_MAX), nullptr);
  EXPECT_EQ(allocateOnLine(SIZE_MAX - kBufferAlignment), nullptr);
  EXPECT_EQ(allocateLargePaged(SIZE_MAX), nullptr);
}

}  // namespace
