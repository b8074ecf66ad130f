// vrn32_vector.cc - the SSE4.1 stripe loop and the choice of loop at run time.
#include "codec/hash/vrn32_vector.h"

#if defined(__x86_64__) && (defined(__GNUC__) || defined(__clang__))
#define KWO_VRN_VECTOR 1
#include <immintrin.h>
#endif

namespace kwo::vrn {

#if KWO_VRN_VECTOR
namespace {

__attribute__((target("sse4.1"))) const uint8_t* absorbVector(Lanes<uint32_t>& lanes, const uint8_t* p,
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

// Asked once, when the library is loaded (the query is made ready first: this may run before
// the runtime's own constructor). A hash taken before that, from another constructor, sees
// false and runs the scalar loop, which gives the same lanes.
const bool kHasVector = (__builtin_cpu_init(), __builtin_cpu_supports("sse4.1") != 0);

}  // namespace

bool vectorLanesAvailable() { return kHasVector; }

const uint8_t* absorbStripes32Fast(Lanes<uint32_t>& lanes, const uint8_t* p, size_t length) {
  if (kHasVector) return absorbVector(lanes, p, length);
  return absorbStripes(lanes, p, length);
}

#else

bool vectorLanesAvailable() { return false; }

const uint8_t* absorbStripes32Fast(Lanes<uint32_t>& lanes, const uint8_t* p, size_t length) {
  return absorbStripes(lanes, p, length);
}

#endif

}  // namespace kwo::vrn
