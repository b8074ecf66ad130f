// compress_fast.h - the single-pass greedy compressor behind every fast-mode operation.
//
// How it works. A table of 16 KiB remembers, for each hash of a short string, the index of
// the most recent position where that string began. At each probe position the compressor
// looks the current string up, stores the probe in its place, and accepts the candidate when
// its first four bytes equal those at the probe. A found match is extended backward over
// equal bytes (which the greedy probe may have skipped) and forward as far as the bytes agree,
// then written as one sequence: a token, the pending literals, a 2-byte offset and the length.
// Right after a match the position two bytes back is inserted and the match end is tried at
// once, which finds the next match of repetitive data without a search.
//
// Why it is fast.
//   - The table fits the first-level data cache; small inputs (at most 65546 bytes) use 8192
//     16-bit slots hashed from 4 bytes, larger ones 4096 32-bit slots hashed from 5 bytes.
//   - Where nothing matches, the probe skips ahead faster and faster: the step grows by one
//     every 64 misses (sooner with a larger acceleration), so incompressible data costs little.
//   - The hash and the slot of the next probe are read before the current candidate is
//     compared, so the table load of the next iteration overlaps the comparison of this one.
//     The match-end probe does the same for the position after it: when that probe fails (a
//     branch that goes either way and is often mispredicted), the search resumes with its
//     first slot already loaded instead of starting a hash and two loads after the flush.
//   - Literals are copied in 8-byte strides that may run up to 7 bytes past the run; the
//     bounds below always leave that room. Match lengths are counted 8 bytes at a time.
//
// Indices instead of pointers. The table holds 32- or 16-bit indices: the first input byte has
// the stream's `nextIndex` and each following byte one more. A slot that names a position more
// than 65535 bytes back, or (after a cheap reset that kept the table) a position of an earlier
// input, is rejected before its bytes are read, so stale slots can never produce a match.
//
// Output modes, chosen at compile time:
//   - unlimited: the capacity is at least the worst case, so no test is made;
//   - limited: three tests guard the writes and the call gives 0 as soon as one fails; each
//     reserves what must still follow, so a capacity of the exact compressed size succeeds and
//     one byte less fails. As soon as the room left covers the worst case of the input left,
//     the block cannot fail any more and the rest is written by the unlimited body;
//   - fill: the same places instead shorten the block so that it ends inside the capacity,
//     and the caller learns how much input the block encodes.
//
// History, chosen at compile time. A block may be compressed alone or as the continuation of
// bytes that precede it (the streaming layer of encode_stream.cc decides which):
//   - none: matches stay inside the input;
//   - prefix: the history ends exactly where the input begins, so history and input are one
//     run of memory and one index base serves both;
//   - external: the history lies elsewhere; an index below the input's first one names a byte
//     counted back from the history end, and a match found there may run on past the history
//     end into the input's first bytes, exactly as the decoder will copy it;
//   - attached: like external, but the history and its table belong to a read-only dictionary
//     stream; a slot of the working table that predates the input is replaced by the
//     dictionary's slot of the same hash, translated into the working index space.
// With a history the distance test always applies, and (prefix and external) a small history
// also rejects any index before its first byte, so slots that outlived the bytes they named are
// never followed. All of this is decided at compile time: the history-less variants contain
// none of these tests and keep the speed they had without them.
//
// End of block. No probe is tested past n - 12 and no match is counted into the last 5 bytes,
// so every block ends with at least 5 literals and its last match starts at least 12 bytes
// before the end, which is what lets the decoder run its fast phase without end checks.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <type_traits>

#include "codec/block/sequence_format.h"
#include "codec/bytes.h"
#include "kwo/kwo.h"

