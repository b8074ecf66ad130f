// chain_parser.cc - the lazy hash-chain parser of levels 1 to 9.
//
// A greedy parser takes the longest match at each position; this one looks a little further
// before committing. Having found a match (the first) at ip, it searches again near the first
// match's end for a second match that starts inside or right after the first and reaches
// further. If there is none, the first match is written. If there is one, a third search near
// the second match's end decides what happens to the second:
//   - a second match starting less than 3 bytes after the first simply replaces it;
//   - when no third match beats it, the first is cut to end where the second begins and both
//     are written;
//   - when the third match begins too close behind the first to leave the second room, either
//     the third replaces the second, or the first is written and the third becomes the new
//     first, the second being kept aside in case the next round wants to return to it;
//   - otherwise the three ascend: the first is written (cut so that the second keeps at least
//     4 bytes of its own, cutting the second instead while the two are closer than 18 bytes),
//     and the search moves on with the second and third as the new first and second.
// The second and third searches start a couple of bytes before the end of the previous match
// and may extend backwards into it (startFloor), which is how overlapping matches are found
// and then trimmed against each other.
//
// Every search examines at most the level's attempts. The repeat-pattern step of the match
// finder is on above 128 attempts (level 9), where long single-byte runs would otherwise eat
// the whole budget one position at a time. The output mode, the repeat step and the
// attached-dictionary mode are template parameters: one body, specialised loops. Levels 3 and
// 4 without an attached dictionary also get their number of attempts as one, so that the walk
// is unrolled: on data with short chains and short matches (machine code) the walk's exit is
// the most mispredicted branch, and a step of its own per attempt, with no budget to count,
// costs the predictor and the loop less (levels 3 and 4 gain 4-7 % and 0-4 % so). At 16
// attempts and more the unrolled walk gains nothing.
#include <cstdint>

#include "codec/hc/match_finder.h"
#include "codec/hc/chain_parser.h"
#include "codec/hc/sequence_writer.h"
#include "kwo/kwo_hc.h"

