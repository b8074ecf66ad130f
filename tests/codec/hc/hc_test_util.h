// hc_test_util.h - shared fixtures of the high-compression tests: the test texts, a one-call
// compressor and decoder, and a reader that lists a block's sequences so that expectations can
// be written as (literals, match length, offset) rather than as raw bytes.
#pragma once

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "kwo/kwo.h"
#include "kwo/kwo_hc.h"
#include "support/test_data.h"

namespace kwo::hctest {

using kwo::test::Bytes;

using kwo::test::chars;
using kwo::test::concat;
using kwo::test::isize;

struct StreamDeleter {
  void operator()(KWOHC_Stream* s) const { KWOHC_freeStream(s); }
};
using StreamPtr = std::unique_ptr<KWOHC_Stream, StreamDeleter>;

inline StreamPtr newStream() { return StreamPtr(KWOHC_createStream()); }

inline Bytes ascii(const std::string& s) { return Bytes(s.begin(), s.end()); }

inline Bytes repeat(const Bytes& part, size_t times) {
  Bytes out;
  for (size_t i = 0; i < times; i++) out.insert(out.end(), part.begin(), part.end());
  return out;
}

inline const std::string kFox = "The quick brown fox jumps over the lazy dog. ";
inline const std::string kPack = "Pack my box with five dozen liquor jugs. ";

// Text T: the fox sentence three times and the pack sentence, all four times (704 bytes).
inline Bytes testText() { return repeat(concat({repeat(ascii(kFox), 3), ascii(kPack)}), 4); }

// Run R: 300 'a', "XYZ", 500 'a' (803 bytes).
inline Bytes testRun() { return concat({Bytes(300, 'a'), ascii("XYZ"), Bytes(500, 'a')}); }

// Dictionary D: both sentences (86 bytes).
inline Bytes testDictionary() { return ascii(kFox + kPack); }

// One-shot compression; capacity -1 means the worst-case bound. Returns the block (empty for 0).
inline Bytes compressHc(const Bytes& in, int level, int capacity = -1) {
  if (capacity < 0) capacity = KWO_maxCompressedSize(isize(in));
  Bytes out(static_cast<size_t>(std::max(capacity, 1)));
  const int n = KWOHC_encode(chars(in), chars(out), isize(in), capacity, level);
  out.resize(static_cast<size_t>(std::max(n, 0)));
  return out;
}

// Decodes a block without history; empty result and a failed expectation when malformed.
inline Bytes decode(const Bytes& block, int maxSize) {
  Bytes out(static_cast<size_t>(std::max(maxSize, 1)));
  const int n = KWO_decodeSafe(chars(block), chars(out), isize(block), maxSize);
  EXPECT_GE(n, 0) << "malformed block";
  out.resize(static_cast<size_t>(std::max(n, 0)));
  return out;
}

// Decodes a block that follows `history` (the history bytes are passed as a dictionary).
inline Bytes decodeWithHistory(const Bytes& block, const Bytes& history, int maxSize) {
  Bytes out(static_cast<size_t>(std::max(maxSize, 1)));
  const int n = KWO_decompress_safe_usingDict(chars(block), chars(out), isize(block), maxSize, chars(history),
                                              isize(history));
  EXPECT_GE(n, 0) << "malformed block";
  out.resize(static_cast<size_t>(std::max(n, 0)));
  return out;
}

// One sequence of a block; the last has match length 0.
struct Seq {
  int literals;
  int matchLength;
  int offset;
  bool operator==(const Seq&) const = default;
};

inline std::ostream& operator<<(std::ostream& os, const Seq& s) {
  return os << "(" << s.literals << " literals, match " << s.matchLength << " at " << s.offset << ")";
}

// Lists the sequences of a well-formed block (a malformed one ends the list early).
inline std::vector<Seq> sequencesOf(const Bytes& block) {
  std::vector<Seq> seqs;
  size_t i = 0;
  auto readLength = [&](int base) {
    int v = base;
    while (i < block.size()) {
      const uint8_t b = block[i++];
      v += b;
      if (b != 255) break;
    }
    return v;
  };
  while (i < block.size()) {
    const uint8_t token = block[i++];
    int literals = token >> 4;
    if (literals == 15) literals = readLength(15);
    i += static_cast<size_t>(literals);
    if (i >= block.size()) {
      seqs.push_back({literals, 0, 0});
      break;
    }
    const int offset = block[i] | block[i + 1] << 8;
    i += 2;
    int length = (token & 15) + 4;
    if ((token & 15) == 15) length = readLength(19);
    seqs.push_back({literals, length, offset});
  }
  return seqs;
}

}  // namespace kwo::hctest