namespace kwo::block {

enum class TableKind { Index16, Index32 };
enum class HistoryKind { None, Prefix, External, Attached };

inline constexpr int kSkipTrigger = 6;  // the probe step grows by one every 2^6 misses

// The one-shot entries clamp acceleration to [1, KWO_ACCEL_CEILING].
KWO_FORCE_INLINE int clampAcceleration(int acceleration) {
  if (acceleration < 1) return 1;
  if (acceleration > KWO_ACCEL_CEILING) return KWO_ACCEL_CEILING;
  return acceleration;
}

KWO_FORCE_INLINE bool usesSmallTable(int srcSize) { return srcSize < KWO_SMALL_INPUT_LIMIT; }

// Hash of the 4 bytes at p, 0..8191 (16-bit table).
KWO_FORCE_INLINE uint32_t hashFour(const uint8_t* p) {
  return (bytes::load32(p) * 2654435761U) >> 19;
}

// Hash of the 5 bytes at p (read as 8; the multiplier ignores the top 3), 0..4095 (32-bit table).
// The result is full width so that it indexes the table as it is, with no widening step.
KWO_FORCE_INLINE size_t hashFive(const uint8_t* p) {
  return static_cast<size_t>((bytes::load64(p) * 0xCF1BBCDCBB000000ULL) >> 52);
}

template <TableKind kTable>
struct Table {
  static constexpr bool kWide = kTable == TableKind::Index32;
  using Slot = std::conditional_t<kWide, uint32_t, uint16_t>;

  Slot* slots;

  explicit Table(KWO_Stream* s) {
    if constexpr (kWide) slots = s->positionTable.index32;
    else slots = s->positionTable.index16;
  }
  static KWO_FORCE_INLINE size_t hash(const uint8_t* p) {
    if constexpr (kWide) return hashFive(p);
    else return hashFour(p);
  }
  KWO_FORCE_INLINE uint32_t get(size_t h) const { return slots[h]; }
  KWO_FORCE_INLINE void put(size_t h, uint32_t index) const { slots[h] = static_cast<Slot>(index); }
};

// Pins a value to the place where it is computed. The compiler would otherwise move loads whose
// result only one side of a branch uses past that branch, which is what they stand before it
// to avoid: issued ahead, they survive the flush when the branch is mispredicted.
template <typename T>
KWO_FORCE_INLINE void computeHere(T& value) {
#if defined(__GNUC__) || defined(__clang__)
  __asm__("" : "+r"(value));
#else
  (void)value;
#endif
}

struct CompressArgs {
  KWO_Stream* state;
  const uint8_t* src;
  uint8_t* dst;
  int srcSize;           // 1..KWO_MAX_INPUT_SIZE
  int dstCapacity;       // ignored in unlimited mode
  int acceleration;      // already clamped
  uint32_t startIndex;   // index of src[0]
  bool rejectBelowStart; // 16-bit mode after a cheap reset that kept the table
  int* consumed;         // fill mode: receives the number of input bytes encoded
  // With a history (32-bit table only):
  uint32_t lowestIndex;           // smallest usable index (small-history rule), else 0
  const uint8_t* prefixStart;     // prefix: first history byte, contiguous with src
  const uint8_t* historyStart;    // external / attached: the separate history
  const uint8_t* historyEnd;      //   its end, which has index startIndex
  const uint32_t* dictionarySlots;  // attached: the dictionary stream's table
  uint32_t dictionaryShift;       // attached: startIndex - the dictionary's nextIndex
  // Set only when a limited call hands the rest of its block to the unlimited body (see the
  // search): the next probe, the first byte not yet written and the output position. The
  // table already holds everything inserted up to there.
  const uint8_t* resumeProbe;
  const uint8_t* resumeAnchor;
  uint8_t* resumeOutput;
};

namespace detail {

// What a writing step tells the outline: go on, stop and write the last literals, or fail
// (limited mode: the block does not fit).
enum class Flow { Next, LastLiterals, NoRoom };

// Where the compressor stands in the block.
struct Cursor {
  const uint8_t* ip;           // the next probe
  const uint8_t* anchor;       // the first input byte not yet written
  uint8_t* op;                 // the output position
  const uint8_t* filledProbe;  // fill mode: probe of the most recent search hit
  // The hash and the slot of the coming probe, read one probe ahead. A slot is read only
  // after the previous probe has stored its own index, as a probe at a time would see it.
  size_t forwardHash;
  uint32_t forwardCandidate;
};

// The sequence being written.
struct Sequence {
  const uint8_t* match;
  const uint8_t* matchEnd;
  uint64_t words;        // the first comparison of the forward count, made before the branch
  uint8_t* token;
  unsigned literalCode;  // the token's high nibble, kept apart until the match length is known
  // Index and distance of the candidate, needed only with a separate history (dead otherwise).
  uint32_t matchIndex;
  uint32_t matchOffset;
};

// What stays fixed while one block is compressed, and the steps of the outline in
// compressBlock below. The steps are inlined into the compressor; the cursor and the sequence
// they move are its locals.
template <TableKind kTable, OutputMode kOutput, bool kFromZero, HistoryKind kHistory>
struct FastBlock {
  static constexpr bool kWide = kTable == TableKind::Index32;
  static constexpr bool kLimited = kOutput == OutputMode::Limited;
  static constexpr bool kFill = kOutput == OutputMode::Fill;
  static constexpr bool kHasHistory = kHistory != HistoryKind::None;
  static constexpr bool kPrefix = kHistory == HistoryKind::Prefix;
  static constexpr bool kAttached = kHistory == HistoryKind::Attached;
  // External and attached histories are separate runs of memory, reached by index arithmetic.
  static constexpr bool kSeparate = kHistory == HistoryKind::External || kAttached;
  static_assert(!kHasHistory || (kWide && !kFromZero && !kFill),
                "a history needs 32-bit indices continued from the stream and a bounded output");
  using Hashes = Table<kTable>;

