// decode_block.h - the one procedure that decodes a KWO block under full bounds checking.
//
// Every public decoder (no history, a prefix that ends at dst, a large prefix, an external
// history, partial decoding, linked blocks) is this template instantiated with compile-time
// switches, so each variant gets its own specialised loop while the loop is written once.
//
// The guarantee is the same for any input, however malformed: the decoder reads only the
// srcSize bytes of the block and the history the caller declares, writes only inside the
// capacity, and reports a malformed block as -1 minus the input bytes consumed when the fault
// was found. What makes this fast is not fewer checks but cheaper ones, and that is what the
// two phases are for.
//
// The fast phase. Far from the ends of both buffers a sequence can be decoded with fixed-size
// moves that do not care how long the literal run or the match really is: the literals of a
// short run (0-14 bytes) are one 16-byte move, and a short match (4-18 bytes) with an offset of
// at least 8 is one 18-byte move. Those moves overshoot, so the phase keeps a guard band:
//   - it starts only when the capacity is at least 64 bytes and keeps going only while every
//     sequence it finishes leaves more than 64 bytes of output room. At the start of a
//     sequence there are thus at least 64 bytes: 14 literals plus the 16-byte literal move plus
//     an 18-byte match move fit with room to spare, and a long match copied in 32-byte strides
//     still ends well inside the buffer, since a match is only copied here when it ends more
//     than 64 bytes before the output end;
//   - a short literal run is copied only when 17 bytes of input follow the token, which covers
//     the 16-byte move and leaves the 2-byte offset inside the block; a long run only when 32
//     bytes of output room and 32 bytes of input remain after it, for the 32-byte strides.
// No move writes a byte 16 or more bytes past the end of the literals or match it belongs to
// (the 32-byte strides finish with a 16-byte move). The capacity would allow more, but a caller
// who decodes linked blocks into a ring buffer sized by KWO_decodeRingBufferSize relies on
// this: after wrapping to the start, the oldest history a match may still need sits only 16
// bytes ahead of the output position.
// Matches with offsets below 8 overlap their own output too closely for 8-byte moves; offsets
// 1, 2 and 4 become an 8-byte pattern stored repeatedly, and 3, 5, 6 and 7 get their first 8
// bytes built by hand (four single bytes, then four bytes from a point chosen so that they are
// already correct), after which the source sits a multiple of the offset and at least 8 bytes
// behind, so plain 8-byte strides reproduce the byte-by-byte overlap rule.
//
// The careful phase. Whatever the fast phase cannot finish - the sequence that comes too close
// to an end, and every sequence after it - is decoded with exact tests. A short sequence still
// takes a shortcut (16-byte literal move, 18-byte match move) when 16 input bytes follow the
// token and 32 bytes of output remain: 14 literals and an 18-byte match end exactly at the
// limit. Otherwise literals that come within 12 bytes of the output end or 8 bytes of the
// input end can only belong to the last sequence (a following match needs a 2-byte offset, a
// token and at least 5 last literals, and every match ends 12 bytes or more before the end of
// the data), so they must end exactly at the input end and fit the output; this is the only
// way a block decodes successfully. A match that ends within 12 bytes of the output end is
// copied byte by byte and must not reach into the last 5 bytes; everything else is copied in
// 8-byte strides, which may write 7 bytes past the match and so stay inside the capacity.
//
// History. Matches reach back from the output position to the prefix start (the first byte,
// contiguous with dst, that matches may use) and, below it, into an external history that
// lives elsewhere in memory and logically precedes the prefix. The offset check rejects a
// match that starts below all declared history. It is compiled out for a large prefix (65535
// bytes or more: no offset can leave it) and for an external history of 65536 bytes or more.
// The same holds for every variant once 65535 bytes of output lie behind the position, so the
// fast phase is compiled twice: a near copy with the history tests, left for good at that
// distance, and a far copy without them, where almost all of a large block is decoded.
// An offset of 0 would copy output bytes that have not been written yet; it is always
// rejected as malformed, tested together with the offset check and never on the hot path of
// short matches (which already require an offset of at least 8).
//
// Partial decoding has no history and stops once the (lowered) capacity is full: literals or a
// match that do not fit are cut at the output end instead of being a fault, a literal run that
// the block cuts short is taken as far as it goes, and decoding ends when the output is full or
// fewer than 3 input bytes remain after such a run. A block cut inside the length bytes of a
// literal run is malformed: the length is unknown, and its bytes are not literals.
//
// Lengths are compared as sizes (room = end - position) rather than as pointers past the end,
// so no pointer outside the buffers is ever formed, and the wrap-around tests the format
// prescribes are made explicitly.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>

