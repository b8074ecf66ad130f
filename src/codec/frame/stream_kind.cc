// stream_kind.cc - telling streams apart, and stepping over what a reader does not decode.
//
// A source the tool reads may hold, one after the other, frames, skippable frames and legacy
// streams, each announced by a 32-bit little-endian magic number. The numbers, the skippable
// frame's size field and the walk over a frame's block size words are facts of the format, so
// they are answered here and the callers (the decompression and listing drivers) only read the
// bytes and ask. The legacy container has no decoder in this library beyond the block decoder
// it is made of; only its magic number is known here, so that one question tells all kinds apart.
#include "codec/frame/frame_format.h"
#include "codec/frame/results.h"

using namespace kwo::frame;

namespace {

constexpr uint32_t kLegacyStreamMagic = 0x184C2102;  // bytes 02 21 4C 18

static_assert(KWOF_MAGIC_BYTES == kMagicBytes, "public magic size");
static_assert(KWOF_SKIPPABLE_HEADER_BYTES == kSkippableHeadBytes, "public skippable header size");
static_assert(KWOF_BLOCK_WORD_BYTES == kBlockWordBytes && KWOF_BLOCK_WORD_BYTES == kEndMarkBytes, "public word size");

}  // namespace

extern "C" {

KWOF_StreamKind KWOF_streamKind(const void* magic) {
  if (magic == nullptr) return KWOF_STREAM_UNKNOWN;
  const uint32_t value = kwo::bytes::load32(static_cast<const uint8_t*>(magic));
  if (value == KWOF_FRAME_MAGIC) return KWOF_STREAM_FRAME;
  if (isSkippableMagic(value)) return KWOF_STREAM_SKIPPABLE;
  if (value == kLegacyStreamMagic) return KWOF_STREAM_LEGACY;
  return KWOF_STREAM_UNKNOWN;
}

size_t KWOF_skippableSize(const void* header, uint32_t* size) {
  if (header == nullptr || size == nullptr) return errorResult(KWOF_ERROR_srcPtr_wrong);
  const auto* p = static_cast<const uint8_t*>(header);
  if (!isSkippableMagic(kwo::bytes::load32(p))) return errorResult(KWOF_ERROR_frameType_unknown);
  *size = kwo::bytes::load32(p + kMagicBytes);
  return 0;
}

size_t KWOF_blockSpan(const KWOF_FrameInfo* info, const void* word, unsigned* endMark) {
  if (info == nullptr || word == nullptr) return errorResult(KWOF_ERROR_srcPtr_wrong);
  const uint32_t value = kwo::bytes::load32(static_cast<const uint8_t*>(word));
  if (endMark != nullptr) *endMark = value == 0 ? 1 : 0;
  if (value == 0) return kEndMarkBytes + (info->contentChecksumFlag ? kChecksumBytes : 0);
  return kBlockWordBytes + (value & ~KWOF_STORED_BLOCK_BIT) + (info->blockChecksumFlag ? kChecksumBytes : 0);
}

}  // extern "C"
