// vrn_lanes.h - the stripe machinery that VRN32 and VRN64 share.
//
// Both hashes have the same skeleton. Four accumulators ("lanes") are seeded from the seed,
// then the input is cut into stripes of four words (16 bytes of 32-bit words for VRN32, 32
// bytes of 64-bit words for VRN64) and each lane absorbs its word of every stripe with the
// same multiply-rotate-multiply step. What differs between the widths is only the word type,
// two primes and the rotation, so everything here is a template over the word type, with the
// per-width constants in LaneWidth<Word>; vrn32.cc and vrn64.cc add what really differs: how
// the lanes are folded into one value, the tail of fewer than a stripe, and the avalanche.
//
// Speed comes from the lanes being independent: each stripe's four updates have no data
// dependence on one another, so a modern core runs them side by side and the loop is limited
// by the latency of one lane's chain (add, rotate, multiply) per stripe. That only works if
// the lanes live in registers for the whole loop, which is why absorbStripes copies them into
// locals, runs, and stores them back once; the compiler could not do that itself through a
// pointer to a state that the input might alias. The one-shot hashes call absorbStripes
// directly on the caller's bytes: no copy of the input is ever made. Streaming only copies
// the bytes of an incomplete stripe into the state's buffer, at most one stripe per update.
#pragma once

#include <bit>
#include <cstddef>
#include <cstdint>
#include <cstring>

#include "codec/bytes.h"
#include "kwo/vrn.h"

namespace kwo::vrn {

template <typename Word>
struct LaneWidth;

template <>
struct LaneWidth<uint32_t> {
  static constexpr size_t kStripe = 16;
  static constexpr uint32_t kPrime1 = VRN_PRIME32_1;
  static constexpr uint32_t kPrime2 = VRN_PRIME32_2;
  static constexpr int kRotation = 13;
  static KWO_FORCE_INLINE uint32_t load(const uint8_t* p) { return bytes::load32(p); }
};

template <>
struct LaneWidth<uint64_t> {
  static constexpr size_t kStripe = 32;
  static constexpr uint64_t kPrime1 = VRN_PRIME64_1;
  static constexpr uint64_t kPrime2 = VRN_PRIME64_2;
  static constexpr int kRotation = 31;
  static KWO_FORCE_INLINE uint64_t load(const uint8_t* p) { return bytes::load64(p); }
};

template <typename Word>
struct Lanes {
  Word v1, v2, v3, v4;
};

// One lane absorbing one word. VRN64 also uses it on a zero accumulator to scramble a lane or
// a tail word before merging it into the result.
template <typename Word>
KWO_FORCE_INLINE Word laneStep(Word acc, Word word) {
  using W = LaneWidth<Word>;
  return std::rotl(static_cast<Word>(acc + word * W::kPrime2), W::kRotation) * W::kPrime1;
}

// The lanes start apart from one another so that equal words in different lanes do not
// produce equal lanes; lane3 holds the plain seed, which the digest of a short input uses.
template <typename Word>
KWO_FORCE_INLINE Lanes<Word> seededLanes(Word seed) {
  using W = LaneWidth<Word>;
  return {static_cast<Word>(seed + W::kPrime1 + W::kPrime2), static_cast<Word>(seed + W::kPrime2), seed,
          static_cast<Word>(seed - W::kPrime1)};
}

template <typename Word>
KWO_FORCE_INLINE Word foldLanes(const Lanes<Word>& lanes) {
  return static_cast<Word>(std::rotl(lanes.v1, 1) + std::rotl(lanes.v2, 7) + std::rotl(lanes.v3, 12) +
                           std::rotl(lanes.v4, 18));
}

// Keeps the four lanes in general registers. Without it a vectorising compiler packs VRN32's
// 32-bit lanes into one vector register: where the processor has no vector multiply of 32-bit
// lanes (x86-64 before SSE4.1) it emulates one with shuffles and runs at a third of the scalar
// speed, and where it has one the scalar loop may still be the faster (vrn32_loops.h). VRN64's
// lanes are left alone: the x86-64 baseline has no vector multiply of 64-bit lanes to tempt
// the compiler, and there the barrier only costs about 2 %.
template <typename Word>
KWO_FORCE_INLINE void keepInRegisters([[maybe_unused]] Word& v1, [[maybe_unused]] Word& v2,
                                      [[maybe_unused]] Word& v3, [[maybe_unused]] Word& v4) {
#if defined(__GNUC__) || defined(__clang__)
  __asm__("" : "+r"(v1), "+r"(v2), "+r"(v3), "+r"(v4));
#endif
}

// Absorbs every whole stripe of [p, p + length) and returns the first byte not absorbed.
template <typename Word>
KWO_FORCE_INLINE const uint8_t* absorbStripes(Lanes<Word>& lanes, const uint8_t* p, size_t length) {
  using W = LaneWidth<Word>;
  constexpr size_t kWord = sizeof(Word);
  Word v1 = lanes.v1, v2 = lanes.v2, v3 = lanes.v3, v4 = lanes.v4;
  for (size_t stripes = length / W::kStripe; stripes != 0; stripes--) {
    v1 = laneStep(v1, W::load(p));
    v2 = laneStep(v2, W::load(p + kWord));
    v3 = laneStep(v3, W::load(p + 2 * kWord));
    v4 = laneStep(v4, W::load(p + 3 * kWord));
    if constexpr (sizeof(Word) == 4) keepInRegisters(v1, v2, v3, v4);
    p += W::kStripe;
  }
  lanes = {v1, v2, v3, v4};
  return p;
}

// The streaming update shared by both state records (their fields have the same names): top
// up a partly filled stripe first, then run the stripes straight from the caller's bytes, and
// keep the remainder for next time. Length bookkeeping differs per width and is the caller's.
// `Absorb` runs the stripes of the caller's bytes (a width may have a faster loop than the
// plain one for long inputs).
template <typename Word, typename State, auto Absorb = &absorbStripes<Word>>
KWO_FORCE_INLINE void absorbStream(State& state, const uint8_t* p, size_t length) {
  constexpr size_t kStripe = LaneWidth<Word>::kStripe;
  const size_t buffered = state.bufferedSize;
  if (buffered + length < kStripe) {
    std::memcpy(state.buffer + buffered, p, length);
    state.bufferedSize = static_cast<uint32_t>(buffered + length);
    return;
  }
  Lanes<Word> lanes{state.lane1, state.lane2, state.lane3, state.lane4};
  if (buffered != 0) {
    const size_t fill = kStripe - buffered;
    std::memcpy(state.buffer + buffered, p, fill);
    absorbStripes(lanes, state.buffer, kStripe);
    p += fill;
    length -= fill;
  }
  const uint8_t* const rest = Absorb(lanes, p, length);
  const size_t left = length % kStripe;
  std::memcpy(state.buffer, rest, left);
  state.bufferedSize = static_cast<uint32_t>(left);
  state.lane1 = lanes.v1;
  state.lane2 = lanes.v2;
  state.lane3 = lanes.v3;
  state.lane4 = lanes.v4;
}

template <typename Word, typename State>
KWO_FORCE_INLINE void seedState(State& state, Word seed) {
  const Lanes<Word> lanes = seededLanes(seed);
  state.totalLength = 0;
  state.lane1 = lanes.v1;
  state.lane2 = lanes.v2;
  state.lane3 = lanes.v3;
  state.lane4 = lanes.v4;
  std::memset(state.buffer, 0, sizeof state.buffer);
  state.bufferedSize = 0;
}

}  // namespace kwo::vrn
