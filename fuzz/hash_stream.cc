// hash_stream.cc - fuzzes the streaming VRN32 and VRN64 against their one-shot forms.
//
// The input is both the data and the recipe for cutting it: piece lengths are read from the
// input's own bytes, cycling through them, so the fuzzer can steer the cuts towards empty
// pieces, pieces that end on a stripe boundary, and long runs of stripes. The seed comes
// from the first bytes too. Some cuts also take a digest, which must equal the one-shot
// hash of the prefix fed so far, and the final digest must equal the one-shot hash of
// everything. Any difference traps.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstring>

#include "kwo/vrn.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  uint64_t seed = 0;
  if (size != 0) std::memcpy(&seed, data, std::min<size_t>(size, sizeof seed));
  const uint32_t seed32 = static_cast<uint32_t>(seed);

  VRN32_State s32;
  VRN64_State s64;
  VRN32_reset(&s32, seed32);
  VRN64_reset(&s64, seed);

  // Zero-length pieces do not advance, so the recipe is capped; after that the rest goes in
  // as one piece.
  const size_t maxPieces = 2 * size + 8;
  size_t fed = 0;
  for (size_t piece = 0; fed < size; piece++) {
    size_t length = size - fed;
    bool checkPrefix = false;
    if (piece < maxPieces) {
      const uint8_t c = data[piece % size];
      length = std::min(length, (c & 0x80) ? static_cast<size_t>(c & 0x3f) * 37 : static_cast<size_t>(c & 0x3f));
      checkPrefix = (c & 0x40) != 0;
    }
    if (VRN32_update(&s32, data + fed, length) != VRN_OK) __builtin_trap();
    if (VRN64_update(&s64, data + fed, length) != VRN_OK) __builtin_trap();
    fed += length;
    if (checkPrefix) {
      if (VRN32_digest(&s32) != VRN32_hash(data, fed, seed32)) __builtin_trap();
      if (VRN64_digest(&s64) != VRN64_hash(data, fed, seed)) __builtin_trap();
    }
  }
  if (VRN32_digest(&s32) != VRN32_hash(data, size, seed32)) __builtin_trap();
  if (VRN64_digest(&s64) != VRN64_hash(data, size, seed)) __builtin_trap();
  return 0;
}
