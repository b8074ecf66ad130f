// fuzz_support.h - the small tools every fuzz target uses.
//
// `check` stops the target at the first broken promise with a trap, which libFuzzer (and the
// replay driver under CTest) reports as a crash with the input that caused it. `Rng` turns a few
// bytes of the fuzz input into as many decisions as a target needs (split points, room sizes),
// the same ones each time the input is replayed. `Room` is an output buffer of exactly the size
// the code under test is told, so AddressSanitizer sees any access outside it, and it is left
// unfilled: zeroing a frame's megabytes of room for every input cost most of a run.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>

namespace kwo::fuzz {

inline void check(bool ok) {
  if (!ok) __builtin_trap();
}

struct Rng {
  uint64_t state;
  uint64_t next() {
    uint64_t z = (state += 0x9E3779B97F4A7C15ULL);
    z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ULL;
    z = (z ^ (z >> 27)) * 0x94D049BB133111EBULL;
    return z ^ (z >> 31);
  }
  // A number from 1 to max.
  size_t upTo(size_t max) { return 1 + next() % max; }
};

class Room {
 public:
  explicit Room(size_t size) : bytes_(new uint8_t[size]), size_(size) {}
  uint8_t* data() { return bytes_.get(); }
  size_t size() const { return size_; }

 private:
  std::unique_ptr<uint8_t[]> bytes_;
  size_t size_;
};

}  // namespace kwo::fuzz