#include "codec/block/sequence_format.h"
#include "codec/bytes.h"

// The same for a lambda, whose attribute goes after its parameter list.
#if defined(__GNUC__) || defined(__clang__)
#define KWO_LAMBDA_FORCE_INLINE __attribute__((always_inline))
#else
#define KWO_LAMBDA_FORCE_INLINE
#endif

namespace kwo::block {

// Where the matches of a block may reach back to.
enum class History {
  None,         // nothing before dst
  Prefix,       // prefixSize bytes that end exactly at dst (fewer than 65535)
  LargePrefix,  // a prefix of 65535 bytes or more: every offset stays inside, no check at all
  External,     // a prefix (possibly empty) plus a separate run of older bytes below it
};

namespace detail {

// For offsets 0-7: where the second 4 bytes of a match are taken from (relative to the match
// start) and how far the source then steps back so that 8-byte strides can take over.
inline constexpr uint8_t kSmallOffsetFirst[8] = {0, 1, 2, 1, 0, 4, 4, 4};
inline constexpr int8_t kSmallOffsetSecond[8] = {0, 0, 0, -1, -4, 1, 2, 3};

KWO_FORCE_INLINE bool addWraps(const void* p, size_t n) {
  return n > UINTPTR_MAX - reinterpret_cast<uintptr_t>(p);
}

// Writes the first 8 bytes of a match with an offset of 1 to 7 that starts at m, and returns
// the source of the byte op + 8 needs: a multiple of the offset and at least 8 bytes behind.
KWO_FORCE_INLINE const uint8_t* copySmallOffsetHead(uint8_t* op, const uint8_t* m, size_t offset) {
  op[0] = m[0];
  op[1] = m[1];
  op[2] = m[2];
  op[3] = m[3];
  m += kSmallOffsetFirst[offset];
  bytes::copyFixed<4>(op + 4, m);
  return m - kSmallOffsetSecond[offset];
}

// Copies [m, m + (end - op)) to op for a run of at least 17 bytes whose source lies 16 or more
// bytes behind (or elsewhere): 32-byte strides while more than 16 bytes remain, then one
// 16-byte move that ends exactly at end. Writes at most 15 bytes past end (the first stride,
// for a 17-byte run), and the last move needs no test: it may rewrite bytes already in place,
// but with the same values, since every byte it reads is already final.
KWO_FORCE_INLINE void copyLongFar(uint8_t* op, const uint8_t* m, size_t len) {
  uint8_t* const end = op + len;
  const uint8_t* const mEnd = m + len;
  do {
    bytes::copyFixed<16>(op, m);
    bytes::copyFixed<16>(op + 16, m + 16);
    op += 32;
    m += 32;
  } while (end - op > 16);
  bytes::copyFixed<16>(end - 16, mEnd - 16);
}

// A long match of the fast phase (19 bytes or more, offset 16 or more): up to 64 bytes it is two
// pairs of 16-byte moves, the first pair at the start and the second ending at the match end (or
// repeating the first pair below 32 bytes), so the common lengths take no length-dependent
// branch; each move reads only bytes already final, and nothing is written past max(len, 32),
// at most 13 bytes past the match. Longer matches go to the strides. Text and source code have
// many matches of 33-64 bytes, whose stride loop exit was the branch that mispredicted.
KWO_FORCE_INLINE void copyLongMatch(uint8_t* op, const uint8_t* m, size_t len) {
  if (KWO_UNLIKELY(len > 64)) {
    copyLongFar(op, m, len);
    return;
  }
  bytes::copyFixed<16>(op, m);
  bytes::copyFixed<16>(op + 16, m + 16);
  const size_t t = (len > 32 ? len : 32) - 32;
  bytes::copyFixed<16>(op + t, m + t);
  bytes::copyFixed<16>(op + t + 16, m + t + 16);
}

// Copies len bytes from op - offset in the fast phase. May write up to 15 bytes past the end;
// the fast phase only gets here when more than 64 bytes of room remain after the match.
KWO_FORCE_INLINE void copyMatchFast(uint8_t* op, const uint8_t* m, size_t offset, size_t len) {
  uint8_t* const end = op + len;
  if (offset < 8) {
    uint64_t pattern;
    if (offset == 1) {
      pattern = m[0] * 0x0101010101010101ULL;
    } else if (offset == 2) {
      pattern = bytes::loadNative<uint16_t>(m) * 0x0001000100010001ULL;
    } else if (offset == 4) {
      pattern = bytes::loadNative<uint32_t>(m) * 0x0000000100000001ULL;
    } else {
      const uint8_t* from = copySmallOffsetHead(op, m, offset);
      if (len > 8) bytes::wildCopy8(op + 8, from, end);
      return;
    }
    // A native load multiplied by a lane-repeating constant stores back as the same byte
    // pattern repeated, on either byte order.
    do {
      bytes::storeNative<uint64_t>(op, pattern);
      bytes::storeNative<uint64_t>(op + 8, pattern);
      op += 16;
    } while (op < end);
  } else if (offset < 16) {
    bytes::wildCopy8(op, m, end);
  } else {
    copyLongFar(op, m, len);
  }
}

// Copies len bytes from op - offset in the careful phase, where op + len is at most 12 bytes
// before the output end: the 8-byte strides may write 7 bytes past the match, no more.
KWO_FORCE_INLINE void copyMatchCareful(uint8_t* op, const uint8_t* m, size_t offset, size_t len) {
  uint8_t* const end = op + len;
  if (offset < 8) {
    const uint8_t* from = copySmallOffsetHead(op, m, offset);
    if (len > 8) bytes::wildCopy8(op + 8, from, end);
  } else {
    bytes::wildCopy8(op, m, end);
  }
}

// The short match of the fast phase and of the careful shortcut: 4-18 bytes at an offset of
// at least 8, moved as 18 bytes. Each 8-byte piece reads only bytes already in place (one
// 16-byte move would need an offset of 16; testing for it costs more than it saves).
KWO_FORCE_INLINE void copyShortMatch(uint8_t* op, const uint8_t* m) {
  bytes::copyFixed<8>(op, m);
  bytes::copyFixed<8>(op + 8, m + 8);
  bytes::copyFixed<2>(op + 16, m + 16);
}

// Copies exactly len bytes in increasing order, so a source that overlaps the destination
// repeats as the overlap rule says.
KWO_FORCE_INLINE void copyBytewise(uint8_t* op, const uint8_t* m, size_t len) {
  for (size_t i = 0; i < len; i++) op[i] = m[i];
}

// A match that starts k bytes before the prefix start: its first min(k, len) bytes are the
// ones that end the external history, the rest continue from the prefix start.
KWO_FORCE_INLINE void copyExternalMatch(uint8_t* op, size_t len, size_t k, const uint8_t* extEnd,
                                        const uint8_t* prefixStart) {
  if (len <= k) {
    std::memmove(op, extEnd - k, len);
    return;
  }
  std::memmove(op, extEnd - k, k);
  op += k;
  const size_t rest = len - k;
  if (rest > static_cast<size_t>(op - prefixStart)) {
    copyBytewise(op, prefixStart, rest);
  } else {
    std::memcpy(op, prefixStart, rest);
  }
}

// A match that runs into the last 12 bytes of the output, where the wild copies have no room:
// only its last 64 bytes go byte by byte. A long run (a block of zeros is one match ending 5
// bytes before the end) is copied at full speed up to there; those copies write at most 16
// bytes past what they are asked for, and the byte-by-byte tail rewrites that stretch in order.
KWO_FORCE_INLINE void copyMatchToEnd(uint8_t* op, size_t offset, size_t len) {
  if (len > 96) {
    const size_t head = len - 64;
    copyMatchFast(op, op - offset, offset, head);
    op += head;
    len = 64;
  }
  copyBytewise(op, op - offset, len);
}

// A literal length stops being read 15 bytes before the input end (b is then still 255): no
// complete block can go on there. Partial decoding accepts a block cut short, so it reads the
// rest of the length up to the input end; a length that the cut leaves incomplete is malformed,
// never literals made of its own bytes. Only the partial variant calls this: the others keep
// the loop they had.
KWO_FORCE_INLINE bool finishCutLength(unsigned& b, const uint8_t*& ip, const uint8_t* iend, size_t& litLen) {
  while (b == kExtensionGoesOn) {
    if (ip == iend) return false;
    b = *ip++;
    litLen += b;
  }
  return true;
}

// How the fast phase ended, which is where the careful phase begins: Start when no fast phase
// ran (the top of the careful loop), a careful step to continue at, a fault, or (near the
// prefix start only) Far: enough output lies behind the position that the history tests can go.
enum class FastExit { Start, Fault, CarefulLiterals, CarefulOffsetCheck, CarefulCopy, Far };

// From this much output behind the position on, no offset reaches before the prefix start.
inline constexpr size_t kFarDistance = kMaxDistance;

// The sequence being decoded, handed from the fast phase to the careful one mid-way.
struct Sequence {
  unsigned token;
  size_t litLen;
  size_t matchLen;
  size_t offset;
};

// What stays fixed while one block is decoded, and the two phases. The phases are inlined
// into decodeSequences; the positions and the sequence they move are its locals.
template <bool kPartial, History kHistory, bool kCheckOffset>
struct BlockDecoder {
  static constexpr bool kExternal = kHistory == History::External;
  static constexpr bool kLarge = kHistory == History::LargePrefix;
  static constexpr bool kCheck = kHistory == History::External ? kCheckOffset : !kLarge;

