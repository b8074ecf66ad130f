// vrn_test.cc - VRN32 and VRN64: known values, streaming against one-shot, state handling.
//
// The known values pin the output bytes; everything else checks the one promise the streaming
// form makes (its digest is the one-shot hash of everything fed so far, however the input was
// cut) and the record operations around it. Width-independent behaviour runs as typed tests
// over both hashes through a small adaptor per width.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <functional>
#include <vector>

#include "codec/hash/vrn32_loops.h"
#include "kwo/vrn.h"
#include "support/test_data.h"

namespace {

using kwo::test::Bytes;
using kwo::test::DataKind;
using kwo::test::Rng;

struct Vrn32 {
  using State = VRN32_State;
  using Hash = uint32_t;
  static constexpr size_t kStripe = 16;
  static Hash hash(const void* p, size_t n, Hash seed) { return VRN32_hash(p, n, seed); }
  static VRN_Result reset(State* s, Hash seed) { return VRN32_reset(s, seed); }
  static VRN_Result update(State* s, const void* p, size_t n) { return VRN32_update(s, p, n); }
  static Hash digest(const State* s) { return VRN32_digest(s); }
  static State* create() { return VRN32_createState(); }
  static VRN_Result destroy(State* s) { return VRN32_freeState(s); }
  static void copy(State* d, const State* s) { VRN32_copyState(d, s); }
};

struct Vrn64 {
  using State = VRN64_State;
  using Hash = uint64_t;
  static constexpr size_t kStripe = 32;
  static Hash hash(const void* p, size_t n, Hash seed) { return VRN64_hash(p, n, seed); }
  static VRN_Result reset(State* s, Hash seed) { return VRN64_reset(s, seed); }
  static VRN_Result update(State* s, const void* p, size_t n) { return VRN64_update(s, p, n); }
  static Hash digest(const State* s) { return VRN64_digest(s); }
  static State* create() { return VRN64_createState(); }
  static VRN_Result destroy(State* s) { return VRN64_freeState(s); }
  static void copy(State* d, const State* s) { VRN64_copyState(d, s); }
};

Bytes counting(size_t n) {
  Bytes b(n);
  for (size_t i = 0; i < n; i++) b[i] = static_cast<uint8_t>(i);
  return b;
}

Bytes text(const char* s) { return Bytes(s, s + std::strlen(s)); }

// ---- Known values ------------------------------------------------------------------------

struct KnownValue {
  const char* name;
  Bytes input;
  uint64_t seed;
  bool has32, has64;
  uint32_t vrn32;
  uint64_t vrn64;
};

std::vector<KnownValue> knownValues() {
  return {
      {"empty", {}, 0, true, true, 0x02CC5D05u, 0xEF46DB3751D8E999ull},
      {"empty seed 1", {}, 1, true, true, 0x0B2CB792u, 0xD5AFBA1336A3BE4Bull},
      {"abc", text("abc"), 0, true, true, 0x32D153FFu, 0x44BC2CF5AD770999ull},
      {"15 counting, no 32-bit stripe", counting(15), 0, true, false, 0x57C01ECEu, 0},
      {"16 counting, one 32-bit stripe", counting(16), 0, true, false, 0xB72837F4u, 0},
      {"31 counting, no 64-bit stripe", counting(31), 0, false, true, 0, 0xC346D2B59B4D8EE1ull},
      {"32 counting, one 64-bit stripe", counting(32), 0, false, true, 0, 0xCBF59C5116FF32B4ull},
      // Tails made only of whole 32-bit words (VRN32: 4, 8 or 12 bytes), and VRN64 tails that
      // end in exactly one 32-bit word after 0 to 3 whole 64-bit words, with and without a stripe.
      {"4 counting, one 32-bit tail word", counting(4), 0, true, true, 0x80691E66u, 0xFFCED8604453CC1Eull},
      {"8 counting", counting(8), 0, true, true, 0xA3AD90B9u, 0x884A173614B81B8Dull},
      {"12 counting", counting(12), 0, true, true, 0x606734ABu, 0x424AF23F1F08DCA5ull},
      {"20 counting", counting(20), 0, true, true, 0x828B819Cu, 0xA3E3FBE96798D8ACull},
      {"28 counting", counting(28), 0, true, true, 0x79586156u, 0x1424BB04E9F164FFull},
      {"36 counting, a stripe and one 32-bit tail word", counting(36), 0, false, true, 0, 0xDDE0EF85E3AEF05Cull},
      {"60 counting, a stripe and a 28-byte tail", counting(60), 0, false, true, 0, 0x41B11A75C6F245C5ull},
  };
}

// Each value is checked one-shot at every alignment and streamed one byte at a time, so the
// known values also pin the unaligned loads and the byte-wise buffer path.
TEST(VrnKnownValues, OneShotAtAnyAlignmentAndStreamed) {
  for (const KnownValue& kv : knownValues()) {
    SCOPED_TRACE(kv.name);
    for (size_t offset = 0; offset < 8; offset++) {
      Bytes shifted(offset + kv.input.size() + 1);
      std::copy(kv.input.begin(), kv.input.end(), shifted.begin() + static_cast<std::ptrdiff_t>(offset));
      const uint8_t* p = shifted.data() + offset;
      if (kv.has32) {
        EXPECT_EQ(VRN32_hash(p, kv.input.size(), static_cast<uint32_t>(kv.seed)), kv.vrn32);
      }
      if (kv.has64) {
        EXPECT_EQ(VRN64_hash(p, kv.input.size(), kv.seed), kv.vrn64);
      }
    }
    VRN32_State s32;
    VRN64_State s64;
    VRN32_reset(&s32, static_cast<uint32_t>(kv.seed));
    VRN64_reset(&s64, kv.seed);
    for (uint8_t byte : kv.input) {
      VRN32_update(&s32, &byte, 1);
      VRN64_update(&s64, &byte, 1);
    }
    if (kv.has32) {
      EXPECT_EQ(VRN32_digest(&s32), kv.vrn32);
    }
    if (kv.has64) {
      EXPECT_EQ(VRN64_digest(&s64), kv.vrn64);
    }
  }
}

TEST(VrnKnownValues, VersionNumber) {
  EXPECT_EQ(VRN_versionNumber(), 605u);
  EXPECT_EQ(VRN_versionNumber(), static_cast<unsigned>(VRN_VERSION_NUMBER));
}

// ---- Behaviour shared by both widths -----------------------------------------------------

template <typename V>
class VrnStreaming : public ::testing::Test {};
using Widths = ::testing::Types<Vrn32, Vrn64>;
TYPED_TEST_SUITE(VrnStreaming, Widths);

// Piece sizes that reach the update's corner cases: empty pieces, pieces that finish exactly
// on a stripe boundary (with or without a partly filled buffer before them), pieces of
// several stripes, and odd small ones.
template <typename V>
size_t nextPiece(Rng& rng, size_t fed, size_t left) {
  size_t size = 0;
  switch (rng.below(5)) {
    case 0: size = 0; break;
    case 1: size = V::kStripe - fed % V::kStripe; break;
    case 2: size = V::kStripe * (1 + rng.below(4)) - fed % V::kStripe; break;
    case 3: size = 1 + rng.below(V::kStripe); break;
    default: size = rng.below(8 * V::kStripe); break;
  }
  return std::min(size, left);
}

// The digest after every piece must equal the one-shot hash of the prefix fed so far; that
// also shows that taking a digest in mid-stream does not disturb what follows.
TYPED_TEST(VrnStreaming, EveryPrefixDigestEqualsOneShot) {
  using V = TypeParam;
  Rng rng(42);
  const size_t sizes[] = {0, 1, 3, V::kStripe - 1, V::kStripe, V::kStripe + 1, 2 * V::kStripe, 100, 257, 1000, 4099};
  for (size_t size : sizes) {
    for (DataKind kind : {DataKind::Random, DataKind::Text}) {
      for (int round = 0; round < 8; round++) {
        // One spare byte at the end, so that even the empty input has an address to pass.
        const Bytes data = kwo::test::makeData(kind, size + 1, rng.next());
        const auto seed = round == 0 ? typename V::Hash{0} : static_cast<typename V::Hash>(rng.next());
        SCOPED_TRACE(testing::Message() << "size " << size << " " << kwo::test::kindName(kind) << " round " << round);
        typename V::State state;
        ASSERT_EQ(V::reset(&state, seed), VRN_OK);
        size_t fed = 0;
        while (true) {
          const size_t piece = nextPiece<V>(rng, fed, size - fed);
          ASSERT_EQ(V::update(&state, data.data() + fed, piece), VRN_OK);
          fed += piece;
          ASSERT_EQ(V::digest(&state), V::hash(data.data(), fed, seed)) << "after " << fed << " bytes";
          if (fed == size && rng.below(3) == 0) break;
        }
      }
    }
  }
}

TYPED_TEST(VrnStreaming, ResetStartsOverWithTheNewSeed) {
  using V = TypeParam;
  const Bytes data = kwo::test::makeData(DataKind::Random, 3 * V::kStripe + 5, 7);
  typename V::State state;
  V::reset(&state, 1);
  V::update(&state, data.data(), data.size());
  V::reset(&state, 99);
  V::update(&state, data.data(), 10);
  EXPECT_EQ(V::digest(&state), V::hash(data.data(), 10, 99));
}

TYPED_TEST(VrnStreaming, AbsentInputIsAnErrorAndChangesNothing) {
  using V = TypeParam;
  const Bytes data = kwo::test::makeData(DataKind::Random, 2 * V::kStripe + 3, 9);
  typename V::State state;
  V::reset(&state, 5);
  V::update(&state, data.data(), V::kStripe + 1);
  typename V::State before;
  std::memcpy(&before, &state, sizeof state);
  const auto digestBefore = V::digest(&state);

  EXPECT_EQ(V::update(&state, nullptr, 0), VRN_ERROR);
  EXPECT_EQ(V::update(&state, nullptr, 7), VRN_ERROR);
  EXPECT_EQ(V::digest(&state), digestBefore);
  EXPECT_EQ(std::memcmp(&state, &before, sizeof state), 0);

  V::update(&state, data.data() + V::kStripe + 1, data.size() - V::kStripe - 1);
  EXPECT_EQ(V::digest(&state), V::hash(data.data(), data.size(), 5));
}

// A copy taken mid-stream is independent of its source: both go on to their own results.
TYPED_TEST(VrnStreaming, CopiedStateContinuesIndependently) {
  using V = TypeParam;
  const Bytes head = kwo::test::makeData(DataKind::Random, V::kStripe + 7, 1);
  const Bytes tailA = kwo::test::makeData(DataKind::Random, 2 * V::kStripe + 1, 2);
  const Bytes tailB = kwo::test::makeData(DataKind::Text, 5, 3);
  Bytes wholeA = head, wholeB = head;
  wholeA.insert(wholeA.end(), tailA.begin(), tailA.end());
  wholeB.insert(wholeB.end(), tailB.begin(), tailB.end());

  typename V::State* source = V::create();
  typename V::State* copy = V::create();
  ASSERT_NE(source, nullptr);
  ASSERT_NE(copy, nullptr);
  V::reset(source, 3);
  V::update(source, head.data(), head.size());
  V::copy(copy, source);
  V::update(source, tailA.data(), tailA.size());
  V::update(copy, tailB.data(), tailB.size());
  EXPECT_EQ(V::digest(source), V::hash(wholeA.data(), wholeA.size(), 3));
  EXPECT_EQ(V::digest(copy), V::hash(wholeB.data(), wholeB.size(), 3));
  EXPECT_EQ(V::destroy(source), VRN_OK);
  EXPECT_EQ(V::destroy(copy), VRN_OK);
  EXPECT_EQ(V::destroy(nullptr), VRN_OK);
}

// ---- VRN32's large flag ------------------------------------------------------------------

// The flag must be raised by one long update and also by many short ones that add up to a
// stripe, and stay raised; the digest depends on it, so a missed case shows as a wrong value.
TEST(Vrn32LargeFlag, RaisedByLongUpdateOrByTotalAndKept) {
  const Bytes data = kwo::test::makeData(DataKind::Random, 40, 11);
  VRN32_State state;

  VRN32_reset(&state, 0);
  VRN32_update(&state, data.data(), 15);
  EXPECT_EQ(state.largeFlag, 0u);
  VRN32_update(&state, data.data() + 15, 1);
  EXPECT_NE(state.largeFlag, 0u);
  EXPECT_EQ(VRN32_digest(&state), VRN32_hash(data.data(), 16, 0));

  VRN32_reset(&state, 0);
  EXPECT_EQ(state.largeFlag, 0u);
  VRN32_update(&state, data.data(), 20);
  EXPECT_NE(state.largeFlag, 0u);
  for (size_t i = 20; i < data.size(); i++) VRN32_update(&state, data.data() + i, 1);
  EXPECT_NE(state.largeFlag, 0u);
  EXPECT_EQ(VRN32_digest(&state), VRN32_hash(data.data(), data.size(), 0));
}

// ---- VRN32's stripe loops ----------------------------------------------------------------

// Both loops, and the one chosen for this processor, must leave the lanes exactly as one stripe
// at a time of the lane step does, for every number of stripes around the out-of-line
// threshold and a partial stripe after them, at every alignment, from lanes that are not the
// seeded ones. The input ends exactly where its buffer ends, so that a loop reading one byte
// too far is caught under the address sanitizer. Where the processor has no vector loop the
// vector case runs the scalar one.
TEST(Vrn32StripeLoops, SameLanesAsOneStripeAtATime) {
  const Bytes data = kwo::test::makeData(DataKind::Random, 1200, 29);
  const kwo::vrn::Lanes<uint32_t> start{0x9E3779B1u, 0x85EBCA77u, 0xC2B2AE3Du, 0x27D4EB2Fu};
  for (size_t length : {size_t(0), size_t(15), size_t(16), size_t(255), size_t(256), size_t(257), size_t(271),
                        size_t(1024), size_t(1100)}) {
    for (size_t offset = 0; offset < 16; offset++) {
      SCOPED_TRACE(testing::Message() << "length " << length << ", offset " << offset);
      // A buffer of its own, the input at this offset from its start and ending at its end.
      std::vector<uint8_t> placed(offset + length);
      std::copy_n(data.begin(), length, placed.begin() + static_cast<std::ptrdiff_t>(offset));
      const uint8_t* p = placed.data() + offset;

      kwo::vrn::Lanes<uint32_t> expected = start;
      for (size_t at = 0; at + 16 <= length; at += 16) {
        expected.v1 = kwo::vrn::laneStep(expected.v1, kwo::bytes::load32(p + at));
        expected.v2 = kwo::vrn::laneStep(expected.v2, kwo::bytes::load32(p + at + 4));
        expected.v3 = kwo::vrn::laneStep(expected.v3, kwo::bytes::load32(p + at + 8));
        expected.v4 = kwo::vrn::laneStep(expected.v4, kwo::bytes::load32(p + at + 12));
      }
      const uint8_t* const expectedEnd = p + length / 16 * 16;

      struct Case {
        const char* name;
        std::function<const uint8_t*(kwo::vrn::Lanes<uint32_t>&)> run;
      };
      const Case cases[] = {
          {"scalar", [&](auto& l) { return kwo::vrn::absorbStripes32With(kwo::vrn::Vrn32Loop::Scalar, l, p, length); }},
          {"vector", [&](auto& l) { return kwo::vrn::absorbStripes32With(kwo::vrn::Vrn32Loop::Vector, l, p, length); }},
          {"chosen", [&](auto& l) { return kwo::vrn::absorbStripes32Fast(l, p, length); }},
          {"inline", [&](auto& l) { return kwo::vrn::absorbStripes32(l, p, length); }},
      };
      for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        kwo::vrn::Lanes<uint32_t> lanes = start;
        EXPECT_EQ(c.run(lanes), expectedEnd);
        EXPECT_EQ(lanes.v1, expected.v1);
        EXPECT_EQ(lanes.v2, expected.v2);
        EXPECT_EQ(lanes.v3, expected.v3);
        EXPECT_EQ(lanes.v4, expected.v4);
      }
    }
  }
  RecordProperty("vectorLoop", kwo::vrn::vectorLanesAvailable() ? "yes" : "no");
  RecordProperty("chosenLoop", kwo::vrn::chosenVrn32Loop() == kwo::vrn::Vrn32Loop::Vector ? "vector" : "scalar");
}

// ---- Canonical form ----------------------------------------------------------------------

TEST(VrnCanonical, MostSignificantByteFirstAndRoundTrip) {
  VRN32_Canonical c32;
  VRN32_toCanonical(&c32, 0x01020304u);
  EXPECT_EQ(std::memcmp(c32.digest, "\x01\x02\x03\x04", 4), 0);
  VRN64_Canonical c64;
  VRN64_toCanonical(&c64, 0x0102030405060708ull);
  EXPECT_EQ(std::memcmp(c64.digest, "\x01\x02\x03\x04\x05\x06\x07\x08", 8), 0);

  Rng rng(5);
  for (int i = 0; i < 64; i++) {
    const uint64_t value = rng.next();
    VRN32_toCanonical(&c32, static_cast<uint32_t>(value));
    EXPECT_EQ(VRN32_fromCanonical(&c32), static_cast<uint32_t>(value));
    VRN64_toCanonical(&c64, value);
    EXPECT_EQ(VRN64_fromCanonical(&c64), value);
  }
}

}  // namespace
