// match_finder.h - the hash-chain match finder of the high-compression codec: the index
// model, insertion, and the one search that both parsers use.
//
// The data structure. Each position is named by a 32-bit index. `hashHeads` keeps, for each
// 15-bit hash of the 4 bytes at a position, the index of the most recent position with that
// hash; `chainDeltas` keeps, for each of the last 65536 positions, how far back the previous
// position with the same hash lies (capped at 65535, which is out of reach anyway). Following
// the deltas from a head visits every earlier position whose 4 bytes hashed alike, most recent
// first, which is the order in which offsets get longer. Storing 16-bit deltas instead of
// 32-bit indexes halves the chain table to 128 KB, so the whole record stays at 256 KB.
//
// Segments. A stream can refer to two runs of bytes: the current segment, where the input
// being compressed lives (prefixBase + index), and one older segment that precedes it in index
// space but may lie anywhere in memory (extDictBase + index): a dictionary, or the previous
// block of a linked series that was not adjacent. Since the older segment ends exactly where
// the current one begins in index space, an offset is always a difference of indexes, and the
// decoder, which sees the older bytes right before the block, reads the same offset naturally.
// A match found in the older segment that reaches its end continues into the current segment.
//
// Windows instead of clearing. Every window starts 65536 indexes above everything used so far,
// so old table entries lie beyond the 65535-byte reach and are never taken: a cheap reset is
// free and the 256 KB of tables are cleared only when the index space passes 1 GB.
//
// The search walks one chain from the head of the searched position's hash, examining at most
// `attempts` candidates, and keeps the longest match. Three refinements, each a compile-time
// switch so that every caller gets its own loop with no flag tests inside:
//   - patternAnalysis (the repeat-pattern step): in a run of one byte value every chain delta
//     is 1, and an ordinary walk would crawl back one position per attempt. The step measures
//     the run once and jumps straight to the candidate whose run ends exactly as far ahead as
//     the input's does, or to the run's start, so a whole run costs a couple of attempts.
//   - chainSwap: after a best match, the walk may continue along the chain of any position
//     inside the match (the one with the largest delta), since a longer match must repeat
//     that position too; a sparse chain skips far more candidates than the head's own chain.
//   - the attached-dictionary mode walks a second stream's chains read-only, placing the
//     dictionary's end right at the first index this stream may still reach.
// Every candidate of the current segment is first filtered by one 2-byte comparison at the
// place where it would have to beat the best length, which rejects most candidates with one
// load each before the 4-byte test and the forward count.
//
// What bounds the walk is the latency of one chain load after the next: the chain table is
// larger than the first-level cache, and every step waits for the entry the previous one
// read. So each step's entry is loaded before anything else of the candidate is looked at,
// and its table index is carried along the walk and stepped in place, which leaves one
// subtraction between a load and the next. The parser asks for the next position's hash head
// ahead of time for the same reason (prefetchHead). With few attempts, the walk's exit (the
// chain's end, or the budget spent) is the branch mispredicted most; a caller with a fixed
// number of attempts gets the walk unrolled, a branch per step and no budget.
//
// Insertion is lazy: each search first inserts every position before its own, so a stretch
// coded as one long match costs one insertion per position only when a later search needs it.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>

#include "codec/block/sequence_format.h"
#include "codec/bytes.h"
#include "kwo/kwo.h"
#include "kwo/kwo_hc.h"