namespace kwo::hc {
namespace {

// While a second match starts closer than this behind the first, the first is cut to at most
// this length rather than giving up its place.
constexpr int kSqueezeLimit = 18;

// Moves the start of a match forward by `correction` bytes (when positive).
KWO_FORCE_INLINE void cutFront(const uint8_t*& start, const uint8_t*& reference, int& length, int correction) {
  if (correction > 0) {
    start += correction;
    reference += correction;
    length -= correction;
  }
}

// kAttempts: a fixed number of attempts (the walk unrolled for it), or 0 for the given one.
template <OutputMode kMode, bool kPatternAnalysis, DictMode kDictMode, int kAttempts = 0>
int encodeChain(KWOHC_Stream* s, const uint8_t* const src, uint8_t* const dst, int* srcSize, int dstCapacity,
                int attemptsAsked) {
  const int attempts = kAttempts > 0 ? kAttempts : attemptsAsked;
  const int inputSize = *srcSize;
  const uint8_t* ip = src;
  const uint8_t* anchor = src;
  const uint8_t* const srcEnd = src + inputSize;
  // Inputs too short for a match never search; their limits stay at src.
  const bool searches = inputSize >= kMinInputForMatch;
  const uint8_t* const mfLimit = searches ? srcEnd - kMatchStartMargin : src;
  const uint8_t* const matchLimit = searches ? srcEnd - kLastLiterals : src;
  uint8_t* out = dst;
  const uint8_t* const outEnd = kMode == OutputMode::Fill ? dst + dstCapacity - kLastLiterals : dst + dstCapacity;
  *srcSize = 0;

  auto search = [&](const uint8_t* at, const uint8_t* floor, int longest, MatchPlace* place) {
    return searchWider<kPatternAnalysis, false, kDictMode, false, kAttempts>(s, at, floor, matchLimit, longest,
                                                                            attempts, place);
  };
  // Writes one sequence; on overflow the block is ended with that sequence's match. A macro
  // only because ending the block returns from the parser.
#define KWOHC_WRITE_OR_END(ip_, length_, reference_)                                                          \
  do {                                                                                                       \
    if (writeSequence<kMode>(ip_, anchor, out, length_, reference_, outEnd))                           \
      return endAfterOverflow<kMode>(src, srcEnd, ip_, anchor, length_, reference_, dst, out, outEnd, \
                                           dstCapacity, srcSize);                                            \
  } while (0)

  if (searches) {
    while (ip <= mfLimit) {
      const uint8_t* reference;
      // A first search that finds nothing is followed by one at ip + 1.
      prefetchHead(s, ip + 1);
      int length = searchLongest<kPatternAnalysis, kDictMode, kAttempts>(s, ip, matchLimit, attempts, &reference);
      if (length < kMinMatch) {
        ip++;
        continue;
      }
      const uint8_t* start0 = ip;
      const uint8_t* reference0 = reference;
      int length0 = length;

      MatchPlace second{};
      MatchPlace third{};
      int length2;
      int length3;
    searchSecond:
      length2 = (ip + length <= mfLimit) ? search(ip + length - 2, ip, length, &second) : length;
      if (length2 == length) {
        KWOHC_WRITE_OR_END(ip, length, reference);
        continue;
      }
      if (start0 < ip && second.start < ip + length0) {
        ip = start0;
        reference = reference0;
        length = length0;
      }
      if (second.start - ip < 3) {
        ip = second.start;
        reference = second.reference;
        length = length2;
        goto searchSecond;
      }

    searchThird:
      if (second.start - ip < kSqueezeLimit) {
        int newLength = length < kSqueezeLimit ? length : kSqueezeLimit;
        if (ip + newLength > second.start + length2 - kMinMatch) {
          newLength = static_cast<int>(second.start - ip) + length2 - kMinMatch;
        }
        cutFront(second.start, second.reference, length2, newLength - static_cast<int>(second.start - ip));
      }
      length3 = (second.start + length2 <= mfLimit) ? search(second.start + length2 - 3, second.start, length2, &third)
                                                    : length2;
      if (length3 == length2) {
        // No better third match: the first ends where the second begins, and both are written.
        if (second.start < ip + length) length = static_cast<int>(second.start - ip);
        KWOHC_WRITE_OR_END(ip, length, reference);
        ip = second.start;
        KWOHC_WRITE_OR_END(ip, length2, second.reference);
        continue;
      }
      if (third.start < ip + length + 3) {
        if (third.start >= ip + length) {
          // The third begins right after the first: write the first, keep the second aside.
          if (second.start < ip + length) {
            cutFront(second.start, second.reference, length2, static_cast<int>(ip + length - second.start));
            if (length2 < kMinMatch) {
              second = third;
              length2 = length3;
            }
          }
          KWOHC_WRITE_OR_END(ip, length, reference);
          ip = third.start;
          reference = third.reference;
          length = length3;
          start0 = second.start;
          reference0 = second.reference;
          length0 = length2;
          goto searchSecond;
        }
        second = third;
        length2 = length3;
        goto searchThird;
      }

      // The three matches ascend: write the first, trimmed against the second.
      if (second.start < ip + length) {
        if (second.start - ip < kSqueezeLimit) {
          if (length > kSqueezeLimit) length = kSqueezeLimit;
          if (ip + length > second.start + length2 - kMinMatch) {
            length = static_cast<int>(second.start - ip) + length2 - kMinMatch;
          }
          cutFront(second.start, second.reference, length2, length - static_cast<int>(second.start - ip));
        } else {
          length = static_cast<int>(second.start - ip);
        }
      }
      KWOHC_WRITE_OR_END(ip, length, reference);
      ip = second.start;
      reference = second.reference;
      length = length2;
      second = third;
      length2 = length3;
      goto searchThird;
    }
  }
#undef KWOHC_WRITE_OR_END
  return writeLastLiterals<kMode>(src, srcEnd, anchor, dst, out, dstCapacity, srcSize);
}

template <OutputMode kMode>
int encodeChainWithMode(KWOHC_Stream* s, const uint8_t* src, uint8_t* dst, int* srcSize, int dstCapacity,
                        int attempts, DictMode dictMode) {
  const bool patternAnalysis = attempts > 128;
  if (dictMode == DictMode::Attached) {
    return patternAnalysis ? encodeChain<kMode, true, DictMode::Attached>(s, src, dst, srcSize, dstCapacity, attempts)
                           : encodeChain<kMode, false, DictMode::Attached>(s, src, dst, srcSize, dstCapacity, attempts);
  }
  // Levels 3 and 4: the walk unrolled for their number of attempts.
  if (attempts == 4) return encodeChain<kMode, false, DictMode::None, 4>(s, src, dst, srcSize, dstCapacity, attempts);
  if (attempts == 8) return encodeChain<kMode, false, DictMode::None, 8>(s, src, dst, srcSize, dstCapacity, attempts);
  return patternAnalysis ? encodeChain<kMode, true, DictMode::None>(s, src, dst, srcSize, dstCapacity, attempts)
                         : encodeChain<kMode, false, DictMode::None>(s, src, dst, srcSize, dstCapacity, attempts);
}

}  // namespace

int compressChain(KWOHC_Stream* stream, const uint8_t* src, uint8_t* dst, int* srcSize, int dstCapacity,
                      int attempts, OutputMode mode, DictMode dictMode) {
  switch (mode) {
    case OutputMode::Limited:
      return encodeChainWithMode<OutputMode::Limited>(stream, src, dst, srcSize, dstCapacity, attempts, dictMode);
    case OutputMode::Fill:
      return encodeChainWithMode<OutputMode::Fill>(stream, src, dst, srcSize, dstCapacity, attempts, dictMode);
    default:
      return encodeChainWithMode<OutputMode::Unlimited>(stream, src, dst, srcSize, dstCapacity, attempts, dictMode);
  }
}

}  // namespace kwo::hc
