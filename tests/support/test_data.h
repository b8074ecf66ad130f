// test_data.h - reproducible inputs for the codec tests.
//
// Every generator is deterministic in its seed, so a failing case can be named by its kind,
// size and seed and rebuilt exactly.
#pragma once

#include <cstddef>
#include <cstdint>
#include <initializer_list>
#include <string>
#include <vector>

namespace kwo::test {

using Bytes = std::vector<uint8_t>;

// Test bytes as the char pointers and int sizes of the C interface.
inline const char* chars(const uint8_t* p) { return reinterpret_cast<const char*>(p); }
inline char* chars(uint8_t* p) { return reinterpret_cast<char*>(p); }
inline const char* chars(const Bytes& b) { return chars(b.data()); }
inline char* chars(Bytes& b) { return chars(b.data()); }
inline int isize(const Bytes& b) { return static_cast<int>(b.size()); }

// The parts one after another.
inline Bytes concat(std::initializer_list<Bytes> parts) {
  Bytes out;
  for (const auto& p : parts) out.insert(out.end(), p.begin(), p.end());
  return out;
}

// A small, fast, seedable generator (splitmix64) for test data and random choices.
class Rng {
 public:
  explicit Rng(uint64_t seed) : state_(seed) {}
  uint64_t next();
  // Uniform in [0, bound); bound must be above 0.
  uint64_t below(uint64_t bound) { return next() % bound; }
  uint8_t byte() { return static_cast<uint8_t>(next()); }

 private:
  uint64_t state_;
};

enum class DataKind {
  Random,      // incompressible
  Repetitive,  // random chunks repeated at random distances, some beyond 64 KiB
  Text,        // words from a small vocabulary, with spaces and newlines
  Runs,        // long runs of single bytes
  Period,      // a short pattern of period 2 to 7 repeated, with rare changes
  Zeros,       // all zero
};

const char* kindName(DataKind kind);

// The kinds above, for table-driven tests.
std::vector<DataKind> allKinds();

Bytes makeData(DataKind kind, size_t size, uint64_t seed);

// Bytes in which no 4-byte string occurs twice (for sizes up to a few thousand).
Bytes makeDistinct(size_t size, uint64_t seed);

// A 64-bit digest (FNV-1a) of some bytes, for pinning long outputs in a table; it shares no
// code with the hashes under test.
uint64_t digestOf(const Bytes& bytes);

}  // namespace kwo::test