namespace kwo::hc {

// Whether the search also walks the attached dictionary stream.
enum class DictMode { None, Attached };

using block::kLastLiterals;
using block::kMatchStartMargin;
using block::kMaxDistance;
using block::kMinInputForMatch;
using block::kMinMatch;
using block::kWindowSize;
inline constexpr uint32_t kChainMask = KWOHC_CHAIN_SIZE - 1;

// ---- Addresses and indexes --------------------------------------------------------------
// Segment bases are virtual: prefixBase + index is only dereferenced for indexes inside the
// segment, and the base itself may lie outside any object. The arithmetic on bases is done on
// integers so that forming one is well defined; the pointers handed out are real addresses.

KWO_FORCE_INLINE const uint8_t* addressAt(const uint8_t* base, uint32_t index) {
  return reinterpret_cast<const uint8_t*>(reinterpret_cast<uintptr_t>(base) + index);
}

KWO_FORCE_INLINE const uint8_t* addressBefore(const uint8_t* p, uintptr_t n) {
  return reinterpret_cast<const uint8_t*>(reinterpret_cast<uintptr_t>(p) - n);
}

KWO_FORCE_INLINE uint32_t indexOf(const uint8_t* base, const uint8_t* p) {
  return static_cast<uint32_t>(reinterpret_cast<uintptr_t>(p) - reinterpret_cast<uintptr_t>(base));
}

// inputEnd - prefixBase: the index that follows the last byte handed to the stream. After a
// quick reset prefixBase is null and inputEnd holds this index itself, so the same difference
// gives it; a new stream gives 0.
KWO_FORCE_INLINE uintptr_t endIndexOf(const KWOHC_Stream* s) {
  return reinterpret_cast<uintptr_t>(s->inputEnd) - reinterpret_cast<uintptr_t>(s->prefixBase);
}

// ---- Hash and byte counting -------------------------------------------------------------

KWO_FORCE_INLINE uint32_t hashPosition(const uint8_t* p) {
  return (bytes::load32(p) * 2654435761u) >> (32 - KWOHC_HASH_LOG);
}

// Asks for the hash head of the 4 bytes at p to be brought into the cache, for a search that is
// about to come: the head table is larger than the first-level cache, and a search waits for
// its head before it can do anything else.
KWO_FORCE_INLINE void prefetchHead(const KWOHC_Stream* s, const uint8_t* p) {
#if defined(__GNUC__) || defined(__clang__)
  __builtin_prefetch(&s->hashHeads[hashPosition(p)]);
#else
  (void)s;
  (void)p;
#endif
}

// Leading equal bytes of a and b, reading a no further than limit.
KWO_FORCE_INLINE unsigned count(const uint8_t* a, const uint8_t* b, const uint8_t* limit) {
  if (a >= limit) return 0;
  return static_cast<unsigned>(bytes::countEqual(a, b, limit));
}

// Equal bytes just before ip and m, going back no further than either floor. kReadsAhead:
// the 8 bytes from ip and from m are readable (m a candidate of the current segment, which
// lies before ip; ip itself is at least 12 bytes before the input's end).
template <bool kReadsAhead = false>
KWO_FORCE_INLINE int countMatchBackward(const uint8_t* ip, const uint8_t* m, const uint8_t* ipFloor,
                                        const uint8_t* mFloor) {
  const ptrdiff_t room = (ip - ipFloor) < (m - mFloor) ? (ip - ipFloor) : (m - mFloor);
  // Candidates never lie below their floor; if one did, it would extend nothing (as the byte
  // loop this replaced gave) rather than turn into an unbounded count.
  if (room <= 0) return 0;
  return static_cast<int>(bytes::countEqualBackward<kReadsAhead>(ip, m, static_cast<size_t>(room)));
}

// Bytes from p, before limit, that continue the 4-byte little-endian pattern.
KWO_FORCE_INLINE unsigned countRunForward(const uint8_t* p, const uint8_t* limit, uint32_t pattern) {
  const uint8_t* const start = p;
  const uint64_t pattern64 = static_cast<uint64_t>(pattern) | (static_cast<uint64_t>(pattern) << 32);
  while (p + 8 <= limit) {
    const uint64_t diff = bytes::load64(p) ^ pattern64;
    if (diff) return static_cast<unsigned>(p - start) + (static_cast<unsigned>(__builtin_ctzll(diff)) >> 3);
    p += 8;
  }
  uint32_t rest = pattern;
  if (p + 4 <= limit) {
    const uint32_t diff = bytes::load32(p) ^ rest;
    if (diff) return static_cast<unsigned>(p - start) + (static_cast<unsigned>(__builtin_ctz(diff)) >> 3);
    p += 4;
  }
  while (p < limit && *p == static_cast<uint8_t>(rest)) {
    p++;
    rest >>= 8;
  }
  return static_cast<unsigned>(p - start);
}

// Bytes before p, not below floor, that continue the pattern backwards.
KWO_FORCE_INLINE unsigned countRunBackward(const uint8_t* p, const uint8_t* floor, uint32_t pattern) {
  const uint8_t* const start = p;
  while (p - 4 >= floor && bytes::load32(p - 4) == pattern) p -= 4;
  unsigned byteIndex = 3;
  while (p > floor && byteIndex >= 1 && p[-1] == static_cast<uint8_t>(pattern >> (8 * byteIndex))) {
    p--;
    byteIndex--;
  }
  return static_cast<unsigned>(start - p);
}

KWO_FORCE_INLINE uint32_t rotateRunPattern(uint32_t n, uint32_t pattern) {
  const unsigned bits = (n & 3) * 8;
  return bits == 0 ? pattern : (pattern << bits) | (pattern >> (32 - bits));
}

// ---- Tables and segments (match_finder.cc) ----------------------------------------------

// hashHeads all 0, every chain entry 0xFFFF.
void clearTables(KWOHC_Stream* s);

// The next input begins at start: placed 65536 above every index used so far (or at 65536
// after clearing the tables once the index space passes 1 GB).
void beginWindow(KWOHC_Stream* s, const uint8_t* start);

// The current segment becomes the older one (its remaining positions inserted first) and a
// new segment begins at newStart with the index that follows the old one's last byte.
void switchToNewSegment(KWOHC_Stream* s, const uint8_t* newStart);

// Inserts every position from insertCursor up to index target - 1; insertCursor = target.
KWO_FORCE_INLINE void insertPositions(KWOHC_Stream* s, uint32_t target) {
  const uint8_t* const base = s->prefixBase;
  uint32_t* const heads = s->hashHeads;
  uint16_t* const chain = s->chainDeltas;
  for (uint32_t i = s->insertCursor; i < target; i++) {
    const uint32_t h = hashPosition(addressAt(base, i));
    const uint32_t d = i - heads[h];
    chain[i & kChainMask] = static_cast<uint16_t>(d > kMaxDistance ? kMaxDistance : d);
    heads[h] = i;
  }
  s->insertCursor = target;
}

// false exactly for the three indexes just below the current segment, whose first 4 bytes
// would straddle both segments.
KWO_FORCE_INLINE bool awayFromSegmentEnd(uint32_t prefixStartIndex, uint32_t i) {
  return prefixStartIndex - 1 - i >= 3;
}

// ---- The search -------------------------------------------------------------------------

// Where the best match of a search lies. `reference` is virtual (prefixBase + index plus the
// backward extension) even for bytes of the older segment or the attached dictionary: the
// offset to write is start - reference.
struct MatchPlace {
  const uint8_t* reference;
  const uint8_t* start;
};

namespace detail {

// What a refinement tells the walk: take the ordinary chain step, go on from the candidate it
// chose instead, or end the walk.
enum class Walk { Step, Jumped, Stop };

// What stays fixed during one search: the stream's segments and the searched position.
struct SearchSite {
  const uint8_t* const prefixBase;
  const uint8_t* const extDictBase;
  const uint32_t prefixStartIndex;
  const uint32_t lowestIndex;
  const uint8_t* const prefixStart;
  const uint16_t* const chain;
  const uint8_t* const ip;
  const uint8_t* const startFloor;
  const uint8_t* const matchLimit;
  const uint32_t ipIndex;
  const uint32_t lowestMatch;
  const int lookBack;
  const uint32_t pattern;

