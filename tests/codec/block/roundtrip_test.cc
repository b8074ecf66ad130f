// Blocks made by the compressors decode back to their input through every decoder that
// applies: with no history, with a prefix or an external dictionary the block never uses,
// partially, and as the first block of a linked stream.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "kwo/kwo.h"
#include "support/test_data.h"

namespace {

using kwo::test::Bytes;
using kwo::test::DataKind;

using kwo::test::chars;

Bytes compress(const Bytes& in, int acceleration) {
  Bytes out(static_cast<size_t>(KWO_maxCompressedSize(static_cast<int>(in.size()))));
  const int n = KWO_encodeFast(chars(in), reinterpret_cast<char*>(out.data()), static_cast<int>(in.size()),
                               static_cast<int>(out.size()), acceleration);
  EXPECT_GT(n, 0);
  out.resize(static_cast<size_t>(std::max(n, 0)));
  return out;
}

// Decodes `block` with each decoder variant and checks that every one gives back `in`.
void expectDecodesEverywhere(const Bytes& block, const Bytes& in, const std::string& where) {
  const int n = static_cast<int>(in.size());
  const int cs = static_cast<int>(block.size());

  // No history, exact and generous capacities (exact-size vectors let the sanitizer see any
  // write past the capacity).
  for (int extra : {0, 1, 100}) {
    std::vector<char> out(static_cast<size_t>(n + extra));
    ASSERT_EQ(KWO_decodeSafe(chars(block), out.data(), cs, n + extra), n) << where << " extra " << extra;
    ASSERT_TRUE(std::equal(in.begin(), in.end(), reinterpret_cast<const uint8_t*>(out.data()))) << where;
  }

  // A prefix dictionary in front of the output: small (offset check on) and large (none).
  for (int dictSize : {1, 1000, 65535, 70000}) {
    std::vector<char> buffer(static_cast<size_t>(dictSize + n), 'd');
    char* dst = buffer.data() + dictSize;
    ASSERT_EQ(KWO_decompress_safe_usingDict(chars(block), dst, cs, n, buffer.data(), dictSize), n)
        << where << " prefix " << dictSize;
    ASSERT_TRUE(std::equal(in.begin(), in.end(), reinterpret_cast<const uint8_t*>(dst))) << where;
  }

  // An external dictionary somewhere else.
  {
    const std::vector<char> dict(5000, 'e');
    std::vector<char> out(static_cast<size_t>(n));
    ASSERT_EQ(KWO_decompress_safe_usingDict(chars(block), out.data(), cs, n, dict.data(),
                                            static_cast<int>(dict.size())),
              n)
        << where << " external";
    ASSERT_TRUE(std::equal(in.begin(), in.end(), reinterpret_cast<const uint8_t*>(out.data()))) << where;
  }

  // Partial decoding: the whole block, and a prefix of it.
  for (int target : {n, n / 2, n / 3 + 1}) {
    if (target > n) continue;
    std::vector<char> out(static_cast<size_t>(n));
    const int got = KWO_decodeSafePartial(chars(block), out.data(), cs, target, n);
    ASSERT_GE(got, target) << where << " partial " << target;
    ASSERT_LE(got, n) << where << " partial " << target;
    ASSERT_TRUE(std::equal(in.begin(), in.begin() + got, reinterpret_cast<const uint8_t*>(out.data())))
        << where << " partial " << target;
  }

  // The first block of a linked stream.
  {
    KWO_DecodeStream stream{};
    std::vector<char> out(static_cast<size_t>(n));
    ASSERT_EQ(KWO_decodeSafeContinue(&stream, chars(block), out.data(), cs, n), n) << where << " continue";
    ASSERT_TRUE(std::equal(in.begin(), in.end(), reinterpret_cast<const uint8_t*>(out.data()))) << where;
  }
}

TEST(RoundTrip, EverySizeUpTo300) {
  for (DataKind kind : kwo::test::allKinds()) {
    for (size_t size = 0; size <= 300; size++) {
      for (int acceleration : {1, 4}) {
        const Bytes in = kwo::test::makeData(kind, size, size);
        const std::string where = std::string(kwo::test::kindName(kind)) + " size " + std::to_string(size) +
                                  " acceleration " + std::to_string(acceleration);
        expectDecodesEverywhere(compress(in, acceleration), in, where);
        if (HasFatalFailure()) return;
      }
    }
  }
}

TEST(RoundTrip, LargerInputsInBothTableModes) {
  const std::vector<size_t> sizes = {1000, 4095, 65535, 65546, 65547, 100000, 1 << 20};
  for (DataKind kind : kwo::test::allKinds()) {
    for (size_t size : sizes) {
      for (int acceleration : {1, 2, 17, KWO_ACCEL_CEILING}) {
        const Bytes in = kwo::test::makeData(kind, size, size + static_cast<size_t>(acceleration));
        const std::string where = std::string(kwo::test::kindName(kind)) + " size " + std::to_string(size) +
                                  " acceleration " + std::to_string(acceleration);
        expectDecodesEverywhere(compress(in, acceleration), in, where);
        if (HasFatalFailure()) return;
      }
    }
  }
}

TEST(RoundTrip, RepeatExactlyOneWindowBack) {
  // Random bytes twice over: the only matches lie 65536 bytes back, one more than an offset
  // can say, so the block must leave them out.
  Bytes in = kwo::test::makeData(DataKind::Random, 65536, 3);
  in.insert(in.end(), in.begin(), in.end());
  expectDecodesEverywhere(compress(in, 1), in, "two copies of 65536 random bytes");
}

TEST(RoundTrip, CompressibleDataShrinks) {
  // A guard against a compressor that silently stops finding matches.
  struct Case {
    DataKind kind;
    double maxRatio;  // compressed / original
  };
  for (const Case& c : {Case{DataKind::Zeros, 0.01}, Case{DataKind::Runs, 0.1}, Case{DataKind::Period, 0.05},
                        Case{DataKind::Text, 0.6}, Case{DataKind::Repetitive, 0.7}}) {
    const Bytes in = kwo::test::makeData(c.kind, 500000, 1);
    const Bytes block = compress(in, 1);
    EXPECT_LT(static_cast<double>(block.size()), c.maxRatio * static_cast<double>(in.size()))
        << kwo::test::kindName(c.kind);
  }
}

TEST(RoundTrip, FillToCapacityEncodesAPrefix) {
  // For every target the block fits, is a valid block, and decodes to exactly the prefix it
  // claims; an ample target encodes everything.
  for (DataKind kind : kwo::test::allKinds()) {
    for (size_t size : {20, 300, 5000, 70000}) {
      const Bytes in = kwo::test::makeData(kind, size, size * 7);
      int previous = -1;
      const int bound = KWO_maxCompressedSize(static_cast<int>(size));
      std::vector<int> targets;
      for (int t = 1; t < bound; t += t < 64 ? 1 : t / 16) targets.push_back(t);
      for (int t : {bound - 1, bound, bound + 2}) targets.push_back(t);
      for (int target : targets) {
        std::vector<char> block(static_cast<size_t>(target));
        int consumed = static_cast<int>(size);
        const int written = KWO_encodeToFit(chars(in), block.data(), &consumed, target);
        const std::string where = std::string(kwo::test::kindName(kind)) + " size " + std::to_string(size) +
                                  " target " + std::to_string(target);
        ASSERT_GT(written, 0) << where;
        ASSERT_LE(written, target) << where;
        ASSERT_GE(consumed, 0) << where;
        ASSERT_LE(consumed, static_cast<int>(size)) << where;
        previous = consumed;
        std::vector<char> out(static_cast<size_t>(consumed));
        ASSERT_EQ(KWO_decodeSafe(block.data(), out.data(), written, consumed), consumed) << where;
        ASSERT_TRUE(std::equal(in.begin(), in.begin() + consumed, reinterpret_cast<const uint8_t*>(out.data())))
            << where;
      }
      EXPECT_EQ(previous, static_cast<int>(size)) << "an ample target encodes everything";
    }
  }
}

TEST(RoundTrip, DamagedRealBlocksAreDecodedOrRejected) {
  // Real blocks are long enough to keep the decoder in its fast phase for many sequences.
  // Truncated or mutated, each must decode within its capacity or be rejected; the vectors
  // are sized exactly, so the sanitizer build catches any access outside them.
  kwo::test::Rng rng(2024);
  const std::vector<char> dict(2000, 'q');
  for (DataKind kind : {DataKind::Text, DataKind::Repetitive, DataKind::Runs, DataKind::Period}) {
    for (size_t size : {3000, 70000}) {
      const Bytes in = kwo::test::makeData(kind, size, 5);
      const Bytes block = compress(in, 1);
      const int n = static_cast<int>(size);
      auto tryDecode = [&](const Bytes& damaged) {
        const int cs = static_cast<int>(damaged.size());
        for (int capacity : {n - 1, n, n + 40}) {
          std::vector<char> out(static_cast<size_t>(capacity));
          EXPECT_LE(KWO_decodeSafe(chars(damaged), out.data(), cs, capacity), capacity);
          EXPECT_LE(KWO_decompress_safe_usingDict(chars(damaged), out.data(), cs, capacity, dict.data(),
                                                  static_cast<int>(dict.size())),
                    capacity);
          EXPECT_LE(KWO_decodeSafePartial(chars(damaged), out.data(), cs, capacity / 2, capacity), capacity);
          std::vector<char> prefixed(dict.size() + static_cast<size_t>(capacity));
          EXPECT_LE(KWO_decompress_safe_usingDict(chars(damaged), prefixed.data() + dict.size(), cs, capacity,
                                                  prefixed.data(), static_cast<int>(dict.size())),
                    capacity);
        }
      };
      for (int i = 0; i < 40; i++) {
        const size_t cut = rng.below(block.size());
        tryDecode(Bytes(block.begin(), block.begin() + static_cast<std::ptrdiff_t>(cut)));
      }
      for (int i = 0; i < 150; i++) {
        Bytes damaged = block;
        const int changes = 1 + static_cast<int>(rng.below(3));
        for (int c = 0; c < changes; c++) damaged[rng.below(damaged.size())] = rng.byte();
        tryDecode(damaged);
      }
    }
  }
}

}  // namespace
