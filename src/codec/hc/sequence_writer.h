// sequence_writer.h - how the high-compression parsers write their output: one sequence at a
// time, in one of three output modes, and how a block is ended in each mode.
//
// Both parsers (the lazy hash-chain parser and the optimal parser) decide on matches and hand
// each one to writeSequence, which writes the token, the pending literals, the offset and
// the length extension in the layout of block/sequence_format.h. The output mode is a template parameter so
// that the unlimited mode, where the caller guarantees room for the worst case, carries no
// test at all.
//
// Output limits. The limited and fill modes test twice per sequence, each time reserving
// exactly what must still follow:
//   - before the literals: the token, the literals and their extension, plus 8 bytes (the
//     offset, the next token and the 5 last literals every block ends with);
//   - after the offset: the length extension plus 6 bytes (a token and 5 last literals).
// No reserve is larger than the rest of the block needs, and the last-literals test is exact,
// so a limited call fails exactly when the unlimited block would not fit and otherwise writes
// the same bytes. The fill mode codes sequences against a limit 5 bytes below the capacity;
// when a sequence does not fit, the block is ended with a shortened match (when one still
// makes sense) and as many last literals as fit, so the output never exceeds the capacity and
// decodes to exactly the input it claims to have consumed.
//
// Literals are copied in 8-byte strides that may write up to 7 bytes past the run; the
// reserve of 8 (and, unlimited, the fact that at least 8 more block bytes always follow the
// literals of a sequence) keeps those writes inside the block. The last literal run is copied
// exactly.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>

#include "codec/block/sequence_format.h"
#include "codec/bytes.h"
#include "kwo/kwo.h"

namespace kwo::hc {

using block::OutputMode;

// Writes the literals from anchor to ip and a match of `length` bytes at offset ip - reference.
// On success advances ip past the match, sets anchor = ip, moves out past the sequence and
// returns false. When the output limit (limited and fill modes) would be crossed it returns
// true at once and leaves ip, anchor and out unchanged (bytes at and after out may have been
// written).
template <OutputMode kMode>
KWO_FORCE_INLINE bool writeSequence(const uint8_t*& ip, const uint8_t*& anchor, uint8_t*& out, int length,
                                          const uint8_t* reference, const uint8_t* outEnd) {
  const size_t literals = static_cast<size_t>(ip - anchor);
  uint8_t* op = out;
  uint8_t* const token = op++;
  if constexpr (kMode != OutputMode::Unlimited) {
    if (outEnd - op < static_cast<ptrdiff_t>(literals + literals / 255 + 8)) return true;
  }
  op = block::writeLiteralLength(token, literals);
  uint8_t* const literalEnd = op + literals;
  if (literals > 0) bytes::wildCopy8(op, anchor, literalEnd);
  op = literalEnd;
  bytes::store16(op, static_cast<uint16_t>(ip - reference));
  op += 2;

  size_t code = static_cast<size_t>(length - KWO_MIN_MATCH);
  if constexpr (kMode != OutputMode::Unlimited) {
    if (outEnd - op < static_cast<ptrdiff_t>(code / 255 + 6)) return true;
  }
  if (code >= block::kRunMask) {
    *token = static_cast<uint8_t>(*token + block::kRunMask);
    op = block::writeLengthExtension(op, code - block::kRunMask);
  } else {
    *token = static_cast<uint8_t>(*token + code);
  }
  ip += length;
  anchor = ip;
  out = op;
  return false;
}

// The block's last literal run, everything from anchor to srcEnd (fill mode: as much as fits
// in dst + dstCapacity). Sets *consumed and returns the block size, or 0 when the limited mode
// runs out of room.
template <OutputMode kMode>
inline int writeLastLiterals(const uint8_t* src, const uint8_t* srcEnd, const uint8_t* anchor, uint8_t* dst,
                                   uint8_t* out, int dstCapacity, int* consumed) {
  size_t run = static_cast<size_t>(srcEnd - anchor);
  if constexpr (kMode != OutputMode::Unlimited) {
    const size_t cost = block::lastLiteralsCost(run);
    const size_t room = static_cast<size_t>(dst + dstCapacity - out);
    if (cost > room) {
      if constexpr (kMode == OutputMode::Limited) return 0;
      run = block::lastLiteralsFitting(room);
    }
  }
  out = block::writeLiteralLength(out, run);
  if (run > 0) std::memcpy(out, anchor, run);
  out += run;
  *consumed = static_cast<int>(anchor + run - src);
  return static_cast<int>(out - dst);
}

// Ends the block after a sequence (ip, anchor, length, reference) did not fit, with out still
// at the place that sequence would have started. The limited mode gives 0. The fill mode
// writes the match cut to what still fits (when the block still ends properly after it), then
// as many last literals as fit.
template <OutputMode kMode>
inline int endAfterOverflow(const uint8_t* src, const uint8_t* srcEnd, const uint8_t* ip, const uint8_t* anchor,
                                  int length, const uint8_t* reference, uint8_t* dst, uint8_t* out,
                                  const uint8_t* outEnd, int dstCapacity, int* consumed) {
  if constexpr (kMode != OutputMode::Fill) {
    (void)src, (void)srcEnd, (void)ip, (void)anchor, (void)length, (void)reference, (void)dst, (void)out;
    (void)outEnd, (void)dstCapacity, (void)consumed;
    return 0;
  } else {
    const ptrdiff_t literals = ip - anchor;
    const ptrdiff_t literalCost = static_cast<ptrdiff_t>(block::lastLiteralsCost(static_cast<size_t>(literals)));
    const uint8_t* const maxLiteralPos = outEnd - 3;
    if (maxLiteralPos - out >= literalCost) {
      const ptrdiff_t left = maxLiteralPos - (out + literalCost);
      const ptrdiff_t maxLength = 18 + 255 * left;
      ptrdiff_t cut = length < maxLength ? length : maxLength;
      if ((outEnd + KWO_LAST_LITERALS) - (out + literalCost + 2) - 1 + cut >= KWO_MATCH_START_MARGIN) {
        writeSequence<OutputMode::Unlimited>(ip, anchor, out, static_cast<int>(cut), reference, outEnd);
      }
    }
    return writeLastLiterals<OutputMode::Fill>(src, srcEnd, anchor, dst, out, dstCapacity, consumed);
  }
}

}  // namespace kwo::hc