  KWO_FORCE_INLINE SearchSite(const KWOHC_Stream* s, const uint8_t* at, const uint8_t* floor, const uint8_t* limit)
      : prefixBase(s->prefixBase),
        extDictBase(s->extDictBase),
        prefixStartIndex(s->prefixStartIndex),
        lowestIndex(s->lowestIndex),
        prefixStart(addressAt(prefixBase, prefixStartIndex)),
        chain(s->chainDeltas),
        ip(at),
        startFloor(floor),
        matchLimit(limit),
        ipIndex(indexOf(prefixBase, ip)),
        lowestMatch((lowestIndex + kWindowSize > ipIndex) ? lowestIndex : ipIndex - kMaxDistance),
        lookBack(static_cast<int>(ip - startFloor)),
        pattern(bytes::load32(ip)) {}
};

// The candidate's match length (0 when it was not compared); a length that beats `longest`
// becomes the best.
template <bool kFavorDecodeSpeed>
KWO_FORCE_INLINE int examineCandidate(const SearchSite& f, uint32_t candidate, int& longest, MatchPlace* place) {
  int candLength = 0;
  if (kFavorDecodeSpeed && f.ipIndex - candidate < 8) {
    // Too close for a fast copy in the decoder: skipped.
  } else if (candidate >= f.prefixStartIndex) {
    const uint8_t* const m = addressAt(f.prefixBase, candidate);
    if (bytes::loadNative<uint16_t>(f.startFloor + longest - 1) ==
            bytes::loadNative<uint16_t>(m + (longest - 1 - f.lookBack)) &&
        bytes::load32(m) == f.pattern) {
      const int back = f.lookBack > 0 ? -countMatchBackward<true>(f.ip, m, f.startFloor, f.prefixStart) : 0;
      candLength = 4 + static_cast<int>(count(f.ip + 4, m + 4, f.matchLimit)) - back;
      if (candLength > longest) {
        longest = candLength;
        place->reference = m + back;
        place->start = f.ip + back;
      }
    }
  } else if (awayFromSegmentEnd(f.prefixStartIndex, candidate)) {
    // Older segment; a candidate whose first 4 bytes would straddle its end is never taken.
    const uint8_t* const m = addressAt(f.extDictBase, candidate);
    if (bytes::load32(m) == f.pattern) {
      const uint32_t toSegmentEnd = f.prefixStartIndex - candidate;
      const uint8_t* const segLimit =
          toSegmentEnd < static_cast<uint32_t>(f.matchLimit - f.ip) ? f.ip + toSegmentEnd : f.matchLimit;
      candLength = 4 + static_cast<int>(count(f.ip + 4, m + 4, segLimit));
      if (f.ip + candLength == segLimit && segLimit < f.matchLimit) {
        candLength += static_cast<int>(count(f.ip + candLength, f.prefixStart, f.matchLimit));
      }
      const int back =
          f.lookBack > 0 ? -countMatchBackward(f.ip, m, f.startFloor, addressAt(f.extDictBase, f.lowestIndex)) : 0;
      candLength -= back;
      if (candLength > longest) {
        longest = candLength;
        place->reference = addressAt(f.prefixBase, candidate + static_cast<uint32_t>(back));
        place->start = f.ip + back;
      }
    }
  }
  return candLength;
}

// The chain swap: after a best match, follow the chain of the position inside it with the
// largest delta (its offset in the match goes to chainPos).
KWO_FORCE_INLINE Walk swapChain(const SearchSite& f, uint32_t& candidate, int longest, int candLength,
                                uint32_t& chainPos) {
  if (candLength == longest && candidate + static_cast<uint32_t>(longest) <= f.ipIndex) {
    uint32_t best = 1;
    int accel = 16;
    int pos = 0;
    while (pos < longest - 3) {
      const uint32_t d = f.chain[(candidate + static_cast<uint32_t>(pos)) & kChainMask];
      const int step = accel >> 4;
      accel++;
      if (d > best) {
        best = d;
        chainPos = static_cast<uint32_t>(pos);
        accel = 16;
      }
      pos += step;
    }
    if (best > 1) {
      if (best > candidate) return Walk::Stop;
      candidate -= best;
      return Walk::Jumped;
    }
  }
  return Walk::Step;
}

// Whether the searched position starts a run of one repeated pattern, and how long that run is;
// measured once per search, at the first candidate that needs it.
struct RepeatRun {
  enum class Known { Untested, Confirmed, Not } known = Known::Untested;
  unsigned length = 0;
};

// The repeat-pattern step: inside a run of one pattern, jump to the candidate whose run ends
// as far ahead as the input's, or to the run's start.
// deltaHere is the chain entry the walk would step by; the step acts only when chainPos is 0,
// where that is the candidate's own entry.
KWO_FORCE_INLINE Walk skipRepeat(const SearchSite& f, uint32_t& candidate, int& longest, MatchPlace* place,
                                 uint32_t chainPos, RepeatRun& run, uint32_t deltaHere) {
  if (deltaHere == 1 && chainPos == 0) {
    const uint32_t c = candidate - 1;
    if (run.known == RepeatRun::Known::Untested) {
      if ((f.pattern & 0xFFFF) == (f.pattern >> 16) && (f.pattern & 0xFF) == (f.pattern >> 24)) {
        run.known = RepeatRun::Known::Confirmed;
        run.length = 4 + countRunForward(f.ip + 4, f.matchLimit, f.pattern);
      } else {
        run.known = RepeatRun::Known::Not;
      }
    }
    if (run.known == RepeatRun::Known::Confirmed && c >= f.lowestMatch && awayFromSegmentEnd(f.prefixStartIndex, c)) {
      const bool older = c < f.prefixStartIndex;
      const uint8_t* const p = addressAt(older ? f.extDictBase : f.prefixBase, c);
      if (bytes::load32(p) == f.pattern) {
        const uint8_t* const olderEnd = addressAt(f.extDictBase, f.prefixStartIndex);
        unsigned fwd = 4 + countRunForward(p + 4, older ? olderEnd : f.matchLimit, f.pattern);
        if (older && p + fwd == olderEnd) {
          fwd += countRunForward(f.prefixStart, f.matchLimit, rotateRunPattern(fwd, f.pattern));
        }
        unsigned back =
            countRunBackward(p, older ? addressAt(f.extDictBase, f.lowestIndex) : f.prefixStart, f.pattern);
        if (!older && p - back == f.prefixStart && f.lowestIndex < f.prefixStartIndex) {
          back += countRunBackward(olderEnd, addressAt(f.extDictBase, f.lowestIndex),
                                   rotateRunPattern(0u - back, f.pattern));
        }
        const uint32_t runStart = (c - back > f.lowestMatch) ? c - back : f.lowestMatch;
        back = c - runStart;
        const unsigned seg = back + fwd;
        if (seg >= run.length && fwd <= run.length) {
          candidate = c + fwd - run.length;
          if (!awayFromSegmentEnd(f.prefixStartIndex, candidate)) candidate = f.prefixStartIndex;
        } else {
          candidate = c - back;
          if (awayFromSegmentEnd(f.prefixStartIndex, candidate)) {
            if (f.lookBack == 0) {
              const unsigned maxLength = seg < run.length ? seg : run.length;
              if (static_cast<unsigned>(longest) < maxLength) {
                if (f.ipIndex - candidate > kMaxDistance) return Walk::Stop;
                longest = static_cast<int>(maxLength);
                place->reference = addressAt(f.prefixBase, candidate);
                place->start = f.ip;
              }
              const uint32_t d = f.chain[candidate & kChainMask];
              if (d > candidate) return Walk::Stop;
              candidate -= d;
            }
          } else {
            candidate = f.prefixStartIndex;
          }
        }
        return Walk::Jumped;
      }
    }
  }
  return Walk::Step;
}

// With the attempts left, the attached dictionary's chain of the same hash, read-only, its end
// placed at the lowest index this stream still reaches.
KWO_FORCE_INLINE void searchDictionary(const SearchSite& f, const KWOHC_Stream* dict, int& budget, int& longest,
                                       MatchPlace* place) {
  if (budget > 0 && f.ipIndex - f.lowestMatch < kMaxDistance) {
    const uint8_t* const dictBase = dict->prefixBase;
    const uint32_t dictEnd = static_cast<uint32_t>(endIndexOf(dict));
    const uint8_t* const dictStart = addressAt(dictBase, dict->prefixStartIndex);
    uint32_t dIndex = dict->hashHeads[hashPosition(f.ip)];
    uint32_t candidate2 = dIndex + f.lowestMatch - dictEnd;
    while (f.ipIndex - candidate2 <= kMaxDistance && budget > 0) {
      budget--;
      const uint8_t* const m = addressAt(dictBase, dIndex);
      if (bytes::load32(m) == f.pattern) {
        const uint8_t* const segLimit = (dictEnd - dIndex < static_cast<uint32_t>(f.matchLimit - f.ip))
                                            ? f.ip + (dictEnd - dIndex)
                                            : f.matchLimit;
        int length = 4 + static_cast<int>(count(f.ip + 4, m + 4, segLimit));
        const int back = f.lookBack > 0 ? -countMatchBackward(f.ip, m, f.startFloor, dictStart) : 0;
        length -= back;
        if (length > longest) {
          longest = length;
          place->reference = addressAt(f.prefixBase, candidate2 + static_cast<uint32_t>(back));
          place->start = f.ip + back;
        }
      }
      const uint32_t d = dict->chainDeltas[dIndex & kChainMask];
      dIndex -= d;
      candidate2 -= d;
    }
  }
}

// The chain table index that follows `at` (a table index, so below 65536) when the walk steps
// back by delta: (at - delta) mod 65536. On x86-64 a 16-bit subtraction gives it in place and
// leaves the register's upper bits zero, so the result indexes the table as it is: the walk's
// loop-carried path is then the table load and this one subtraction, one operation shorter
// than reducing the full candidate index before every load.
KWO_FORCE_INLINE uint64_t chainIndexBefore(uint64_t at, uint32_t delta) {
#if defined(__x86_64__) && (defined(__GNUC__) || defined(__clang__))
  __asm__("subw %w1, %w0" : "+r"(at) : "r"(delta) : "cc");
  return at;
#else
  return (at - delta) & kChainMask;
#endif
}

}  // namespace detail

// Looks for a match longer than `longest` that covers ip, may begin as early as startFloor
// (<= ip) and ends before matchLimit, examining at most `attempts` candidates. Returns the
// best length (the given longest when nothing beat it); `place` is set only on improvement.
// kFixedAttempts: attempts is that constant, and the plain walk is unrolled for it.
template <bool kPatternAnalysis, bool kChainSwap, DictMode kDictMode, bool kFavorDecodeSpeed, int kFixedAttempts = 0>
KWO_FORCE_INLINE int searchWider(KWOHC_Stream* s, const uint8_t* ip, const uint8_t* startFloor,
                                 const uint8_t* matchLimit, int longest, int attempts, MatchPlace* place) {
  using detail::Walk;
  const detail::SearchSite f(s, ip, startFloor, matchLimit);
  int budget = attempts;
  uint32_t chainPos = 0;
  detail::RepeatRun run;

  insertPositions(s, f.ipIndex);
  uint32_t candidate = s->hashHeads[hashPosition(ip)];
  // The entry the next step reads is loaded first, since that step waits for it, and its table
  // index ((candidate + chainPos) mod 65536) is carried along the walk instead of being made
  // again from the candidate. The repeat step reads the candidate's own entry, which is this
  // one whenever chainPos is 0, the only case in which it acts.
  uint64_t at = candidate & kChainMask;
  if constexpr (kFixedAttempts > 0) {
    static_assert(!kChainSwap && !kPatternAnalysis && kDictMode == DictMode::None, "a plain walk only");
    // Unrolled: each step's test of the chain's end is a branch of its own, and no budget is
    // counted.
#if defined(__GNUC__) || defined(__clang__)
#pragma GCC unroll 16
#endif
    for (int step = 0; step < kFixedAttempts; step++) {
      if (candidate < f.lowestMatch) break;
      const uint32_t delta = f.chain[at];
      detail::examineCandidate<kFavorDecodeSpeed>(f, candidate, longest, place);
      candidate -= delta;
      at = detail::chainIndexBefore(at, delta);
    }
    return longest;
  }
  while (candidate >= f.lowestMatch && budget > 0) {
    budget--;
    const uint32_t delta = f.chain[at];
    [[maybe_unused]] const int candLength = detail::examineCandidate<kFavorDecodeSpeed>(f, candidate, longest, place);
    if constexpr (kChainSwap) {
      const Walk walk = detail::swapChain(f, candidate, longest, candLength, chainPos);
      if (walk == Walk::Stop) break;
      if (walk == Walk::Jumped) {
        at = (candidate + chainPos) & kChainMask;
        continue;
      }
    }
    if constexpr (kPatternAnalysis) {
      const Walk walk = detail::skipRepeat(f, candidate, longest, place, chainPos, run, delta);
      if (walk == Walk::Stop) break;
      if (walk == Walk::Jumped) {
        at = (candidate + chainPos) & kChainMask;
        continue;
      }
    }
    candidate -= delta;
    at = detail::chainIndexBefore(at, delta);
  }
  if constexpr (kDictMode == DictMode::Attached) {
    detail::searchDictionary(f, s->attachedDictionary, budget, longest, place);
  }
  return longest;
}

// The search at ip alone: no backward extension, nothing to beat but 3 bytes, no chain swap.
// Returns 3 when no match of 4 bytes or more was found.
template <bool kPatternAnalysis, DictMode kDictMode, int kFixedAttempts = 0>
KWO_FORCE_INLINE int searchLongest(KWOHC_Stream* s, const uint8_t* ip, const uint8_t* matchLimit, int attempts,
                                         const uint8_t** reference) {
  MatchPlace place{nullptr, ip};
  const int length =
      searchWider<kPatternAnalysis, false, kDictMode, false, kFixedAttempts>(s, ip, ip, matchLimit, 3, attempts, &place);
  *reference = place.reference;
  return length;
}

}  // namespace kwo::hc