  const Table<kTable> table;
  const uint8_t* const src;
  const size_t n;
  const uint8_t* const iend;
  // Probes beyond n - 11 stop. (Inputs too short for a match never probe; their limit is kept
  // inside the input so that no pointer before it is formed.)
  const uint8_t* const anchorLimit;
  // No match is counted into the last 5 bytes: 6 bytes past the probe limit. (Kept apart from
  // the probe limit, not derived from it at each use: that costs fewer instructions per
  // match in the loop as it is written now.)
  const uint8_t* const matchLimitPoint;
  uint8_t* const olimit;
  const uint32_t startIndex;
  const bool rejectBelowStart;
  // Read once: the table stores could alias the arguments, which would force a reload per search.
  const unsigned firstProbeCount;
  // Index arithmetic on addresses: index(p) = p - base and position(i) = base + i, with base
  // the address that index 0 would have. It is kept as an integer because it may lie outside
  // any object; only positions of the input are ever formed from it.
  const uintptr_t base;
  // A candidate index is usable only if it is within reach and not left over from an earlier
  // input; in 16-bit mode every index of the input is within reach by construction.
  const uint32_t lowestIndex;
  // Where an index lies. Below the first index of the input it names a history byte: in the
  // prefix the ordinary arithmetic finds it, a separate history has an index base of its own.
  const uintptr_t historyBase;
  const uint8_t* const historyStart;
  const uint8_t* const historyEnd;
  const uint32_t* const dictionarySlots;
  const uint32_t dictionaryShift;

  explicit FastBlock(const CompressArgs& a)
      : table(a.state),
        src(a.src),
        n(static_cast<size_t>(a.srcSize)),
        iend(src + n),
        anchorLimit(n >= static_cast<size_t>(kMinInputForMatch) ? iend - (kMatchStartMargin - 1) : src),
        matchLimitPoint(anchorLimit + (kMatchStartMargin - 1 - kLastLiterals)),
        olimit(a.dst + a.dstCapacity),
        startIndex(kFromZero ? 0 : a.startIndex),
        rejectBelowStart(kFromZero ? false : a.rejectBelowStart),
        firstProbeCount(static_cast<unsigned>(a.acceleration) << kSkipTrigger),
        base(reinterpret_cast<uintptr_t>(src) - (kFromZero ? 0 : startIndex)),
        lowestIndex(kHasHistory && !kAttached ? a.lowestIndex : 0),
        historyBase(kSeparate ? reinterpret_cast<uintptr_t>(a.historyEnd) - startIndex : 0),
        historyStart(kSeparate ? a.historyStart : nullptr),
        historyEnd(kSeparate ? a.historyEnd : nullptr),
        dictionarySlots(kAttached ? a.dictionarySlots : nullptr),
        dictionaryShift(kAttached ? a.dictionaryShift : 0) {}

  // ---- Places and candidates ----

