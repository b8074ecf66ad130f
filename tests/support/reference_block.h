// reference_block.h - a byte-by-byte block decoder for the tests and the fuzz targets.
//
// It is written to be too simple to share the real decoder's mistakes: one sequence at a time,
// every match copied byte by byte from the history and output in one growing vector, no fast
// paths and no end-of-block margins. It rejects only what makes a block meaningless: input that
// runs out, offset 0, a match before all history. The real decoder is stricter near the block's
// end, so a block it accepts must decode here to the same bytes, never the other way round.
//
// Header-only and free of the test framework, so the fuzz targets use the same decoder.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <vector>

namespace kwo::test {

using Bytes = std::vector<uint8_t>;

struct ReferenceDecoding {
  Bytes decoded;  // the bytes after the history, at most the limit
  // The block ended exactly at the end of a literal run, or the limit was reached.
  bool complete = false;
};

// Decodes up to `limit` bytes after `history`. Where the block runs out or is malformed, the
// result holds what came before: a literal run cut by the block's end is kept as far as it
// goes, but nothing of a length, offset or match that is incomplete or invalid.
inline ReferenceDecoding referenceDecodeBlock(const uint8_t* block, size_t size, const uint8_t* history,
                                              size_t historySize, size_t limit = SIZE_MAX) {
  Bytes all(history, history + historySize);
  size_t ip = 0;
  auto full = [&] { return all.size() - historySize >= limit; };
  auto result = [&](bool complete) {
    return ReferenceDecoding{Bytes(all.begin() + static_cast<std::ptrdiff_t>(historySize), all.end()), complete};
  };
  auto length = [&](size_t base) -> std::optional<size_t> {
    size_t n = base;
    if (base != 15) return n;
    for (;;) {
      if (ip >= size) return std::nullopt;
      const uint8_t b = block[ip++];
      n += b;
      if (b != 255) return n;
    }
  };
  for (;;) {
    if (ip >= size) return result(false);
    const uint8_t token = block[ip++];
    const auto literals = length(token >> 4);
    if (!literals) return result(false);
    const size_t present = *literals < size - ip ? *literals : size - ip;
    for (size_t i = 0; i < present && !full(); i++) all.push_back(block[ip + i]);
    if (full()) return result(true);
    if (present < *literals) return result(false);
    ip += present;
    if (ip == size) return result(true);
    if (size - ip < 2) return result(false);
    const size_t offset = block[ip] | static_cast<size_t>(block[ip + 1]) << 8;
    ip += 2;
    const auto match = length(token & 15);
    if (!match || offset == 0 || offset > all.size()) return result(false);
    for (size_t i = 0; i < *match + 4 && !full(); i++) all.push_back(all[all.size() - offset]);
    if (full()) return result(true);
  }
}

// The whole block after `history`, or nothing when it is cut short or malformed.
inline std::optional<Bytes> referenceDecode(const Bytes& block, const Bytes& history = {}) {
  ReferenceDecoding r = referenceDecodeBlock(block.data(), block.size(), history.data(), history.size());
  if (!r.complete) return std::nullopt;
  return std::move(r.decoded);
}

}  // namespace kwo::test
