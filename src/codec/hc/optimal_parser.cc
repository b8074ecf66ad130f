// optimal_parser.cc - levels 10 to 12: price every way of coding the next stretch of input and
// write the cheapest.
//
// The lazy parser of the lower levels commits to a match as soon as the next search or two
// cannot beat it. This parser instead keeps a path table: one node per position of the stretch
// that starts at the current position, holding the cheapest known cost (in output bytes of the
// block format) of reaching that position from the anchor, and the last step that does it
// (a literal, or a match with its offset). Costs are exact byte counts: a sequence costs its
// token and offset (3 bytes), its literals and their length extension, and the match-length
// extension once the match reaches 19 bytes.
//
// How a stretch is priced. The first match found at the current position seeds the table:
// every length from 4 up to the match's own is a way to reach that many bytes ahead. Then each
// later position of the stretch (up to the farthest position reached so far, `last`) is
// searched in turn, and the match it finds (every cut of it, 4 bytes and up) and the three
// literal steps after it are offered to the nodes ahead; a node takes an offer that is cheaper
// (or, unless the decoding-speed flag asks for strictly cheaper, equal). Three literal nodes
// after `last` keep the cost of ending the stretch with a few literals. When `last` is reached
// the cheapest path is traced back from it and written out as sequences. The stretch never
// spans more than 4096 positions: a match that would end beyond that, or one longer than the
// level's sufficient length, is taken at once.
//
// Where the time goes. Almost all of it is in the searches, so positions that cannot improve
// anything are not searched: a position whose successor is already reached as cheaply (and,
// at level 12, whose 4th successor is already reached for less than the 3 bytes a match
// starting here would add) gains nothing from a match that starts there. Levels 10 and 11
// also ask the search only for matches that reach beyond `last`, which lets its 2-byte filter
// reject most candidates at once. Level 12 asks for everything of 4 bytes or more.
//
// The decoding-speed flag trades ratio for a cheaper decode: matches closer than 8 bytes
// (which the decoder cannot copy 8 bytes at a time) are not searched for, except by the
// repeat step inside runs; lengths of 19 to 36 are cut to 18 so that the length fits the
// token; and a match must be strictly cheaper to replace a node.
//
// Memory: the path table (4099 nodes of 16 bytes) is taken from the heap once per call, the
// only allocation of any compression path of this codec besides the one-shot stream.
#include <cstdlib>

#include "codec/hc/match_finder.h"
#include "codec/hc/optimal_parser.h"
#include "codec/hc/sequence_writer.h"