  KWO_FORCE_INLINE const uint8_t* matchLimit() const { return matchLimitPoint; }
  KWO_FORCE_INLINE uint32_t indexOf(const uint8_t* p) const {
    return static_cast<uint32_t>(reinterpret_cast<uintptr_t>(p) - base);
  }
  KWO_FORCE_INLINE const uint8_t* positionOf(uint32_t index) const {
    return reinterpret_cast<const uint8_t*>(base + index);
  }
  KWO_FORCE_INLINE bool rejected(uint32_t candidate, uint32_t current) const {
    if constexpr (kWide) {
      if constexpr (kHasHistory && !kAttached) {
        if (candidate < lowestIndex) return true;
      }
      return candidate + kMaxDistance < current;
    } else {
      (void)current;
      return rejectBelowStart && candidate < startIndex;
    }
  }
  // The slot of a hash; in attached mode a slot older than the input defers to the dictionary.
  KWO_FORCE_INLINE uint32_t lookup(size_t h) const {
    uint32_t candidate = table.get(h);
    if constexpr (kAttached) {
      if (candidate < startIndex) candidate = dictionarySlots[h] + dictionaryShift;
    }
    return candidate;
  }
  KWO_FORCE_INLINE const uint8_t* candidateAt(uint32_t candidate) const {
    if constexpr (kSeparate) {
      if (candidate < startIndex) return reinterpret_cast<const uint8_t*>(historyBase + candidate);
    }
    return positionOf(candidate);
  }
  // End of the match at p whose candidate is m (index mIndex): 4 bytes are known to agree. A
  // candidate in a separate history is compared up to the history end and, if it agrees all
  // the way there, goes on against the input's first bytes, which is how the decoder will copy
  // it.
  KWO_FORCE_INLINE const uint8_t* matchEndOf(const uint8_t* p, const uint8_t* m,
                                             [[maybe_unused]] uint32_t mIndex) const {
    if constexpr (kSeparate) {
      if (mIndex < startIndex) {
        const uint8_t* limit = p + (historyEnd - m);
        if (limit > matchLimit()) limit = matchLimit();
        const uint8_t* end = p + kMinMatch + bytes::countEqual(p + kMinMatch, m + kMinMatch, limit);
        if (end == limit) end += bytes::countEqual(end, src, matchLimit());
        return end;
      }
    }
    return p + kMinMatch + bytes::countEqual(p + kMinMatch, m + kMinMatch, matchLimit());
  }
  // The first step of matchEndOf (the 8 bytes after the first 4 on both sides), taken before
  // the probe's branch is resolved: a found match usually mispredicts that branch, and the
  // words are then loaded already. Outside a separate history (whose end may lie within 12
  // bytes of a candidate) both words lie within the input or the prefix.
  static KWO_FORCE_INLINE uint64_t firstWords([[maybe_unused]] const uint8_t* p, [[maybe_unused]] const uint8_t* m) {
    if constexpr (kSeparate) return 0;
    else return bytes::load64(m + kMinMatch) ^ bytes::load64(p + kMinMatch);
  }
  KWO_FORCE_INLINE const uint8_t* matchEndFrom(const uint8_t* p, const uint8_t* m, [[maybe_unused]] uint64_t diff,
                                               uint32_t mIndex) const {
    if constexpr (!kSeparate) {
      if (KWO_LIKELY(p + kMinMatch + 8 <= matchLimit())) {
        if (diff) return p + kMinMatch + (static_cast<unsigned>(__builtin_ctzll(diff)) >> 3);
        return p + kMinMatch + 8 + bytes::countEqual(p + kMinMatch + 8, m + kMinMatch + 8, matchLimit());
      }
    }
    return matchEndOf(p, m, mIndex);
  }
  // How far back the backward extension may take the candidate.
  KWO_FORCE_INLINE const uint8_t* lowestMatchStart(const CompressArgs& a, [[maybe_unused]] uint32_t mIndex) const {
    if constexpr (kPrefix) return a.prefixStart;
    if constexpr (kSeparate) {
      if (mIndex < startIndex) return historyStart;
    }
    return src;
  }

  // ---- The steps ----

