// bytes.h - unaligned little-endian memory access and the small copy primitives the codecs
// share.
//
// Every multi-byte value in kwo's formats is little-endian and may sit at any alignment. The
// portable way to read one is memcpy into a local, which compilers turn into a single load on
// every target that allows unaligned access; on a big-endian target the value is then swapped.
// The "wild" copies move fixed-size chunks and may write past the end of the requested range:
// callers guarantee the slack (the codecs' bounds tests exist to provide it), and in exchange
// the copies compile to a few vector moves with no length-dependent branching.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#if defined(__GNUC__) || defined(__clang__)
#define KWO_LIKELY(x) __builtin_expect(!!(x), 1)
#define KWO_UNLIKELY(x) __builtin_expect(!!(x), 0)
#define KWO_FORCE_INLINE inline __attribute__((always_inline))
#else
#define KWO_LIKELY(x) (x)
#define KWO_UNLIKELY(x) (x)
#define KWO_FORCE_INLINE inline
#endif

namespace kwo::bytes {

constexpr bool kLittleEndian =
#if defined(__BYTE_ORDER__) && defined(__ORDER_BIG_ENDIAN__) && __BYTE_ORDER__ == __ORDER_BIG_ENDIAN__
    false;
#else
    true;
#endif

template <typename T>
KWO_FORCE_INLINE T loadNative(const void* p) {
  T v;
  std::memcpy(&v, p, sizeof v);
  return v;
}

template <typename T>
KWO_FORCE_INLINE void storeNative(void* p, T v) {
  std::memcpy(p, &v, sizeof v);
}

KWO_FORCE_INLINE uint16_t swap(uint16_t v) { return static_cast<uint16_t>((v >> 8) | (v << 8)); }
KWO_FORCE_INLINE uint32_t swap(uint32_t v) { return __builtin_bswap32(v); }
KWO_FORCE_INLINE uint64_t swap(uint64_t v) { return __builtin_bswap64(v); }

template <typename T>
KWO_FORCE_INLINE T loadLE(const void* p) {
  T v = loadNative<T>(p);
  if constexpr (!kLittleEndian) v = swap(v);
  return v;
}

template <typename T>
KWO_FORCE_INLINE void storeLE(void* p, T v) {
  if constexpr (!kLittleEndian) v = swap(v);
  storeNative<T>(p, v);
}

KWO_FORCE_INLINE uint16_t load16(const void* p) { return loadLE<uint16_t>(p); }
KWO_FORCE_INLINE uint32_t load32(const void* p) { return loadLE<uint32_t>(p); }
KWO_FORCE_INLINE uint64_t load64(const void* p) { return loadLE<uint64_t>(p); }
KWO_FORCE_INLINE void store16(void* p, uint16_t v) { storeLE<uint16_t>(p, v); }
KWO_FORCE_INLINE void store32(void* p, uint32_t v) { storeLE<uint32_t>(p, v); }
KWO_FORCE_INLINE void store64(void* p, uint64_t v) { storeLE<uint64_t>(p, v); }

// Copies exactly N bytes (N a compile-time constant, so this is one or two moves).
template <size_t N>
KWO_FORCE_INLINE void copyFixed(void* dst, const void* src) {
  std::memcpy(dst, src, N);
}

// Copies [src, src + (dstEnd - dst)) in 8-byte strides; may write up to 7 bytes past dstEnd.
// The ranges must not overlap closer than 8 bytes.
KWO_FORCE_INLINE void wildCopy8(uint8_t* dst, const uint8_t* src, const uint8_t* dstEnd) {
  do {
    copyFixed<8>(dst, src);
    dst += 8;
    src += 8;
  } while (dst < dstEnd);
}

// Number of equal leading bytes of two words that differ (diff != 0), in memory order.
KWO_FORCE_INLINE unsigned equalLeadingBytes(uint64_t diff) {
  if constexpr (kLittleEndian) return static_cast<unsigned>(__builtin_ctzll(diff)) >> 3;
  else return static_cast<unsigned>(__builtin_clzll(diff)) >> 3;
}

// Number of equal trailing bytes of two words that differ (diff != 0), in memory order: the
// bytes just below the end of the compared 8.
KWO_FORCE_INLINE unsigned equalTrailingBytes(uint64_t diff) {
  if constexpr (kLittleEndian) return static_cast<unsigned>(__builtin_clzll(diff)) >> 3;
  else return static_cast<unsigned>(__builtin_ctzll(diff)) >> 3;
}

// Equal bytes at the top of the first `bytes` (0 to 7) bytes of two words that were loaded
// from the same places: diff is their xor. The bytes above `bytes` are shifted out (in two
// steps, so that 0 bytes is not a shift by 64).
KWO_FORCE_INLINE size_t equalTopOfFirstBytes(uint64_t diff, size_t bytes) {
  const unsigned out = static_cast<unsigned>(8 * (7 - bytes));
  if constexpr (kLittleEndian) {
    const uint64_t kept = (diff << out) << 8;
    return kept ? static_cast<size_t>(__builtin_clzll(kept) >> 3) : bytes;
  } else {
    const uint64_t kept = (diff >> out) >> 8;
    return kept ? static_cast<size_t>(__builtin_ctzll(kept) >> 3) : bytes;
  }
}

// Length of the common run that ends just before p and match, comparing backward at most room
// bytes (so reading no further back than p - room and match - room). Compares 8 bytes at a
// time, then what is left below 8 bytes.
//
// kReadsAhead is for callers whose p[0..7] and match[0..7] are readable: the rest below 8
// bytes is then one word loaded from p - room and match - room, whose bytes past the room are
// shifted out, instead of a byte loop. Short backward counts are common in the
// high-compression search, and the byte loop's exit is a branch no predictor gets right.
template <bool kReadsAhead = false>
KWO_FORCE_INLINE size_t countEqualBackward(const uint8_t* p, const uint8_t* match, size_t room) {
  size_t k = 0;
  while (k + 8 <= room) {
    const uint64_t diff = loadNative<uint64_t>(p - k - 8) ^ loadNative<uint64_t>(match - k - 8);
    if (diff) return k + equalTrailingBytes(diff);
    k += 8;
  }
  if constexpr (kReadsAhead) {
    const uint64_t diff = loadNative<uint64_t>(p - room) ^ loadNative<uint64_t>(match - room);
    return k + equalTopOfFirstBytes(diff, room - k);
  } else {
    while (k < room && p[-1 - static_cast<ptrdiff_t>(k)] == match[-1 - static_cast<ptrdiff_t>(k)]) k++;
    return k;
  }
}

// Length of the common run of p and match, comparing forward and never reading at or past
// limit on the p side. Compares 8 bytes at a time, then finishes with 4-, 2- and 1-byte steps.
//
// kLongRuns is for runs that are often long: after the first 8-byte step (so a short run costs
// no more) it compares 32 bytes a step (two 16-byte compares on x86-64, four words elsewhere).
// Where most runs end within a few words, as in the high-compression search, the wide steps
// cost more than they save.
template <bool kLongRuns = false>
KWO_FORCE_INLINE size_t countEqual(const uint8_t* p, const uint8_t* match, const uint8_t* limit) {
  const uint8_t* const start = p;
  if (KWO_LIKELY(p + 8 <= limit)) {
    const uint64_t diff = loadNative<uint64_t>(match) ^ loadNative<uint64_t>(p);
    if (diff) return equalLeadingBytes(diff);
    p += 8;
    match += 8;
  }
  if constexpr (kLongRuns) {
    while (KWO_LIKELY(p + 32 <= limit)) {
#if defined(__SSE2__)
      const __m128i a0 = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p));
      const __m128i b0 = _mm_loadu_si128(reinterpret_cast<const __m128i*>(match));
      const __m128i a1 = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p + 16));
      const __m128i b1 = _mm_loadu_si128(reinterpret_cast<const __m128i*>(match + 16));
      const uint32_t equal = static_cast<uint32_t>(_mm_movemask_epi8(_mm_cmpeq_epi8(a0, b0))) |
                             (static_cast<uint32_t>(_mm_movemask_epi8(_mm_cmpeq_epi8(a1, b1))) << 16);
      if (equal != 0xFFFFFFFFu) return static_cast<size_t>(p - start) + static_cast<unsigned>(__builtin_ctz(~equal));
#else
      for (int word = 0; word < 4; word++) {
        const uint64_t diff = loadNative<uint64_t>(match + 8 * word) ^ loadNative<uint64_t>(p + 8 * word);
        if (diff) return static_cast<size_t>(p - start) + 8 * word + equalLeadingBytes(diff);
      }
#endif
      p += 32;
      match += 32;
    }
  }
  while (KWO_LIKELY(p + 8 <= limit)) {
    const uint64_t diff = loadNative<uint64_t>(match) ^ loadNative<uint64_t>(p);
    if (diff) return static_cast<size_t>(p - start) + equalLeadingBytes(diff);
    p += 8;
    match += 8;
  }
  if (p + 4 <= limit && loadNative<uint32_t>(match) == loadNative<uint32_t>(p)) {
    p += 4;
    match += 4;
  }
  if (p + 2 <= limit && loadNative<uint16_t>(match) == loadNative<uint16_t>(p)) {
    p += 2;
    match += 2;
  }
  if (p < limit && *match == *p) p++;
  return static_cast<size_t>(p - start);
}

}  // namespace kwo::bytes