  const uint8_t* const src;
  const uint8_t* const iend;
  uint8_t* const dst;
  uint8_t* const oend;
  // Input limits clamped to src: every test against them compares a position that is always
  // at or after src, so a clamped limit gives the same answer without a pointer before src.
  const uint8_t* const iLimit4;
  const uint8_t* const iLimit15;
  const uint8_t* const iLimit16;
  const uint8_t* const iLimit17;
  const uint8_t* const prefixStart;
  const uint8_t* const extEnd;
  const size_t extSize;

  KWO_FORCE_INLINE BlockDecoder(const uint8_t* in, uint8_t* out, int srcSize, int capacity, const uint8_t* prefix,
                                const uint8_t* extStart, size_t externalSize)
      : src(in),
        iend(in + srcSize),
        dst(out),
        oend(out + capacity),
        iLimit4(srcSize > 4 ? iend - 4 : src),
        iLimit15(srcSize > 15 ? iend - 15 : src),
        iLimit16(srcSize > 16 ? iend - 16 : src),
        iLimit17(srcSize > 17 ? iend - 17 : src),
        prefixStart(prefix),
        extEnd(kExternal ? extStart + externalSize : nullptr),
        extSize(externalSize) {}

  // The offset check: a match may start no lower than the declared history allows.
  KWO_FORCE_INLINE bool reachesBeforeHistory(size_t offset, const uint8_t* op) const {
    if constexpr (!kCheck) return false;
    size_t allowed = static_cast<size_t>(op - prefixStart);
    if constexpr (kExternal) allowed += extSize;
    return offset > allowed;
  }
  KWO_FORCE_INLINE bool startsInPrefix(size_t offset, const uint8_t* op) const {
    if constexpr (kLarge) return true;
    return offset <= static_cast<size_t>(op - prefixStart);
  }
  KWO_FORCE_INLINE int fault(const uint8_t* ip) const { return -1 - static_cast<int>(ip - src); }