  // Where the probes begin: the first byte, or where a limited call left off; the first byte
  // is inserted, and the first probe's hash and slot are read ahead.
  KWO_FORCE_INLINE void begin(const CompressArgs& a, Cursor& at) const {
    if constexpr (kOutput == OutputMode::Unlimited) {
      if (a.resumeProbe != nullptr) {
        at.ip = a.resumeProbe;
        at.anchor = a.resumeAnchor;
        at.op = a.resumeOutput;
      }
    }
    if (at.ip == src) {
      table.put(Hashes::hash(at.ip), indexOf(at.ip));
      at.ip++;
    }
    at.forwardHash = Hashes::hash(at.ip);
    at.forwardCandidate = lookup(at.forwardHash);
  }

  // A limited block whose remaining room covers the worst case of the input still to be
  // written (m + m/255 + 16 for m bytes from the anchor, taken here with a rounder m/128)
  // cannot fail any more, and a limited call that does not fail writes exactly the bytes of
  // an unlimited one; so the rest goes to the unlimited body, which makes none of the
  // tests. With the usual capacity of a frame block (one byte below the input) that
  // happens after the first few kilobytes of any block that compresses at all.
  KWO_FORCE_INLINE bool cannotFailAnyMore(const Cursor& at) const {
    const size_t rest = static_cast<size_t>(iend - at.anchor);
    return KWO_UNLIKELY(static_cast<size_t>(olimit - at.op) >= rest + (rest >> 7) + 16);
  }
  static KWO_FORCE_INLINE CompressArgs resumedArgs(const CompressArgs& a, const Cursor& at) {
    CompressArgs resumed = a;
    resumed.resumeProbe = at.ip;
    resumed.resumeAnchor = at.anchor;
    resumed.resumeOutput = at.op;
    return resumed;
  }

  // Search: probe ever faster until a candidate's first 4 bytes match (true: ip and the match
  // are set), or until the probe limit (false). The probes come in runs of one step length
  // (1 once, then 64 each of acceleration, acceleration + 1, ...), and each run ends at its
  // last probe or at the last probe whose successor stays within the probe limit, whichever
  // comes first, so the inner loop has one bound to test.
  KWO_FORCE_INLINE bool search(Cursor& at, Sequence& seq) const {
    const uint8_t* forward = at.ip;
    uintptr_t step = 1;
    uintptr_t runLength = 1;
    uintptr_t nextStep = static_cast<uintptr_t>(firstProbeCount >> kSkipTrigger);
    if (nextStep == 1) {  // the first probe and the next 64 all step by 1
      runLength = 65;
      nextStep = 2;
    }
    for (;;) {
      // A probe p may go ahead while p + step stays within the limit, that is while it is
      // less than `reach` bytes past the run's first probe.
      const uintptr_t room = static_cast<uintptr_t>(anchorLimit - forward);
      if (KWO_UNLIKELY(room < step)) return false;
      const uintptr_t span = runLength * step;
      const uintptr_t reach = room + 1 - step;
      const uintptr_t stop = reinterpret_cast<uintptr_t>(forward) + (span < reach ? span : reach);
      do {
        const size_t h = at.forwardHash;
        const uint32_t current = indexOf(forward);
        const uint32_t candidate = at.forwardCandidate;
        const uint8_t* const next = forward + step;
        at.forwardHash = Hashes::hash(next);
        table.put(h, current);
        at.forwardCandidate = lookup(at.forwardHash);
        if (!rejected(candidate, current)) {
          seq.match = candidateAt(candidate);
          seq.words = firstWords(forward, seq.match);
          computeHere(seq.words);
          if (bytes::load32(seq.match) == bytes::load32(forward)) {
            at.ip = forward;
            if constexpr (kSeparate) {
              seq.matchIndex = candidate;
              seq.matchOffset = current - candidate;
            }
            if constexpr (kFill) at.filledProbe = at.ip;
            return true;
          }
        }
        forward = next;
      } while (reinterpret_cast<uintptr_t>(forward) < stop);
      step = nextStep++;
      runLength = 64;
    }
  }

  // Where the match ends does not depend on how far it reaches back (the bytes passed
  // backward are equal too), so it is counted first: the processor can then work out the
  // next position while the backward extension and the literal copy are still running.
  KWO_FORCE_INLINE void countForward(const Cursor& at, Sequence& seq) const {
    seq.matchEnd = matchEndFrom(at.ip, seq.match, seq.words, seq.matchIndex);
  }

