// linked_blocks.h - one harness for linked blocks, over both compressors.
//
// The fast and the high-compression compressor promise callers the same thing about linked
// blocks: a block may reach into the 64 KB before it that the caller still holds, wherever the
// caller placed the blocks (one buffer, one reused buffer after saving the history, a ring that
// wraps over its oldest bytes), and never into bytes that were overwritten or not saved. The
// harness compresses a series of blocks through a LinkedEncoder in one of those placements,
// noting for each block how much of what precedes it the caller still holds, then decodes them
// every way a receiver can: one after another with KWO_decodeSafeContinue (into one run of
// memory and into a ring buffer), and each on its own with KWO_decompress_safe_usingDict given
// only the bytes the compressor could still see, as a prefix and from elsewhere. The decoders
// reject any match that reaches past the history they were given, so a compressor that followed
// a slot into bytes it no longer has fails here rather than producing a plausible block.
#pragma once

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

#include "kwo/kwo.h"
#include "support/test_data.h"

namespace kwo::test {

// A compressor of linked blocks, as the harness drives it.
class LinkedEncoder {
 public:
  virtual ~LinkedEncoder() = default;
  // The next block of the series from the n bytes at src, with an ample capacity.
  virtual Bytes encodeNext(const uint8_t* src, size_t n) = 0;
  // Moves the last up to maxSize bytes of history to buffer (65536 bytes); the bytes kept.
  virtual int saveHistory(uint8_t* buffer, int maxSize) = 0;
};

inline Bytes slice(const Bytes& b, size_t from, size_t size) {
  return Bytes(b.begin() + static_cast<ptrdiff_t>(from), b.begin() + static_cast<ptrdiff_t>(from + size));
}

// Decodes `block` with the dictSize bytes at dict in front (prefix or elsewhere); expects `in`.
inline void expectDecodesWith(const Bytes& block, const Bytes& in, const uint8_t* dict, size_t dictSize,
                       const std::string& where) {
  const int n = static_cast<int>(in.size());
  {
    Bytes out(in.size());
    ASSERT_EQ(KWO_decompress_safe_usingDict(chars(block), reinterpret_cast<char*>(out.data()),
                                            static_cast<int>(block.size()), n, chars(dict),
                                            static_cast<int>(dictSize)),
              n)
        << where << " (history elsewhere)";
    ASSERT_EQ(out, in) << where << " (history elsewhere)";
  }
  {
    Bytes buffer(dictSize + in.size());
    if (dictSize > 0) std::memcpy(buffer.data(), dict, dictSize);
    char* dst = reinterpret_cast<char*>(buffer.data() + dictSize);
    ASSERT_EQ(KWO_decompress_safe_usingDict(chars(block), dst, static_cast<int>(block.size()), n, chars(buffer),
                                            static_cast<int>(dictSize)),
              n)
        << where << " (history as prefix)";
    ASSERT_TRUE(std::equal(in.begin(), in.end(), buffer.begin() + static_cast<ptrdiff_t>(dictSize)))
        << where << " (history as prefix)";
  }
}

enum class Placement {
  Adjacent,  // the whole input in one buffer, each block compressed where it lies
  Moved,     // every block copied into one reused buffer; the history saved before each copy
  Ring,      // blocks written one after another into a ring, wrapping over the oldest bytes
};

inline const char* placementName(Placement p) {
  switch (p) {
    case Placement::Adjacent: return "adjacent";
    case Placement::Moved: return "moved";
    case Placement::Ring: return "ring";
  }
  return "?";
}

struct Linked {
  std::vector<Bytes> blocks;
  std::vector<size_t> sizes;
  std::vector<size_t> history;  // bytes before each block that the caller still holds intact
};

struct Scenario {
  Placement placement = Placement::Adjacent;
  size_t ringSize = 0;       // ring placement
  int saveSize = 65536;      // moved placement: maxSize of each history save
  int setting = 1;           // the compressor's own knob: acceleration, or level
};

// Compresses `data` as linked blocks of the given sizes through encoder, placed as the scenario
// says. Whatever the placement, the block sequence describes the same bytes. Also notes, for
// each block, how much of what precedes it the caller still holds in memory: the whole run in
// one buffer; a moved block only the saved bytes (a history of 1 to 3 bytes cannot hold a
// match); in a ring the bytes since the last wrap, after those of the lap before that lie
// beyond the end of the block being written (or after the saved copy, when the block covers
// the whole lap). A compressor may use less; it must not use more.
inline Linked compressLinked(LinkedEncoder& encoder, const Bytes& data, const std::vector<size_t>& sizes,
                            const Scenario& sc) {
  Linked out;
  size_t maxBlock = 1;
  for (size_t n : sizes) maxBlock = std::max(maxBlock, n);
  Bytes moving(maxBlock);
  Bytes saved(65536);
  Bytes ring(sc.ringSize);
  size_t ringPos = 0;
  size_t lapEnd = 0;  // ring: where the previous lap ended, while some of it is intact
  size_t older = 0;   // ring: bytes of the previous lap (or its saved copy) still intact
  size_t pos = 0;
  const size_t saveLimit = static_cast<unsigned>(sc.saveSize) > 65536 ? 65536 : static_cast<size_t>(sc.saveSize);
  auto dropTiny = [](size_t h) { return h < 4 ? 0 : h; };
  for (size_t n : sizes) {
    const uint8_t* src = nullptr;
    size_t history = 0;
    switch (sc.placement) {
      case Placement::Adjacent:
        src = data.data() + pos;
        history = pos;
        break;
      case Placement::Moved:
        if (!out.blocks.empty()) {
          const int kept = encoder.saveHistory(saved.data(), sc.saveSize);
          EXPECT_EQ(static_cast<size_t>(kept), std::min(saveLimit, out.sizes.back()));
          history = dropTiny(static_cast<size_t>(kept));
        }
        std::memcpy(moving.data(), data.data() + pos, n);
        src = moving.data();
        break;
      case Placement::Ring:
        if (ringPos + n > ring.size()) {
          if (n >= ringPos) {
            // The new input would cover the whole history: save it first, as a caller must.
            older = dropTiny(static_cast<size_t>(encoder.saveHistory(saved.data(), 65536)));
            lapEnd = 0;
          } else {
            older = 0;
            lapEnd = ringPos;
          }
          ringPos = 0;
        }
        // The last lap stays intact beyond the end of what is written now.
        if (lapEnd != 0) older = dropTiny(lapEnd > ringPos + n ? lapEnd - (ringPos + n) : 0);
        history = ringPos + older;  // this lap so far, after what is left of the one before
        std::memcpy(ring.data() + ringPos, data.data() + pos, n);
        src = ring.data() + ringPos;
        ringPos += n;
        break;
    }
    out.history.push_back(history);
    out.blocks.push_back(encoder.encodeNext(src, n));
    EXPECT_FALSE(out.blocks.back().empty()) << "block " << out.blocks.size() - 1;
    out.sizes.push_back(n);
    pos += n;
  }
  return out;
}

// Decodes linked blocks every way a receiver can and checks each against `data`. Returns how
// many blocks need their history (fail to decode without one).
inline int expectLinkedDecode(const Linked& linked, const Bytes& data, const std::string& where) {
  size_t total = 0;
  size_t maxBlock = 16;
  for (size_t n : linked.sizes) {
    total += n;
    maxBlock = std::max(maxBlock, n);
  }
  EXPECT_EQ(total, data.size()) << where;

  // One after another into one run of memory.
  {
    Bytes out(total);
    KWO_DecodeStream* d = KWO_createDecodeStream();
    size_t pos = 0;
    for (size_t i = 0; i < linked.blocks.size(); i++) {
      const Bytes& b = linked.blocks[i];
      const int n = static_cast<int>(linked.sizes[i]);
      EXPECT_EQ(KWO_decodeSafeContinue(d, chars(b), reinterpret_cast<char*>(out.data() + pos),
                                       static_cast<int>(b.size()), n),
                n)
          << where << " block " << i << " (contiguous)";
      pos += linked.sizes[i];
    }
    KWO_freeDecodeStream(d);
    EXPECT_EQ(out, data) << where << " (contiguous)";
  }

  // One after another into a ring buffer of the advertised size.
  {
    Bytes ring(static_cast<size_t>(KWO_decodeRingBufferSize(static_cast<int>(maxBlock))));
    KWO_DecodeStream* d = KWO_createDecodeStream();
    size_t ringPos = 0;
    size_t pos = 0;
    for (size_t i = 0; i < linked.blocks.size(); i++) {
      const Bytes& b = linked.blocks[i];
      const size_t n = linked.sizes[i];
      if (ringPos + maxBlock > ring.size()) ringPos = 0;
      const int r = KWO_decodeSafeContinue(d, chars(b), reinterpret_cast<char*>(ring.data() + ringPos),
                                           static_cast<int>(b.size()), static_cast<int>(maxBlock));
      EXPECT_EQ(r, static_cast<int>(n)) << where << " block " << i << " (ring)";
      if (r != static_cast<int>(n)) break;
      EXPECT_TRUE(std::equal(ring.begin() + static_cast<ptrdiff_t>(ringPos),
                             ring.begin() + static_cast<ptrdiff_t>(ringPos + n), data.begin() + static_cast<ptrdiff_t>(pos)))
          << where << " block " << i << " (ring)";
      ringPos += n;
      pos += n;
    }
    KWO_freeDecodeStream(d);
  }

  // Each block on its own, with only the bytes the compressor could still see in front of it
  // (the decoders reject any match reaching further).
  int needHistory = 0;
  size_t pos = 0;
  for (size_t i = 0; i < linked.blocks.size(); i++) {
    const Bytes& b = linked.blocks[i];
    const size_t n = linked.sizes[i];
    const size_t dictSize = std::min<size_t>(linked.history[i], 65536);
    expectDecodesWith(b, slice(data, pos, n), data.data() + pos - dictSize, dictSize,
                      where + " block " + std::to_string(i));
    Bytes alone(n);
    if (KWO_decodeSafe(chars(b), reinterpret_cast<char*>(alone.data()), static_cast<int>(b.size()),
                       static_cast<int>(n)) < 0) {
      needHistory++;
    }
    pos += n;
  }
  return needHistory;
}

inline std::vector<size_t> randomSizes(Rng& rng, size_t total, size_t maxBlock) {
  std::vector<size_t> sizes;
  size_t sum = 0;
  while (sum < total) {
    // Mostly mid-sized blocks, with the small sizes that have rules of their own mixed in.
    size_t n = rng.below(5) == 0 ? rng.below(20) : 1 + rng.below(maxBlock);
    n = std::min(n, total - sum);
    sizes.push_back(n);
    sum += n;
  }
  return sizes;
}

}  // namespace kwo::test
