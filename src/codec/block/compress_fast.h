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
//     bounds below always leave that room. Match lengths are counted 8 bytes at a time for
//     the first 20, then 32 at a time (a match that gets past 20 bytes usually goes on for
//     dozens); the backward extension, when it passes one byte, 8 at a time, the rest below 8
//     in one word.
//
// Indices instead of pointers. The table holds 32- or 16-bit indices: the first input byte has
// the stream's `nextIndex` and each following byte one more. A slot that names a position more
// than 65535 bytes back, or (after a cheap reset that kept the table) a position of an earlier
// input, is rejected before its bytes are read, so stale slots can never produce a match. The
// one exception is a table that started cleared with no history: there every slot names a
// position of this input, so its bytes are read anyway and the distance test is folded into
// the 4-byte comparison, one branch instead of two.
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
  KWO_FORCE_INLINE void put(size_t h, uint32_t index) { slots[h] = static_cast<Slot>(index); }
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

// Compresses one block. The bookkeeping of the state (indices, table mode) is the caller's;
// this only reads and writes the table. Result: bytes written, or 0 (limited mode) when the
// block does not fit.
//
// kFromZero says that the first input byte has index 0 and no slot needs the start test, as
// after every full reset: the index base is then the input itself, which frees a register in
// the hot loop. kHistory says where matches may reach besides the input (see above).
template <TableKind kTable, OutputMode kOutput, bool kFromZero, HistoryKind kHistory = HistoryKind::None>
KWO_FORCE_INLINE int compressFast(const CompressArgs& a) {
  constexpr bool kWide = kTable == TableKind::Index32;
  constexpr bool kLimited = kOutput == OutputMode::Limited;
  constexpr bool kFill = kOutput == OutputMode::Fill;
  constexpr bool kHasHistory = kHistory != HistoryKind::None;
  constexpr bool kPrefix = kHistory == HistoryKind::Prefix;
  constexpr bool kAttached = kHistory == HistoryKind::Attached;
  // External and attached histories are separate runs of memory, reached by index arithmetic.
  constexpr bool kSeparate = kHistory == HistoryKind::External || kAttached;
  static_assert(!kHasHistory || (kWide && !kFromZero && !kFill),
                "a history needs 32-bit indices continued from the stream and a bounded output");

  Table<kTable> table(a.state);
  const uint8_t* const src = a.src;
  const size_t n = static_cast<size_t>(a.srcSize);
  const uint8_t* const iend = src + n;
  // Probes beyond n - 11 stop. (Inputs too short for a match never probe; their limit is kept
  // inside the input so that no pointer before it is formed.)
  const uint8_t* const anchorLimit =
      n >= static_cast<size_t>(kMinInputForMatch) ? iend - (kMatchStartMargin - 1) : src;
  // The match limit is 6 bytes past the probe limit; deriving it keeps one register free.
#define KWO_MATCH_LIMIT (anchorLimit + (kMatchStartMargin - 1 - kLastLiterals))
  uint8_t* op = a.dst;
  uint8_t* const olimit = a.dst + a.dstCapacity;
  const uint32_t startIndex = kFromZero ? 0 : a.startIndex;
  const bool rejectBelowStart = kFromZero ? false : a.rejectBelowStart;
  // Read once: the table stores could alias the arguments, which would force a reload per search.
  const unsigned firstProbeCount = static_cast<unsigned>(a.acceleration) << kSkipTrigger;

  const uint8_t* ip = src;
  const uint8_t* anchor = src;
  const uint8_t* filledProbe = src;  // fill mode: probe of the most recent search hit

  // Index arithmetic on addresses: index(p) = p - base and position(i) = base + i, with base
  // the address that index 0 would have. It is kept as an integer because it may lie outside
  // any object; only positions of the input are ever formed from it.
  const uintptr_t base = reinterpret_cast<uintptr_t>(src) - (kFromZero ? 0 : startIndex);
  auto indexOf = [base](const uint8_t* p) -> uint32_t {
    return static_cast<uint32_t>(reinterpret_cast<uintptr_t>(p) - base);
  };
  auto positionOf = [base](uint32_t index) -> const uint8_t* {
    return reinterpret_cast<const uint8_t*>(base + index);
  };
  // A candidate index is usable only if it is within reach and not left over from an earlier
  // input; in 16-bit mode every index of the input is within reach by construction.
  [[maybe_unused]] const uint32_t lowestIndex = kHasHistory && !kAttached ? a.lowestIndex : 0;
  auto rejected = [&](uint32_t candidate, uint32_t current) -> bool {
    if constexpr (kWide) {
      if constexpr (kHasHistory && !kAttached) {
        if (candidate < lowestIndex) return true;
      }
      return candidate + kMaxDistance < current;
    } else {
      (void)current;
      return rejectBelowStart && candidate < startIndex;
    }
  };

  // With a table that started cleared and no history, every slot names 0 or an earlier
  // position of this input, so a candidate's bytes can be read whatever its distance: the
  // distance test then joins the 4-byte test in one branch, instead of taking a branch of its
  // own that goes either way on data with matches both near and far.
  constexpr bool kReadAnySlot = kWide && kFromZero && !kHasHistory;
  auto fourBytesAgree = [&](uint32_t candidate, uint32_t current, const uint8_t* p, const uint8_t* m) -> bool {
    if constexpr (kReadAnySlot) {
      const uint32_t beyondReach = (current - candidate) >> 16;  // not 0 past kMaxDistance
      return ((bytes::load32(m) ^ bytes::load32(p)) | beyondReach) == 0;
    } else {
      (void)candidate;
      (void)current;
      return bytes::load32(m) == bytes::load32(p);
    }
  };

  // Where an index lies. Below the first index of the input it names a history byte: in the
  // prefix the ordinary arithmetic finds it, a separate history has an index base of its own.
  [[maybe_unused]] const uintptr_t historyBase =
      kSeparate ? reinterpret_cast<uintptr_t>(a.historyEnd) - startIndex : 0;
  [[maybe_unused]] const uint8_t* const historyStart = kSeparate ? a.historyStart : nullptr;
  [[maybe_unused]] const uint8_t* const historyEnd = kSeparate ? a.historyEnd : nullptr;
  [[maybe_unused]] const uint32_t* const dictionarySlots = kAttached ? a.dictionarySlots : nullptr;
  [[maybe_unused]] const uint32_t dictionaryShift = kAttached ? a.dictionaryShift : 0;
  // The slot of a hash; in attached mode a slot older than the input defers to the dictionary.
  auto lookup = [&](size_t h) -> uint32_t {
    uint32_t candidate = table.get(h);
    if constexpr (kAttached) {
      if (candidate < startIndex) candidate = dictionarySlots[h] + dictionaryShift;
    }
    return candidate;
  };
  auto candidateAt = [&](uint32_t candidate) -> const uint8_t* {
    if constexpr (kSeparate) {
      if (candidate < startIndex) return reinterpret_cast<const uint8_t*>(historyBase + candidate);
    }
    return positionOf(candidate);
  };
  // End of the match at p whose candidate is m (index mIndex): 4 bytes are known to agree. A
  // candidate in a separate history is compared up to the history end and, if it agrees all
  // the way there, goes on against the input's first bytes, which is how the decoder will copy
  // it.
  auto matchEndOf = [&](const uint8_t* p, const uint8_t* m, [[maybe_unused]] uint32_t mIndex) -> const uint8_t* {
    if constexpr (kSeparate) {
      if (mIndex < startIndex) {
        const uint8_t* limit = p + (historyEnd - m);
        if (limit > KWO_MATCH_LIMIT) limit = KWO_MATCH_LIMIT;
        const uint8_t* end = p + kMinMatch + bytes::countEqual(p + kMinMatch, m + kMinMatch, limit);
        if (end == limit) end += bytes::countEqual(end, src, KWO_MATCH_LIMIT);
        return end;
      }
    }
    return p + kMinMatch + bytes::countEqual(p + kMinMatch, m + kMinMatch, KWO_MATCH_LIMIT);
  };
  // The first step of matchEndOf (the 8 bytes after the first 4 on both sides), taken before
  // the probe's branch is resolved: a found match usually mispredicts that branch, and the
  // words are then loaded already. Outside a separate history (whose end may lie within 12
  // bytes of a candidate) both words lie within the input or the prefix.
  auto firstWords = [&]([[maybe_unused]] const uint8_t* p, [[maybe_unused]] const uint8_t* m) -> uint64_t {
    if constexpr (kSeparate) return 0;
    else return bytes::load64(m + kMinMatch) ^ bytes::load64(p + kMinMatch);
  };
  auto matchEndFrom = [&](const uint8_t* p, const uint8_t* m, [[maybe_unused]] uint64_t diff,
                          uint32_t mIndex) -> const uint8_t* {
    if constexpr (!kSeparate) {
      if (KWO_LIKELY(p + kMinMatch + 8 <= KWO_MATCH_LIMIT)) {
        if (diff) return p + kMinMatch + (static_cast<unsigned>(__builtin_ctzll(diff)) >> 3);
        return p + kMinMatch + 8 + bytes::countEqual<true>(p + kMinMatch + 8, m + kMinMatch + 8, KWO_MATCH_LIMIT);
      }
    }
    return matchEndOf(p, m, mIndex);
  };
  // How far back the backward extension may take the candidate.
  auto lowestMatchStart = [&]([[maybe_unused]] uint32_t mIndex) -> const uint8_t* {
    if constexpr (kPrefix) return a.prefixStart;
    if constexpr (kSeparate) {
      if (mIndex < startIndex) return historyStart;
    }
    return src;
  };

  if (n < static_cast<size_t>(kMinInputForMatch)) goto lastLiterals;

  if constexpr (kOutput == OutputMode::Unlimited) {
    if (a.resumeProbe != nullptr) {
      ip = a.resumeProbe;
      anchor = a.resumeAnchor;
      op = a.resumeOutput;
    }
  }
  if (ip == src) {
    table.put(Table<kTable>::hash(ip), indexOf(ip));
    ip++;
  }

  {
    // The hash and the slot of the coming probe, read one probe ahead. A slot is read only
    // after the previous probe has stored its own index, as a probe at a time would see it.
    size_t forwardHash = Table<kTable>::hash(ip);
    uint32_t forwardCandidate = lookup(forwardHash);
    for (;;) {
      const uint8_t* match;
      const uint8_t* matchEnd;
      uint64_t words;
      uint8_t* token;
      unsigned literalCode;  // the token's high nibble, kept apart until the match length is known
      // Index and distance of the candidate, needed only with a separate history (dead otherwise).
      [[maybe_unused]] uint32_t matchIndex = 0;
      [[maybe_unused]] uint32_t matchOffset = 0;

      // A limited block whose remaining room covers the worst case of the input still to be
      // written (m + m/255 + 16 for m bytes from the anchor, taken here with a rounder m/128)
      // cannot fail any more, and a limited call that does not fail writes exactly the bytes of
      // an unlimited one; so the rest goes to the unlimited body, which makes none of the
      // tests. With the usual capacity of a frame block (one byte below the input) that
      // happens after the first few kilobytes of any block that compresses at all.
      if constexpr (kLimited) {
        const size_t rest = static_cast<size_t>(iend - anchor);
        if (KWO_UNLIKELY(static_cast<size_t>(olimit - op) >= rest + (rest >> 7) + 16)) {
          CompressArgs resumed = a;
          resumed.resumeProbe = ip;
          resumed.resumeAnchor = anchor;
          resumed.resumeOutput = op;
          return compressFast<kTable, OutputMode::Unlimited, kFromZero, kHistory>(resumed);
        }
      }

      // Search: probe ever faster until a candidate's first 4 bytes match. The probes come in
      // runs of one step length (1 once, then 64 each of acceleration, acceleration + 1, ...),
      // and each run ends at its last probe or at the last probe whose successor stays within
      // the probe limit, whichever comes first, so the inner loop has one bound to test.
      {
        const uint8_t* forward = ip;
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
          if (KWO_UNLIKELY(room < step)) goto lastLiterals;
          const uintptr_t span = runLength * step;
          const uintptr_t reach = room + 1 - step;
          const uintptr_t stop = reinterpret_cast<uintptr_t>(forward) + (span < reach ? span : reach);
          do {
            const size_t h = forwardHash;
            const uint32_t current = indexOf(forward);
            const uint32_t candidate = forwardCandidate;
            const uint8_t* const next = forward + step;
            forwardHash = Table<kTable>::hash(next);
            table.put(h, current);
            forwardCandidate = lookup(forwardHash);
            if (kReadAnySlot || !rejected(candidate, current)) {
              match = candidateAt(candidate);
              words = firstWords(forward, match);
              computeHere(words);
              if (fourBytesAgree(candidate, current, forward, match)) {
                ip = forward;
                if constexpr (kSeparate) {
                  matchIndex = candidate;
                  matchOffset = current - candidate;
                }
                goto found;
              }
            }
            forward = next;
          } while (reinterpret_cast<uintptr_t>(forward) < stop);
          step = nextStep++;
          runLength = 64;
        }
      }
    found:
      if constexpr (kFill) filledProbe = ip;

      // Where the match ends does not depend on how far it reaches back (the bytes passed
      // backward are equal too), so it is counted first: the processor can then work out the
      // next position while the backward extension and the literal copy are still running.
      matchEnd = matchEndFrom(ip, match, words, matchIndex);

      // Extend backward over bytes the probe skipped.
      {
        const uint8_t* const matchLow = lowestMatchStart(matchIndex);
        // Usually not even one byte; where there are more (the probe skipped them), 8 at a time.
        if (ip > anchor && match > matchLow && KWO_UNLIKELY(ip[-1] == match[-1])) {
          const size_t ipRoom = static_cast<size_t>(ip - anchor);
          const size_t matchRoom = static_cast<size_t>(match - matchLow);
          const size_t room = ipRoom < matchRoom ? ipRoom : matchRoom;
          // The 8 bytes from both sides are readable (the probe is at least 12 bytes before
          // the input's end, the candidate before the probe), except in a separate history.
          const size_t back = 1 + bytes::countEqualBackward<!kSeparate>(ip - 1, match - 1, room - 1);
          ip -= back;
          match -= back;
        }
      }

      // Literals.
      {
        const size_t litLength = static_cast<size_t>(ip - anchor);
        token = op;
        if constexpr (kLimited) {
          if (KWO_UNLIKELY(op + 1 + litLength + litLength / 255 + 8 > olimit)) return 0;
        }
        if constexpr (kFill) {
          if (KWO_UNLIKELY(op + litLength + extensionBytes(litLength) + 12 > olimit)) goto lastLiterals;
        }
        op++;
        if (litLength >= static_cast<size_t>(kRunMask)) {
          literalCode = kRunMask << 4;
          op = writeLengthExtension(op, litLength - kRunMask);
        } else {
          literalCode = static_cast<unsigned>(litLength) << 4;
        }
        // One 16-byte move covers most runs. With an ample capacity there is always room for
        // it: the output never runs ahead of the input by more than its length extensions, and
        // the worst-case bound leaves more than 15 bytes beyond the last sequence's literals.
        // A limited capacity only promises 7 bytes of slack, so it takes the move only where
        // the room is there. The move must not read past the input's end either, which is
        // 11 bytes beyond the probe limit.
        const bool roomToRead = reinterpret_cast<uintptr_t>(anchor) + 16 <=
                                reinterpret_cast<uintptr_t>(anchorLimit) + (kMatchStartMargin - 1);
        if (KWO_LIKELY(roomToRead) && (kOutput == OutputMode::Unlimited || KWO_LIKELY(op + 16 <= olimit))) {
          bytes::copyFixed<16>(op, anchor);
          if (KWO_UNLIKELY(litLength > 16)) bytes::wildCopy8(op + 16, anchor + 16, op + litLength);
        } else {
          bytes::wildCopy8(op, anchor, op + litLength);
        }
        op += litLength;
      }

      // Match: offset and length; then try the match end at once for the next one.
      for (;;) {
        if constexpr (kFill) {
          if (KWO_UNLIKELY(op + 11 > olimit)) {
            op = token;
            goto lastLiterals;
          }
        }
        if constexpr (kSeparate) bytes::store16(op, static_cast<uint16_t>(matchOffset));
        else bytes::store16(op, static_cast<uint16_t>(ip - match));
        op += 2;

        size_t matchCode = static_cast<size_t>(matchEnd - ip) - kMinMatch;
        ip = matchEnd;

        if constexpr (kLimited) {
          if (KWO_UNLIKELY(op + 6 + extensionBytes(matchCode) > olimit)) return 0;
        }
        if constexpr (kFill) {
          if (KWO_UNLIKELY(op + 6 + extensionBytes(matchCode) > olimit)) {
            const size_t shortened = static_cast<size_t>(olimit - op) * 255 - 1516;
            ip -= matchCode - shortened;
            matchCode = shortened;
            if (ip <= filledProbe) {
              // The table already names positions beyond the new match end; forget them.
              for (const uint8_t* p = ip; p <= filledProbe; p++) table.put(Table<kTable>::hash(p), 0);
            }
          }
        }
        if (matchCode >= static_cast<size_t>(kRunMask)) {
          *token = static_cast<uint8_t>(literalCode + kRunMask);
          op = writeLengthExtension(op, matchCode - kRunMask);
        } else {
          *token = static_cast<uint8_t>(literalCode + matchCode);
        }
        anchor = ip;

        if (ip >= anchorLimit) goto lastLiterals;

        table.put(Table<kTable>::hash(ip - 2), indexOf(ip - 2));

        const size_t h = Table<kTable>::hash(ip);
        const uint32_t current = indexOf(ip);
        const uint32_t candidate = lookup(h);
        table.put(h, current);
        forwardHash = Table<kTable>::hash(ip + 1);
        forwardCandidate = lookup(forwardHash);
        if (kReadAnySlot || !rejected(candidate, current)) {
          match = candidateAt(candidate);
          uint64_t endWords = firstWords(ip, match);
          computeHere(endWords);
          if (fourBytesAgree(candidate, current, ip, match)) {
            if constexpr (kSeparate) matchOffset = current - candidate;
            matchEnd = matchEndFrom(ip, match, endWords, candidate);
            token = op++;
            literalCode = 0;
            continue;
          }
        }
        break;
      }

      ip++;
    }
  }

lastLiterals: {
  size_t lastRun = static_cast<size_t>(src + n - anchor);
  if constexpr (kLimited) {
    if (op + lastLiteralsCost(lastRun) > olimit) return 0;
  }
  if constexpr (kFill) {
    if (op + lastLiteralsCost(lastRun) > olimit) {
      lastRun = lastLiteralsFitting(static_cast<size_t>(olimit - op));
    }
    *a.consumed = static_cast<int>(anchor - src) + static_cast<int>(lastRun);
  }
  op = writeLiteralLength(op, lastRun);
  std::memcpy(op, anchor, lastRun);
  op += lastRun;
}
  return static_cast<int>(op - a.dst);
#undef KWO_MATCH_LIMIT
}

}  // namespace kwo::block