  // Extend backward over bytes the probe skipped.
  KWO_FORCE_INLINE void extendBackward(const CompressArgs& a, Cursor& at, Sequence& seq) const {
    const uint8_t* const matchLow = lowestMatchStart(a, seq.matchIndex);
    while (at.ip > at.anchor && seq.match > matchLow && KWO_UNLIKELY(at.ip[-1] == seq.match[-1])) {
      at.ip--;
      seq.match--;
    }
  }

  // The token's place, the literal length and the literals from the anchor to ip.
  KWO_FORCE_INLINE Flow writeLiterals(Cursor& at, Sequence& seq) const {
    const size_t litLength = static_cast<size_t>(at.ip - at.anchor);
    seq.token = at.op;
    if constexpr (kLimited) {
      if (KWO_UNLIKELY(at.op + 1 + litLength + litLength / 255 + 8 > olimit)) return Flow::NoRoom;
    }
    if constexpr (kFill) {
      if (KWO_UNLIKELY(at.op + litLength + extensionBytes(litLength) + 12 > olimit)) return Flow::LastLiterals;
    }
    uint8_t* op = at.op + 1;
    if (litLength >= static_cast<size_t>(kRunMask)) {
      seq.literalCode = kRunMask << 4;
      op = writeLengthExtension(op, litLength - kRunMask);
    } else {
      seq.literalCode = static_cast<unsigned>(litLength) << 4;
    }
    // One 16-byte move covers most runs. With an ample capacity there is always room for
    // it: the output never runs ahead of the input by more than its length extensions, and
    // the worst-case bound leaves more than 15 bytes beyond the last sequence's literals.
    // A limited capacity only promises 7 bytes of slack, so it takes the move only where
    // the room is there. The move must not read past the input's end either.
    const uint8_t* const anchor = at.anchor;
    const bool roomToRead = reinterpret_cast<uintptr_t>(anchor) + 16 <= reinterpret_cast<uintptr_t>(iend);
    if (KWO_LIKELY(roomToRead) && (kOutput == OutputMode::Unlimited || KWO_LIKELY(op + 16 <= olimit))) {
      bytes::copyFixed<16>(op, anchor);
      if (KWO_UNLIKELY(litLength > 16)) bytes::wildCopy8(op + 16, anchor + 16, op + litLength);
    } else {
      bytes::wildCopy8(op, anchor, op + litLength);
    }
    at.op = op + litLength;
    return Flow::Next;
  }

  // The offset and the match length, which completes the token; the match end becomes the
  // anchor. Fill mode may shorten the match to end inside the capacity. LastLiterals when the
  // match ends at or past the probe limit.
  KWO_FORCE_INLINE Flow writeMatch(Cursor& at, Sequence& seq) const {
    if constexpr (kFill) {
      if (KWO_UNLIKELY(at.op + 11 > olimit)) {
        at.op = seq.token;
        return Flow::LastLiterals;
      }
    }
    if constexpr (kSeparate) bytes::store16(at.op, static_cast<uint16_t>(seq.matchOffset));
    else bytes::store16(at.op, static_cast<uint16_t>(at.ip - seq.match));
    at.op += 2;

    size_t matchCode = static_cast<size_t>(seq.matchEnd - at.ip) - kMinMatch;
    at.ip = seq.matchEnd;

    if constexpr (kLimited) {
      if (KWO_UNLIKELY(at.op + 6 + extensionBytes(matchCode) > olimit)) return Flow::NoRoom;
    }
    if constexpr (kFill) {
      if (KWO_UNLIKELY(at.op + 6 + extensionBytes(matchCode) > olimit)) {
        const size_t shortened = static_cast<size_t>(olimit - at.op) * 255 - 1516;
        at.ip -= matchCode - shortened;
        matchCode = shortened;
        if (at.ip <= at.filledProbe) {
          // The table already names positions beyond the new match end; forget them.
          for (const uint8_t* p = at.ip; p <= at.filledProbe; p++) table.put(Hashes::hash(p), 0);
        }
      }
    }
    if (matchCode >= static_cast<size_t>(kRunMask)) {
      *seq.token = static_cast<uint8_t>(seq.literalCode + kRunMask);
      at.op = writeLengthExtension(at.op, matchCode - kRunMask);
    } else {
      *seq.token = static_cast<uint8_t>(seq.literalCode + matchCode);
    }
    at.anchor = at.ip;
    // No probe goes past the probe limit, so there is nothing to search after this match.
    if (at.ip >= anchorLimit) return Flow::LastLiterals;
    return Flow::Next;
  }