  // The fast phase, instantiated twice: near the prefix start (kNear) matches are tested
  // against the history; once 65535 bytes lie behind the output position, no offset can
  // reach before the prefix start, and the loop continues in a copy without those tests.
  // It runs only with a capacity of 64 bytes or more; oLimit64 lies 64 bytes before its end.
  template <bool kNear>
  KWO_FORCE_INLINE FastExit fastPhase(const uint8_t*& ip, uint8_t*& op, Sequence& q, uint8_t* const oLimit64) const {
    constexpr bool kAllInPrefix = kLarge || !kNear;
    // With a separate history the far test compares the position with a point computed once
    // (an integer: it may lie past the buffer); the difference there costs a register in the
    // loop that decodes most of a block after a dictionary.
    [[maybe_unused]] const uintptr_t farPoint = reinterpret_cast<uintptr_t>(prefixStart) + kFarDistance;
    auto inPrefix = [&](size_t off) KWO_LAMBDA_FORCE_INLINE -> bool {
      if constexpr (kAllInPrefix) return true;
      return startsInPrefix(off, op);
    };
    auto beforeHistory = [&](size_t off) KWO_LAMBDA_FORCE_INLINE -> bool {
      if constexpr (kAllInPrefix) return false;
      return reachesBeforeHistory(off, op);
    };
    unsigned token;
    size_t litLen;
    size_t matchLen;
    size_t offset;
    unsigned b;
    // The sequence goes to the careful phase only when this one hands over.
    auto handOver = [&](FastExit exit) KWO_LAMBDA_FORCE_INLINE -> FastExit {
      q = Sequence{token, litLen, matchLen, offset};
      return exit;
    };
    for (;;) {
      if constexpr (kNear && kExternal) {
        if (KWO_UNLIKELY(reinterpret_cast<uintptr_t>(op) >= farPoint)) return FastExit::Far;
      } else if constexpr (kNear && !kLarge) {
        if (KWO_UNLIKELY(static_cast<size_t>(op - prefixStart) >= kFarDistance)) return FastExit::Far;
      }
      token = *ip;
      litLen = tokenLiterals(token);
      if (KWO_LIKELY(litLen < kRunMask)) {
        // ip stays on the token while the literals and the offset are read and then moves
        // past both in one addition: the next token's address is a load, a shift and an add
        // away from this one's, the dependency chain that paces runs of short sequences.
        if (KWO_UNLIKELY(ip >= iLimit17)) {
          ip++;
          return handOver(FastExit::CarefulLiterals);
        }
        bytes::copyFixed<16>(op, ip + 1);
        offset = bytes::load16(ip + 1 + litLen);
        op += litLen;
        ip += litLen + 3;
      } else {
        ip++;
        if (ip >= iLimit15) return FastExit::Fault;
        do {
          b = *ip++;
          litLen += b;
        } while (b == kExtensionGoesOn && ip < iLimit15);
        if constexpr (kPartial) {
          if (!finishCutLength(b, ip, iend, litLen)) return FastExit::Fault;
        }
        if (addWraps(op, litLen) || addWraps(ip, litLen)) return FastExit::Fault;
        if (litLen + 32 > static_cast<size_t>(oend - op) || litLen + 32 > static_cast<size_t>(iend - ip)) {
          return handOver(FastExit::CarefulLiterals);
        }
        if (litLen <= 16) {
          bytes::copyFixed<16>(op, ip);
        } else {
          copyLongFar(op, ip, litLen);
        }
        op += litLen;
        ip += litLen;
        offset = bytes::load16(ip);
        ip += 2;
      }
      matchLen = tokenMatchCode(token);
      if (KWO_LIKELY(matchLen < kRunMask)) {
        matchLen += kMinMatch;
        if (KWO_UNLIKELY(op + matchLen >= oLimit64)) return handOver(FastExit::CarefulOffsetCheck);
        if (KWO_LIKELY(offset >= 8 && inPrefix(offset))) {
          copyShortMatch(op, op - offset);
          op += matchLen;
          continue;
        }
        if (offset == 0 || beforeHistory(offset)) return FastExit::Fault;
      } else {
        if (offset == 0 || beforeHistory(offset)) return FastExit::Fault;
        do {
          b = *ip++;
          if (ip >= iLimit4) return FastExit::Fault;
          matchLen += b;
        } while (b == kExtensionGoesOn);
        matchLen += kMinMatch;
        if (addWraps(op, matchLen)) return FastExit::Fault;
        if (matchLen + 64 >= static_cast<size_t>(oend - op)) return handOver(FastExit::CarefulCopy);
        if (KWO_LIKELY(offset >= 16 && inPrefix(offset))) {
          copyLongMatch(op, op - offset, matchLen);
          op += matchLen;
          continue;
        }
      }
      if (kExternal && !inPrefix(offset)) {
        copyExternalMatch(op, matchLen, offset - static_cast<size_t>(op - prefixStart), extEnd, prefixStart);
      } else {
        copyMatchFast(op, op - offset, offset, matchLen);
      }
      op += matchLen;
    }
  }

