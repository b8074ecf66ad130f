// vrn32_loops.cc - the scalar and SSE4.1 stripe loops of VRN32 and the timed choice between them.
#include "codec/hash/vrn32_loops.h"

#include <atomic>

#if defined(__x86_64__) && (defined(__GNUC__) || defined(__clang__))
#define KWO_VRN_VECTOR 1
#include <immintrin.h>
#endif

namespace kwo::vrn {
namespace {

#if defined(__GNUC__) || defined(__clang__)
#define KWO_VRN_NOINLINE __attribute__((noinline))
#else
#define KWO_VRN_NOINLINE
#endif

KWO_VRN_NOINLINE const uint8_t* absorbScalar(Lanes<uint32_t>& lanes, const uint8_t* p, size_t length) {
  return absorbStripes(lanes, p, length);
}

#if KWO_VRN_VECTOR

__attribute__((target("sse4.1"), noinline)) const uint8_t* absorbVector(Lanes<uint32_t>& lanes, const uint8_t* p,
                                                                          size_t length) {
  using W = LaneWidth<uint32_t>;
  const __m128i prime1 = _mm_set1_epi32(static_cast<int>(W::kPrime1));
  const __m128i prime2 = _mm_set1_epi32(static_cast<int>(W::kPrime2));
  // Lane n holds the n-th word of every stripe, as a little-endian load puts it.
  __m128i v = _mm_set_epi32(static_cast<int>(lanes.v4), static_cast<int>(lanes.v3), static_cast<int>(lanes.v2),
                            static_cast<int>(lanes.v1));
  for (size_t stripes = length / W::kStripe; stripes != 0; stripes--) {
    const __m128i words = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p));
    v = _mm_add_epi32(v, _mm_mullo_epi32(words, prime2));
    v = _mm_or_si128(_mm_slli_epi32(v, W::kRotation), _mm_srli_epi32(v, 32 - W::kRotation));
    v = _mm_mullo_epi32(v, prime1);
    p += W::kStripe;
  }
  lanes.v1 = static_cast<uint32_t>(_mm_cvtsi128_si32(v));
  lanes.v2 = static_cast<uint32_t>(_mm_extract_epi32(v, 1));
  lanes.v3 = static_cast<uint32_t>(_mm_extract_epi32(v, 2));
  lanes.v4 = static_cast<uint32_t>(_mm_extract_epi32(v, 3));
  return p;
}

// The query is made ready first: this may run before the runtime's own constructor. (Asked
// only when the loop is chosen and in tests, so it is not kept.)
bool hasVector() {
  __builtin_cpu_init();
  return __builtin_cpu_supports("sse4.1") != 0;
}

#else

const uint8_t* absorbVector(Lanes<uint32_t>& lanes, const uint8_t* p, size_t length) {
  return absorbScalar(lanes, p, length);
}

bool hasVector() { return false; }

#endif

#if KWO_VRN_VECTOR
// Best of several alternating runs of each loop over the same few kilobytes: the fastest run
// of each is the one least disturbed by anything else on the machine. The time stamp counter
// ticks at a constant rate, which is all a comparison needs (and it keeps the C++ runtime out
// of a library that C programs link).
Vrn32Loop timeTheLoops() {
  if (!hasVector()) return Vrn32Loop::Scalar;
  alignas(64) static uint8_t sample[8192];
  Lanes<uint32_t> lanes = seededLanes<uint32_t>(0);
  uint64_t bestScalar = UINT64_MAX, bestVector = UINT64_MAX;
  for (int round = 0; round < 7; round++) {
    uint64_t start = __rdtsc();
    absorbScalar(lanes, sample, sizeof sample);
    const uint64_t scalar = __rdtsc() - start;
    start = __rdtsc();
    absorbVector(lanes, sample, sizeof sample);
    const uint64_t vector = __rdtsc() - start;
    if (scalar < bestScalar) bestScalar = scalar;
    if (vector < bestVector) bestVector = vector;
  }
  __asm__ volatile("" : : "r"(lanes.v1), "r"(lanes.v2), "r"(lanes.v3), "r"(lanes.v4));  // the timed work stays
  return bestVector < bestScalar ? Vrn32Loop::Vector : Vrn32Loop::Scalar;
}
#else
Vrn32Loop timeTheLoops() { return Vrn32Loop::Scalar; }
#endif

// 0 until the first long input has been hashed, then 1 + the chosen loop. Two threads that
// race here both time the loops and may store different choices; either gives the same lanes.
std::atomic<int> gChoice{0};

Vrn32Loop choose() {
  int choice = gChoice.load(std::memory_order_relaxed);
  if (KWO_UNLIKELY(choice == 0)) {
    choice = 1 + static_cast<int>(timeTheLoops());
    gChoice.store(choice, std::memory_order_relaxed);
  }
  return static_cast<Vrn32Loop>(choice - 1);
}

}  // namespace

bool vectorLanesAvailable() { return hasVector(); }

Vrn32Loop chosenVrn32Loop() { return choose(); }

const uint8_t* absorbStripes32With(Vrn32Loop loop, Lanes<uint32_t>& lanes, const uint8_t* p, size_t length) {
  if (loop == Vrn32Loop::Vector && hasVector()) return absorbVector(lanes, p, length);
  return absorbScalar(lanes, p, length);
}

const uint8_t* absorbStripes32Fast(Lanes<uint32_t>& lanes, const uint8_t* p, size_t length) {
  if (choose() == Vrn32Loop::Vector) return absorbVector(lanes, p, length);
  return absorbScalar(lanes, p, length);
}

}  // namespace kwo::vrn
