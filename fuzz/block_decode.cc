// block_decode.cc - fuzz target: the block decoder must survive any byte string.
//
// The first bytes of the input choose how to decode the rest: the variant (no history, a
// prefix dictionary, a large prefix, an external dictionary, partial decoding with a target,
// linked blocks through a decode stream in contiguous and non-contiguous placements), the
// capacity and the history size. History bytes are derived from a seed so that matches into
// them copy something definite. Every buffer is a heap allocation of exactly the size the
// decoder is told, so AddressSanitizer reports any read or write outside. Beyond surviving,
// the target checks what must always hold: a result never exceeds the capacity, the history
// before the output is never written, whatever decodes successfully decodes to exactly what
// the byte-by-byte reference decoder of the tests makes of the same sequences and history, and
// partial decoding gives a prefix of what the reference finds in the (possibly cut) block.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <vector>

#include "fuzz_support.h"
#include "kwo/kwo.h"
#include "support/reference_block.h"

namespace {

struct Reader {
  const uint8_t* data;
  size_t size;
  uint32_t take(unsigned bytes) {
    uint32_t v = 0;
    for (unsigned i = 0; i < bytes && size > 0; i++, data++, size--) v |= static_cast<uint32_t>(*data) << (8 * i);
    return v;
  }
};

std::vector<char> makeHistory(size_t size, uint32_t seed) {
  std::vector<char> h(size);
  uint32_t x = seed * 2654435761u + 1;
  for (auto& c : h) {
    x ^= x << 13;
    x ^= x >> 17;
    x ^= x << 5;
    c = static_cast<char>('a' + (x >> 24) % 8);
  }
  return h;
}

// Capacities near the interesting limits (0, around the 64-byte fast-phase threshold) and
// some larger ones.
int pickCapacity(uint32_t v) {
  switch (v % 4) {
    case 0: return static_cast<int>(v >> 2) % 80;
    case 1: return static_cast<int>(v >> 2) % 1024;
    case 2: return static_cast<int>(v >> 2) % 70000;
    default: return 60 + static_cast<int>(v >> 2) % 10;
  }
}

size_t pickHistorySize(uint32_t v) {
  switch (v % 4) {
    case 0: return (v >> 2) % 32;
    case 1: return (v >> 2) % 65536;
    case 2: return 65534 + (v >> 2) % 4;
    default: return 65536 + (v >> 2) % 8192;
  }
}

using kwo::fuzz::check;

bool sameBytes(const char* a, const char* b, size_t n) { return n == 0 || std::memcmp(a, b, n) == 0; }

const uint8_t* asBytes(const char* p) { return reinterpret_cast<const uint8_t*>(p); }

// A successful decode of r bytes at out must equal the reference decoding.
void checkAgainstReference(int r, const char* out, const std::vector<char>& block, const char* history,
                           size_t historySize) {
  if (r < 0) return;
  const kwo::test::ReferenceDecoding expected =
      kwo::test::referenceDecodeBlock(asBytes(block.data()), block.size(), asBytes(history), historySize);
  check(expected.complete && expected.decoded.size() == static_cast<size_t>(r) &&
        sameBytes(reinterpret_cast<const char*>(expected.decoded.data()), out, expected.decoded.size()));
}

// Partial decoding of r bytes with at most `limit` asked for: the bytes are those the reference
// finds in the block before it ends or goes wrong, and a block that is whole decodes to the
// limit or to its end.
void checkPartialAgainstReference(int r, const char* out, const std::vector<char>& block, size_t limit) {
  if (r < 0) return;
  const auto n = static_cast<size_t>(r);
  const kwo::test::ReferenceDecoding present =
      kwo::test::referenceDecodeBlock(asBytes(block.data()), block.size(), nullptr, 0, limit);
  check(n <= present.decoded.size() && sameBytes(reinterpret_cast<const char*>(present.decoded.data()), out, n));
  const kwo::test::ReferenceDecoding whole =
      kwo::test::referenceDecodeBlock(asBytes(block.data()), block.size(), nullptr, 0);
  if (whole.complete) check(n == std::min(limit, whole.decoded.size()));
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  Reader in{data, size};
  const uint32_t variant = in.take(1);
  const int capacity = pickCapacity(in.take(4));
  const size_t historySize = pickHistorySize(in.take(4));
  const uint32_t seed = in.take(2);
  // The block is whatever remains, in its own exact allocation.
  const std::vector<char> block(reinterpret_cast<const char*>(in.data),
                                reinterpret_cast<const char*>(in.data) + in.size);
  const int srcSize = static_cast<int>(block.size());
  const char* src = block.empty() ? nullptr : block.data();
  // With no bytes left, exercise the empty-block rule with a real pointer as well.
  const char emptyByte = 0;
  if (block.empty() && (variant & 0x80)) src = &emptyByte;

  switch (variant % 7) {
    case 0: {  // no history
      std::vector<char> out(static_cast<size_t>(capacity));
      const int r = KWO_decodeSafe(src, out.data(), srcSize, capacity);
      check(r <= capacity);
      checkAgainstReference(r, out.data(), block, nullptr, 0);
      break;
    }
    case 1:    // a prefix dictionary: history and output in one buffer
    case 2: {  // a large prefix
      const size_t h = (variant % 7) == 2 ? 65535 + historySize % 4096 : historySize;
      std::vector<char> buffer = makeHistory(h + static_cast<size_t>(capacity), seed);
      const std::vector<char> before(buffer.begin(), buffer.begin() + static_cast<long>(h));
      char* dst = buffer.data() + h;
      const int r = KWO_decompress_safe_usingDict(src, dst, srcSize, capacity, buffer.data(), static_cast<int>(h));
      check(r <= capacity);
      check(sameBytes(before.data(), buffer.data(), h));
      checkAgainstReference(r, dst, block, before.data(), h);
      break;
    }
    case 3: {  // an external dictionary
      const std::vector<char> dict = makeHistory(historySize, seed);
      std::vector<char> out(static_cast<size_t>(capacity));
      const int r = KWO_decompress_safe_usingDict(src, out.data(), srcSize, capacity, dict.data(),
                                                  static_cast<int>(dict.size()));
      check(r <= capacity);
      checkAgainstReference(r, out.data(), block, dict.data(), dict.size());
      break;
    }
    case 4: {  // partial decoding
      const int target = static_cast<int>(seed % 2048);
      std::vector<char> out(static_cast<size_t>(capacity));
      const int r = KWO_decodeSafePartial(src, out.data(), srcSize, target, capacity);
      check(r <= capacity && r <= target);
      checkPartialAgainstReference(r, out.data(), block, static_cast<size_t>(std::min(target, capacity)));
      break;
    }
    case 5: {  // linked blocks: a prefix declared with setDecodeHistory, decoded right after it
      std::vector<char> buffer = makeHistory(historySize + static_cast<size_t>(capacity), seed);
      const std::vector<char> before(buffer.begin(), buffer.begin() + static_cast<long>(historySize));
      KWO_DecodeStream* stream = KWO_createDecodeStream();
      KWO_setDecodeHistory(stream, buffer.data(), static_cast<int>(historySize));
      check(KWO_decodeSafeContinue(stream, src, buffer.data() + historySize, srcSize, capacity) <= capacity);
      check(sameBytes(before.data(), buffer.data(), historySize));
      KWO_freeDecodeStream(stream);
      break;
    }
    default: {  // linked blocks: the same block twice, the second time elsewhere, then right after
      const std::vector<char> dict = makeHistory(historySize, seed);
      KWO_DecodeStream* stream = KWO_createDecodeStream();
      KWO_setDecodeHistory(stream, dict.data(), static_cast<int>(dict.size()));
      std::vector<char> first(static_cast<size_t>(capacity));
      const int r1 = KWO_decodeSafeContinue(stream, src, first.data(), srcSize, capacity);
      check(r1 <= capacity);
      if (r1 > 0) {
        // The same block elsewhere decodes the same way; then a block right after it sees that
        // output as a prefix and the dictionary as external history below it.
        std::vector<char> both(static_cast<size_t>(r1) + static_cast<size_t>(capacity));
        KWO_setDecodeHistory(stream, dict.data(), static_cast<int>(dict.size()));
        check(KWO_decodeSafeContinue(stream, src, both.data(), srcSize, capacity) == r1);
        check(sameBytes(both.data(), first.data(), static_cast<size_t>(r1)));
        check(KWO_decodeSafeContinue(stream, src, both.data() + r1, srcSize, capacity) <= capacity);
        check(sameBytes(both.data(), first.data(), static_cast<size_t>(r1)));
      }
      KWO_freeDecodeStream(stream);
      break;
    }
  }
  return 0;
}
