// frame_format.h - the byte layout of a KWO frame, in one place for the writer and the reader.
//
// A frame header is the magic number, a flag byte, a block-size byte, an optional 8-byte
// content size, an optional 4-byte dictionary identifier and a check byte: 7, 11, 15 or 19
// bytes, and the flag byte alone says which. So 5 bytes (magic and flags) tell a reader how
// many more to collect before it can check anything. The check byte is bits 8-15 of VRN32
// over the fields between the magic and the check byte itself; it guards the fields that
// steer the decoder (block size, modes, flags) before any block is trusted.
//
// After the header come blocks, each a 32-bit size word (bit 31: stored raw; a word of 0 is
// the end mark, not a block), the data, and with block checksums a VRN32 of the data exactly
// as stored. After the end mark, with the content checksum flag, a VRN32 of everything the
// frame decodes to. All values are little-endian at any alignment.
//
// The compressor writes headers through writeFrameHeader; the decompressor checks them field
// by field itself, since each broken rule has its own error and the order of the checks is
// part of the contract.
#pragma once

#include <cstddef>
#include <cstdint>

#include "codec/bytes.h"
#include "kwo/kwo.h"
#include "kwo/kwo_frame.h"
#include "kwo/vrn.h"

namespace kwo::frame {

// Flag byte.
constexpr uint8_t kFlagVersionMask = 0xC0;
constexpr uint8_t kFlagVersion01 = 0x40;
constexpr uint8_t kFlagIndependentBlocks = 0x20;
constexpr uint8_t kFlagBlockChecksum = 0x10;
constexpr uint8_t kFlagContentSize = 0x08;
constexpr uint8_t kFlagContentChecksum = 0x04;
constexpr uint8_t kFlagReserved = 0x02;
constexpr uint8_t kFlagDictionaryId = 0x01;

// Block-size byte.
constexpr uint8_t kBlockByteReservedHigh = 0x80;
constexpr uint8_t kBlockByteReservedLow = 0x0F;
constexpr unsigned kBlockByteCodeShift = 4;

constexpr size_t kMagicBytes = 4;
constexpr size_t kBlockWordBytes = 4;
constexpr size_t kChecksumBytes = 4;
constexpr size_t kEndMarkBytes = 4;
constexpr size_t kSkippableHeadBytes = 8;  // magic and the 32-bit user data size

// The block format's window as a size: what a linked block may reach back into, and the most
// of a dictionary that matters.
constexpr size_t kHistoryWindow = KWO_WINDOW_SIZE;

constexpr uint32_t kLargestBlockCode = 7;

constexpr bool isSkippableMagic(uint32_t magic) {
  return KWOF_IS_SKIPPABLE_MAGIC(magic);
}

// Block size of a valid code (0 counts as 4); the caller has ruled out the others.
constexpr size_t blockSizeOfValidCode(uint32_t code) {
  if (code == 0) code = 4;
  return static_cast<size_t>(1) << (8 + 2 * code);
}

constexpr bool isValidBlockCode(uint32_t code) { return code == 0 || (code >= 4 && code <= kLargestBlockCode); }

// Header length, magic included, from the flag byte alone.
constexpr size_t headerLengthFromFlags(uint8_t flags) {
  return KWOF_HEADER_MIN_BYTES + ((flags & kFlagContentSize) ? 8 : 0) + ((flags & kFlagDictionaryId) ? 4 : 0);
}

// The check byte over the fields after the magic number (flag byte through the last
// optional field).
inline uint8_t headerCheckByte(const uint8_t* fields, size_t length) {
  return static_cast<uint8_t>(VRN32_hash(fields, length, 0) >> 8);
}

// Writes the header that info describes (a nonzero content size and dictionary identifier
// get their fields) at dst, which has room for KWOF_HEADER_MAX_BYTES; returns its length.
inline size_t writeFrameHeader(uint8_t* dst, const KWOF_FrameInfo& info) {
  bytes::store32(dst, KWOF_FRAME_MAGIC);
  uint8_t flags = kFlagVersion01;
  if (info.blockMode & 1) flags |= kFlagIndependentBlocks;
  if (info.blockChecksumFlag & 1) flags |= kFlagBlockChecksum;
  if (info.contentSize != 0) flags |= kFlagContentSize;
  if (info.contentChecksumFlag & 1) flags |= kFlagContentChecksum;
  if (info.dictionaryId != 0) flags |= kFlagDictionaryId;
  uint8_t* p = dst + kMagicBytes;
  *p++ = flags;
  *p++ = static_cast<uint8_t>((info.blockSizeCode & 7) << kBlockByteCodeShift);
  if (info.contentSize != 0) {
    bytes::store64(p, info.contentSize);
    p += 8;
  }
  if (info.dictionaryId != 0) {
    bytes::store32(p, info.dictionaryId);
    p += 4;
  }
  *p = headerCheckByte(dst + kMagicBytes, static_cast<size_t>(p - (dst + kMagicBytes)));
  return static_cast<size_t>(p + 1 - dst);
}

}  // namespace kwo::frame
