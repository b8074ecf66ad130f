// sequence_format.h - the layout of a KWO block's sequences, for every compressor and price.
//
// A block is a series of sequences. A sequence starts with a token byte whose high 4 bits count
// the literals that follow it and whose low 4 bits hold the match length minus 4. A 4-bit field
// of 15 says the length goes on: extension bytes follow, each added to it, and the first byte
// below 255 ends it (a length of exactly 15 + 255k thus ends with a byte 0). After the token
// come the literal-length extension, the literals, the match offset (2 bytes, little-endian,
// 1 to 65535) and the match-length extension. The last sequence is literals only: the block
// ends right after them.
//
// Rules every compressor keeps so that the decoder's fast phase needs no end tests: the last 5
// bytes of an input are always literals, the last match starts at least 12 bytes before the
// input's end, and an input shorter than 13 bytes is one literal run. A match reaches at most
// 65535 bytes back, so 64 KB of history is all any block can use: the window.
//
// The fast compressor (compress_fast.h), the high-compression sequence writer and match finder
// (hc/sequence_writer.h, hc/match_finder.h) and the optimal parser's prices all take the format
// from here.
#pragma once

#include <cstddef>
#include <cstdint>

#include "codec/bytes.h"
#include "kwo/kwo.h"

namespace kwo::block {

inline constexpr int kMinMatch = KWO_MIN_MATCH;
inline constexpr int kLastLiterals = KWO_LAST_LITERALS;
inline constexpr int kMatchStartMargin = KWO_MATCH_START_MARGIN;
inline constexpr int kMinInputForMatch = KWO_MIN_INPUT_FOR_MATCH;
inline constexpr uint32_t kMaxDistance = KWO_MAX_DISTANCE;
inline constexpr uint32_t kWindowSize = KWO_WINDOW_SIZE;
inline constexpr unsigned kRunMask = 15;  // a 4-bit length field of 15 means "extension follows"
inline constexpr unsigned kLiteralShift = 4;  // the literal field is the token's high nibble
inline constexpr unsigned kExtensionGoesOn = 255;  // an extension byte of 255 is not the last

// The token's two fields: the literal count and the match length minus kMinMatch (kRunMask in
// either means an extension follows).
KWO_FORCE_INLINE constexpr unsigned tokenLiterals(unsigned token) { return token >> kLiteralShift; }
KWO_FORCE_INLINE constexpr unsigned tokenMatchCode(unsigned token) { return token & kRunMask; }

// How a compressor treats its output capacity, chosen at compile time:
//   - Unlimited: the capacity covers the worst case, so no test is made;
//   - Limited: the block must fit whole, or the call gives 0;
//   - Fill: the block is shortened to end inside the capacity, and the caller learns how much
//     input it encodes.
enum class OutputMode { Unlimited, Limited, Fill };

// Number of extension bytes of a length field holding `code` (0 below 15): (code + 240) / 255
// counts the terminating byte too.
KWO_FORCE_INLINE constexpr size_t extensionBytes(size_t code) { return (code + 240) / 255; }

// Writes the extension of a length field whose 4-bit code was 15; `rest` is the length minus
// 15. Long extensions are written four 255s at a time; the result is the same as byte by byte.
KWO_FORCE_INLINE uint8_t* writeLengthExtension(uint8_t* op, size_t rest) {
  if (rest >= 4 * 255) {
    do {
      bytes::store32(op, 0xFFFFFFFFU);
      op += 4;
      rest -= 4 * 255;
    } while (rest >= 4 * 255);
  }
  while (rest >= 255) {
    *op++ = 255;
    rest -= 255;
  }
  *op++ = static_cast<uint8_t>(rest);
  return op;
}

// Writes the token's literal field (the match field is added later) and the literal-length
// extension for a run of `literals`; returns the position of the first literal.
KWO_FORCE_INLINE uint8_t* writeLiteralLength(uint8_t* token, size_t literals) {
  if (literals >= kRunMask) {
    *token = static_cast<uint8_t>(kRunMask << kLiteralShift);
    return writeLengthExtension(token + 1, literals - kRunMask);
  }
  *token = static_cast<uint8_t>(literals << kLiteralShift);
  return token + 1;
}

// Exact output bytes of the block's last sequence: a token, the extension and `run` literals.
KWO_FORCE_INLINE constexpr size_t lastLiteralsCost(size_t run) { return 1 + extensionBytes(run) + run; }

// The longest last run whose sequence fits in room >= 1 bytes: the largest run with
// lastLiteralsCost(run) <= room. A block cut to fit its capacity ends with this many literals.
KWO_FORCE_INLINE constexpr size_t lastLiteralsFitting(size_t room) { return (room - 1) - ((room + 240) >> 8); }

// ---- Prices, in output bytes --------------------------------------------------------------

// n literals and their length extension.
KWO_FORCE_INLINE constexpr int literalRunCost(int n) { return n < 15 ? n : n + 1 + (n - 15) / 255; }

// The match-length extension of a match of m bytes: one byte from 19 on, one more every 255.
KWO_FORCE_INLINE constexpr int matchLengthCost(int m) { return m < 19 ? 0 : 1 + (m - 19) / 255; }

// n literals followed by a match of m >= 4 bytes: token and offset, literals, extension.
KWO_FORCE_INLINE constexpr int sequenceCost(int n, int m) { return 3 + literalRunCost(n) + matchLengthCost(m); }

}  // namespace kwo::block