  // Right after a match: the position two bytes back is inserted, and the match end is tried
  // at once (true: a match starts there, with no literals before it; its sequence is begun).
  // Either way the slot of the position after it is read ahead for the search.
  KWO_FORCE_INLINE bool matchAtEnd(Cursor& at, Sequence& seq) const {
    const uint8_t* const ip = at.ip;
    table.put(Hashes::hash(ip - 2), indexOf(ip - 2));

    const size_t h = Hashes::hash(ip);
    const uint32_t current = indexOf(ip);
    const uint32_t candidate = lookup(h);
    table.put(h, current);
    at.forwardHash = Hashes::hash(ip + 1);
    at.forwardCandidate = lookup(at.forwardHash);
    if (!rejected(candidate, current)) {
      seq.match = candidateAt(candidate);
      uint64_t endWords = firstWords(ip, seq.match);
      computeHere(endWords);
      if (bytes::load32(seq.match) == bytes::load32(ip)) {
        if constexpr (kSeparate) seq.matchOffset = current - candidate;
        seq.matchEnd = matchEndFrom(ip, seq.match, endWords, candidate);
        seq.token = at.op++;
        seq.literalCode = 0;
        return true;
      }
    }
    return false;
  }

  // The last literals from the anchor to the input end (fill mode: as many as fit), and the
  // result.
  KWO_FORCE_INLINE int finish(const CompressArgs& a, Cursor& at) const {
    size_t lastRun = static_cast<size_t>(src + n - at.anchor);
    if constexpr (kLimited) {
      if (at.op + lastLiteralsCost(lastRun) > olimit) return 0;
    }
    if constexpr (kFill) {
      if (at.op + lastLiteralsCost(lastRun) > olimit) {
        const size_t room = static_cast<size_t>(olimit - at.op);
        lastRun = (room - 1) - ((room + 240) >> 8);
      }
      *a.consumed = static_cast<int>(at.anchor - src) + static_cast<int>(lastRun);
    }
    uint8_t* op = writeLiteralLength(at.op, lastRun);
    std::memcpy(op, at.anchor, lastRun);
    op += lastRun;
    return static_cast<int>(op - a.dst);
  }
};

}  // namespace detail

// Compresses one block. The bookkeeping of the state (indices, table mode) is the caller's;
// this only reads and writes the table. Result: bytes written, or 0 (limited mode) when the
// block does not fit.
//
// kFromZero says that the first input byte has index 0 and no slot needs the start test, as
// after every full reset: the index base is then the input itself, which frees a register in
// the hot loop. kHistory says where matches may reach besides the input (see above).
template <TableKind kTable, OutputMode kOutput, bool kFromZero, HistoryKind kHistory = HistoryKind::None>
KWO_FORCE_INLINE int compressBlock(const CompressArgs& a) {
  using detail::Flow;
  const detail::FastBlock<kTable, kOutput, kFromZero, kHistory> b(a);
  detail::Cursor at{a.src, a.src, a.dst, a.src, 0, 0};
  detail::Sequence seq{};
  if (b.n < static_cast<size_t>(kMinInputForMatch)) goto lastLiterals;
  b.begin(a, at);
  for (;;) {
    if constexpr (kOutput == OutputMode::Limited) {
      if (b.cannotFailAnyMore(at)) {
        return compressBlock<kTable, OutputMode::Unlimited, kFromZero, kHistory>(b.resumedArgs(a, at));
      }
    }
    if (!b.search(at, seq)) break;
    b.countForward(at, seq);
    b.extendBackward(a, at, seq);
    {
      Flow flow = b.writeLiterals(at, seq);
      // Each match is written, then its end tried at once for the next one.
      while (flow == Flow::Next) {
        flow = b.writeMatch(at, seq);
        if (flow != Flow::Next) break;
        if (!b.matchAtEnd(at, seq)) break;
      }
      if (flow == Flow::NoRoom) return 0;
      if (flow == Flow::LastLiterals) break;
    }
    at.ip++;
  }
lastLiterals:
  return b.finish(a, at);
}

}  // namespace kwo::block