  // The careful phase, from where the fast phase left off (or from the start) to the end of
  // the block: its result, or a fault.
  KWO_FORCE_INLINE int carefulPhase(const uint8_t*& ip, uint8_t*& op, Sequence& q, FastExit entry) const {
    unsigned b;
    switch (entry) {
      case FastExit::CarefulLiterals:
        goto carefulLiterals;
      case FastExit::CarefulOffsetCheck:
        goto carefulOffsetCheck;
      case FastExit::CarefulCopy:
        goto carefulCopy;
      default:
        break;
    }
    for (;;) {
      q.token = *ip++;
      q.litLen = tokenLiterals(q.token);
      q.matchLen = tokenMatchCode(q.token);
      if (q.litLen < kRunMask && ip < iLimit16 && static_cast<size_t>(oend - op) >= 32) {
        bytes::copyFixed<16>(op, ip);
        op += q.litLen;
        ip += q.litLen;
        q.offset = bytes::load16(ip);
        ip += 2;
        if (q.matchLen < kRunMask && q.offset >= 8 && startsInPrefix(q.offset, op)) {
          copyShortMatch(op, op - q.offset);
          op += q.matchLen + kMinMatch;
          continue;
        }
        goto carefulMatchLength;
      }
      if (q.litLen == kRunMask) {
        if (ip >= iLimit15) return fault(ip);
        do {
          b = *ip++;
          q.litLen += b;
        } while (b == kExtensionGoesOn && ip < iLimit15);
        if constexpr (kPartial) {
          if (!finishCutLength(b, ip, iend, q.litLen)) return fault(ip);
        }
        if (addWraps(op, q.litLen) || addWraps(ip, q.litLen)) return fault(ip);
      }

    carefulLiterals:
      if (q.litLen + 12 > static_cast<size_t>(oend - op) || q.litLen + 8 > static_cast<size_t>(iend - ip)) {
        if constexpr (kPartial) {
          if (q.litLen > static_cast<size_t>(iend - ip)) q.litLen = static_cast<size_t>(iend - ip);
          if (q.litLen > static_cast<size_t>(oend - op)) q.litLen = static_cast<size_t>(oend - op);
          std::memcpy(op, ip, q.litLen);
          op += q.litLen;
          ip += q.litLen;
          if (op == oend || static_cast<size_t>(iend - ip) <= 2) return static_cast<int>(op - dst);
        } else {
          // The last sequence: it must use the input up to its end and fit the output.
          if (q.litLen != static_cast<size_t>(iend - ip) || q.litLen > static_cast<size_t>(oend - op)) return fault(ip);
          std::memcpy(op, ip, q.litLen);
          op += q.litLen;
          return static_cast<int>(op - dst);
        }
      } else {
        bytes::wildCopy8(op, ip, op + q.litLen);
        op += q.litLen;
        ip += q.litLen;
      }
      q.offset = bytes::load16(ip);
      ip += 2;
      q.matchLen = tokenMatchCode(q.token);

    carefulMatchLength:
      if (q.matchLen == kRunMask) {
        do {
          b = *ip++;
          if (ip >= iLimit4) return fault(ip);
          q.matchLen += b;
        } while (b == kExtensionGoesOn);
        if (addWraps(op, q.matchLen + kMinMatch)) return fault(ip);
      }
      q.matchLen += kMinMatch;

    carefulOffsetCheck:
      if (q.offset == 0 || reachesBeforeHistory(q.offset, op)) return fault(ip);

    carefulCopy:
      if (kExternal && !startsInPrefix(q.offset, op)) {
        if (q.matchLen + 5 > static_cast<size_t>(oend - op)) return fault(ip);
        copyExternalMatch(op, q.matchLen, q.offset - static_cast<size_t>(op - prefixStart), extEnd, prefixStart);
        op += q.matchLen;
        continue;
      }
      if (q.matchLen + 12 > static_cast<size_t>(oend - op)) {
        if constexpr (kPartial) {
          const size_t room = static_cast<size_t>(oend - op);
          const size_t n = q.matchLen < room ? q.matchLen : room;
          copyMatchToEnd(op, q.offset, n);
          op += n;
          if (op == oend) return static_cast<int>(op - dst);
          continue;
        } else {
          if (q.matchLen + 5 > static_cast<size_t>(oend - op)) return fault(ip);
          copyMatchToEnd(op, q.offset, q.matchLen);
          op += q.matchLen;
          continue;
        }
      }
      copyMatchCareful(op, op - q.offset, q.offset, q.matchLen);
      op += q.matchLen;
    }
  }
};

}  // namespace detail

// Decodes one block. prefixStart is dst for History::None; extStart/extSize describe the
// external history (History::External only). kCheckOffset only matters for External (on when
// the external history is shorter than 65536 bytes); None and Prefix always check, and
// LargePrefix never does.
template <bool kPartial, History kHistory, bool kCheckOffset>
KWO_FORCE_INLINE int decodeSequences(const uint8_t* const src, uint8_t* const dst, const int srcSize,
                                     const int capacity, const uint8_t* const prefixStart,
                                     const uint8_t* const extStart, const size_t extSize) {
  using detail::FastExit;
  static_assert(!kPartial || kHistory == History::None, "partial decoding has no history");
  if (src == nullptr) return -1;
  if (srcSize < 0 || capacity < 0) return -1;
  if (capacity == 0) {
    if constexpr (kPartial) return 0;
    return (srcSize == 1 && src[0] == 0) ? 0 : -1;
  }
  if (srcSize == 0 || dst == nullptr) return -1;

  const detail::BlockDecoder<kPartial, kHistory, kCheckOffset> d(src, dst, srcSize, capacity, prefixStart, extStart,
                                                                  extSize);
  const uint8_t* ip = src;
  uint8_t* op = dst;
  detail::Sequence q;
  // Far from the ends of both buffers the fast phase decodes (near the prefix start with the
  // history tests, then without them); the careful phase decodes the rest.
  if (capacity < 64) return d.carefulPhase(ip, op, q, FastExit::Start);
  constexpr bool kLarge = kHistory == History::LargePrefix;
  uint8_t* const oLimit64 = dst + capacity - 64;
  FastExit entry = d.template fastPhase<!kLarge>(ip, op, q, oLimit64);
  if constexpr (!kLarge) {
    if (entry == FastExit::Far) entry = d.template fastPhase<false>(ip, op, q, oLimit64);
  }
  if (entry == FastExit::Fault) return d.fault(ip);
  return d.carefulPhase(ip, op, q, entry);
}

// The variants, instantiated once in decode_block.cc and shared by the public entry points.
int decodeNoHistory(const uint8_t* src, uint8_t* dst, int srcSize, int capacity);
int decodePartial(const uint8_t* src, uint8_t* dst, int srcSize, int capacity);
int decodeWithPrefix(const uint8_t* src, uint8_t* dst, int srcSize, int capacity, size_t prefixSize);
int decodeWithLargePrefix(const uint8_t* src, uint8_t* dst, int srcSize, int capacity);
// prefixStart is at or before dst; the external history lies below it.
int decodeWithExternal(const uint8_t* src, uint8_t* dst, int srcSize, int capacity, const uint8_t* prefixStart,
                       const uint8_t* extStart, size_t extSize);

}  // namespace kwo::block
