// The three output modes at every level over generated inputs: unlimited blocks decode back,
// a limited capacity of exactly the block size gives the same bytes and one byte less gives 0
// (and marks the stream for a full reset), and a fill target is never exceeded and decodes to
// exactly the consumed prefix. Buffers are sized exactly so that the address sanitizer sees
// any write past the capacity.
#include <gtest/gtest.h>

#include <vector>

#include "hc_test_util.h"

namespace {

using namespace kwo::hctest;
using kwo::test::DataKind;

struct Input {
  std::string name;
  Bytes bytes;
};

std::vector<Input> generatedInputs(bool large) {
  std::vector<Input> inputs;
  std::vector<size_t> sizes = {13, 14, 20, 64, 300, 1000, 5000};
  if (large) sizes.push_back(70000);
  uint64_t seed = 1;
  for (DataKind kind : kwo::test::allKinds()) {
    for (size_t n : sizes) {
      inputs.push_back({std::string(kwo::test::kindName(kind)) + "/" + std::to_string(n),
                        kwo::test::makeData(kind, n, seed++)});
    }
  }
  inputs.push_back({"text T", testText()});
  inputs.push_back({"run R", testRun()});
  return inputs;
}

// Levels 10 to 12 are slow on long inputs; the mode logic is the same at every length.
bool wantLarge(int level) { return level < 10; }

TEST(HcModes, UnlimitedBlocksDecodeAtEveryLevel) {
  for (int level = 1; level <= KWOHC_LEVEL_MAX; level++) {
    for (const auto& in : generatedInputs(wantLarge(level))) {
      const Bytes block = compressHc(in.bytes, level);
      ASSERT_FALSE(block.empty()) << in.name << " level " << level;
      EXPECT_LE(isize(block), KWO_maxCompressedSize(isize(in.bytes)));
      EXPECT_EQ(decode(block, isize(in.bytes)), in.bytes) << in.name << " level " << level;
    }
  }
}

TEST(HcModes, LimitedGivesTheSameBytesOrNothing) {
  StreamPtr s = newStream();
  for (int level = 1; level <= KWOHC_LEVEL_MAX; level++) {
    for (const auto& in : generatedInputs(wantLarge(level))) {
      const Bytes full = compressHc(in.bytes, level);
      const int size = isize(full);
      Bytes exact(static_cast<size_t>(size));
      EXPECT_EQ(KWOHC_encodeWithStateQuickReset(s.get(), chars(in.bytes), chars(exact), isize(in.bytes), size, level),
                size)
          << in.name << " level " << level;
      EXPECT_EQ(exact, full) << in.name << " level " << level;
      EXPECT_EQ(s->needsFullReset, 0);

      Bytes shorter(static_cast<size_t>(size - 1));
      EXPECT_EQ(KWOHC_encodeWithStateQuickReset(s.get(), chars(in.bytes), chars(shorter), isize(in.bytes), size - 1,
                                                level),
                0)
          << in.name << " level " << level;
      EXPECT_EQ(s->needsFullReset, 1);
    }
  }
}

TEST(HcModes, FillNeverExceedsTheTargetAndDecodesToThePrefix) {
  alignas(8) static KWOHC_Stream state;
  for (int level = 1; level <= KWOHC_LEVEL_MAX; level++) {
    for (const auto& in : generatedInputs(wantLarge(level))) {
      const int n = isize(in.bytes);
      const int full = isize(compressHc(in.bytes, level));
      std::vector<int> targets = {1, 2, 5, 6, 7, 12, 17, 18, 19, 20, 33, full / 3, full / 2, full - 1, full, full + 7};
      for (int target : targets) {
        if (target < 1) continue;
        Bytes out(static_cast<size_t>(target));
        int consumed = n;
        const int r = KWOHC_encodeToFit(&state, chars(in.bytes), chars(out), &consumed, target, level);
        ASSERT_GT(r, 0) << in.name << " level " << level << " target " << target;
        EXPECT_LE(r, target);
        ASSERT_GE(consumed, 0);
        ASSERT_LE(consumed, n);
        out.resize(static_cast<size_t>(r));
        EXPECT_EQ(decode(out, consumed), Bytes(in.bytes.begin(), in.bytes.begin() + consumed))
            << in.name << " level " << level << " target " << target;
      }
      // With room for the worst case the fill mode codes everything, exactly as unlimited.
      const int bound = KWO_maxCompressedSize(n);
      Bytes out(static_cast<size_t>(bound));
      int consumed = n;
      const int r = KWOHC_encodeToFit(&state, chars(in.bytes), chars(out), &consumed, bound, level);
      EXPECT_EQ(consumed, n) << in.name << " level " << level;
      out.resize(static_cast<size_t>(std::max(r, 0)));
      EXPECT_EQ(out, compressHc(in.bytes, level)) << in.name << " level " << level;
    }
  }
}

TEST(HcModes, EmptyInputAndSizeLimits) {
  StreamPtr s = newStream();
  Bytes out(16);
  EXPECT_EQ(KWOHC_encodeWithStateQuickReset(s.get(), chars(out), chars(out), 0, 0, 9), 0);
  EXPECT_EQ(s->needsFullReset, 1);
  KWOHC_resetStream(s.get(), 9);
  EXPECT_EQ(KWOHC_encodeWithStateQuickReset(s.get(), chars(out), chars(out), 0, 1, 9), 1);
  EXPECT_EQ(out[0], 0);
  int consumed = 0;
  EXPECT_EQ(KWOHC_encodeToFit(s.get(), chars(out), chars(out), &consumed, 0, 9), 0);
  EXPECT_EQ(s->needsFullReset, 0);

  // Out-of-range sizes give 0 before anything is counted, and leave no full reset pending.
  const Bytes in(64, 'a');
  for (int bad : {KWO_MAX_INPUT_SIZE + 1, -1}) {
    KWOHC_resetStream(s.get(), 9);
    EXPECT_EQ(KWOHC_encodeWithStateQuickReset(s.get(), chars(in), chars(out), bad, 16, 9), 0);
    EXPECT_EQ(s->needsFullReset, 0) << bad;
  }
}

TEST(HcModes, QuickResetStreamGivesTheOneShotBytes) {
  StreamPtr s = newStream();
  Bytes dst(static_cast<size_t>(KWO_maxCompressedSize(70000)));
  for (int level : {1, 3, 6, 9, 10, 12}) {
    for (const auto& in : generatedInputs(wantLarge(level))) {
      const int r = KWOHC_encodeWithStateQuickReset(s.get(), chars(in.bytes), chars(dst), isize(in.bytes),
                                                    isize(dst), level);
      EXPECT_EQ(Bytes(dst.begin(), dst.begin() + std::max(r, 0)), compressHc(in.bytes, level))
          << in.name << " level " << level;
    }
  }
  alignas(8) static KWOHC_Stream state;
  const Bytes t = testText();
  EXPECT_EQ(KWOHC_encodeWithState(&state, chars(t), chars(dst), isize(t), isize(dst), 9), 103);
  EXPECT_EQ(KWOHC_encodeWithState(reinterpret_cast<char*>(&state) + 4, chars(t), chars(dst), isize(t), isize(dst), 9),
            0);
}

}  // namespace