namespace kwo::hc {
namespace {

inline constexpr int kOptWindow = 4096;  // positions one path may span
inline constexpr int kPathTail = 3;      // literal positions priced past the last match end
inline constexpr int kSufficientCap = kOptWindow - 1;

struct PathNode {
  int32_t cost;        // cheapest known cost of the bytes from the anchor up to this position
  int32_t offset;      // offset of the match that ends here, 0 for a literal
  int32_t length;      // length of the match that ends here, 1 for a literal
  int32_t literalRun;  // literal: the run ending here (from the anchor); match: its literal count
};
static_assert(sizeof(PathNode) == 16);

using block::literalRunCost;
using block::sequenceCost;

struct Found {
  int length;  // 0 when nothing beat the minimum
  int offset;
};

// The search at ip alone for a match longer than minLength, with the repeat step and chain
// swapping on. With the decoding-speed flag a length between 19 and 36 is reported as 18, the
// longest whose code fits the token.
template <DictMode kDict, bool kFavorDecodeSpeed>
Found searchLonger(KWOHC_Stream* s, const uint8_t* ip, const uint8_t* matchLimit, int minLength, int attempts) {
  MatchPlace place{ip, ip};
  int length = searchWider<true, true, kDict, kFavorDecodeSpeed>(s, ip, ip, matchLimit, minLength, attempts, &place);
  if (length <= minLength) return {0, 0};
  if (kFavorDecodeSpeed && length >= 19 && length <= 36) length = 18;
  return {length, static_cast<int>(reinterpret_cast<uintptr_t>(ip) - reinterpret_cast<uintptr_t>(place.reference))};
}

// The search is chosen once per call from the dictionary mode and the decoding-speed flag,
// each a compile-time switch of the match finder. It is called through a pointer: one search
// costs far more than the call, and the parser body is then compiled once per output mode
// and exhaustive flag only.
using SearchFn = Found (*)(KWOHC_Stream* s, const uint8_t* ip, const uint8_t* matchLimit, int minLength,
                           int attempts);

SearchFn searchFor(DictMode dictMode, bool favorDecodeSpeed) {
  if (dictMode == DictMode::Attached) {
    return favorDecodeSpeed ? &searchLonger<DictMode::Attached, true> : &searchLonger<DictMode::Attached, false>;
  }
  return favorDecodeSpeed ? &searchLonger<DictMode::None, true> : &searchLonger<DictMode::None, false>;
}

// One call's arguments, as the parser body reads them.
struct OptimalCall {
  KWOHC_Stream* stream;
  const uint8_t* src;
  uint8_t* dst;
  int* srcSize;
  int dstCapacity;
  int attempts;
  int sufficientLength;
  int favorDecodeSpeed;  // 1: a match must be strictly cheaper to replace a node
  SearchFn search;
  PathNode* opt;
};

KWO_FORCE_INLINE void setLiteral(PathNode& n, int cost, int run) { n = {cost, 0, 1, run}; }

KWO_FORCE_INLINE void refreshTail(PathNode* opt, int last) {
  const int base = opt[last].cost;
  for (int k = 1; k <= kPathTail; k++) setLiteral(opt[last + k], base + k, k);
}

template <OutputMode kMode, bool kExhaustive>
int encodeOptimal(const OptimalCall& call) {
  KWOHC_Stream* const s = call.stream;
  const uint8_t* const src = call.src;
  uint8_t* const dst = call.dst;
  int* const srcSize = call.srcSize;
  const int dstCapacity = call.dstCapacity;
  const int attempts = call.attempts;
  const int sufficientLength = call.sufficientLength;
  const int favorDecodeSpeed = call.favorDecodeSpeed;
  const SearchFn search = call.search;
  PathNode* const opt = call.opt;

  const int inputSize = *srcSize;
  const uint8_t* ip = src;
  const uint8_t* anchor = src;
  const uint8_t* const srcEnd = src + inputSize;
  uint8_t* out = dst;
  const uint8_t* outEnd = dst + dstCapacity;
  *srcSize = 0;
  if constexpr (kMode == OutputMode::Fill) outEnd -= kLastLiterals;
  const int sufficient = sufficientLength < kSufficientCap ? sufficientLength : kSufficientCap;

  // A write that does not fit ends the block through the overflow handling.
  const uint8_t* failedReference = nullptr;
  int failedLength = 0;

  if (inputSize >= kMinInputForMatch) {
    const uint8_t* const matchLimit = srcEnd - kLastLiterals;
    const uint8_t* const mfLimit = srcEnd - kMatchStartMargin;
    while (ip <= mfLimit) {
      const int llen = static_cast<int>(ip - anchor);
      const Found first = search(s, ip, matchLimit, kMinMatch - 1, attempts);
      if (first.length == 0) {
        ip++;
        continue;
      }
      if (first.length > sufficient) {
        const uint8_t* const reference = addressBefore(ip, static_cast<uintptr_t>(first.offset));
        if (writeSequence<kMode>(ip, anchor, out, first.length, reference, outEnd)) {
          failedReference = reference;
          failedLength = first.length;
          goto overflow;
        }
        continue;
      }

      // Seed the path with the literals before the first match and every cut of it.
      for (int p = 0; p < kMinMatch; p++) setLiteral(opt[p], literalRunCost(llen + p), llen + p);
      for (int m = kMinMatch; m <= first.length; m++) opt[m] = {sequenceCost(llen, m), first.offset, m, llen};
      int last = first.length;
      refreshTail(opt, last);

      int cur = 1;
      Found final{0, 0};
      bool takenAtOnce = false;
      for (; cur < last; cur++) {
        const uint8_t* const curPtr = ip + cur;
        if (curPtr > mfLimit) break;
        const int curCost = opt[cur].cost;
        if constexpr (kExhaustive) {
          if (opt[cur + 1].cost <= curCost && opt[cur + 4].cost < curCost + 3) continue;
        } else {
          if (opt[cur + 1].cost <= curCost) continue;
        }
        const int minLength = kExhaustive ? kMinMatch - 1 : last - cur;
        const Found found = search(s, curPtr, matchLimit, minLength, attempts);
        if (found.length == 0) continue;
        if (found.length > sufficient || cur + found.length >= kOptWindow) {
          final = found;
          last = cur + 1;
          takenAtOnce = true;
          break;
        }

        // Literal steps after this position.
        const int base = opt[cur].literalRun;
        const int baseCost = curCost - literalRunCost(base);
        for (int k = 1; k <= kPathTail; k++) {
          const int c = baseCost + literalRunCost(base + k);
          if (c < opt[cur + k].cost) setLiteral(opt[cur + k], c, base + k);
        }

        // Every cut of the match found here. After a literal the match joins that literal run
        // in one sequence, priced from where the run began.
        int ll, before;
        if (opt[cur].length == 1) {
          ll = opt[cur].literalRun;
          before = cur > ll ? opt[cur - ll].cost : 0;
        } else {
          ll = 0;
          before = curCost;
        }
        const int tailEnd = last + kPathTail;
        for (int m = kMinMatch; m <= found.length; m++) {
          const int pos = cur + m;
          const int c = before + sequenceCost(ll, m);
          if (pos > tailEnd || c <= opt[pos].cost - favorDecodeSpeed) {
            opt[pos] = {c, found.offset, m, ll};
            if (m == found.length && pos > last) last = pos;
          }
        }
        refreshTail(opt, last);
      }

      if (!takenAtOnce) {
        final = {opt[last].length, opt[last].offset};
        cur = last - final.length;
      }

      // Trace back from the final step, leaving in each node of the path the step that
      // leaves it.
      {
        int pos = cur;
        int selLength = final.length, selOffset = final.offset;
        for (;;) {
          const int nextLength = opt[pos].length, nextOffset = opt[pos].offset;
          opt[pos].length = selLength;
          opt[pos].offset = selOffset;
          selLength = nextLength;
          selOffset = nextOffset;
          if (nextLength > pos) break;
          pos -= nextLength;
        }
      }

      // Write the path; literals are left for the sequence that follows them.
      for (int r = 0; r < last;) {
        const int length = opt[r].length;
        if (length == 1) {
          ip++;
          r++;
          continue;
        }
        const uint8_t* const reference = addressBefore(ip, static_cast<uintptr_t>(opt[r].offset));
        r += length;
        if (writeSequence<kMode>(ip, anchor, out, length, reference, outEnd)) {
          failedReference = reference;
          failedLength = length;
          goto overflow;
        }
      }
    }
  }

  return writeLastLiterals<kMode>(src, srcEnd, anchor, dst, out, dstCapacity, srcSize);

overflow:
  return endAfterOverflow<kMode>(src, srcEnd, ip, anchor, failedLength, failedReference, dst, out, outEnd,
                                       dstCapacity, srcSize);
}

template <OutputMode kMode>
int withMode(const OptimalCall& call, bool exhaustive) {
  return exhaustive ? encodeOptimal<kMode, true>(call) : encodeOptimal<kMode, false>(call);
}

}  // namespace

int compressOptimal(KWOHC_Stream* stream, const uint8_t* src, uint8_t* dst, int* srcSize, int dstCapacity,
                        int attempts, int sufficientLength, OutputMode mode, bool exhaustive, DictMode dictMode,
                        bool favorDecodeSpeed) {
  auto* opt = static_cast<PathNode*>(std::malloc(sizeof(PathNode) * (kOptWindow + kPathTail)));
  if (opt == nullptr) return 0;
  const OptimalCall call{stream, src, dst, srcSize, dstCapacity, attempts, sufficientLength, favorDecodeSpeed ? 1 : 0,
                         searchFor(dictMode, favorDecodeSpeed), opt};
  int result = 0;
  switch (mode) {
    case OutputMode::Unlimited: result = withMode<OutputMode::Unlimited>(call, exhaustive); break;
    case OutputMode::Limited: result = withMode<OutputMode::Limited>(call, exhaustive); break;
    case OutputMode::Fill: result = withMode<OutputMode::Fill>(call, exhaustive); break;
  }
  std::free(opt);
  return result;
}

}  // namespace kwo::hc
