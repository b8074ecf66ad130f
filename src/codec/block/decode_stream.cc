// decode_stream.cc - decoding linked blocks, each of which may refer back into the ones before.
//
// A KWO_DecodeStream remembers where the history of the next block lies, without owning it:
// the run of contiguous bytes most recently decoded (recentEnd, recentSize) and, when the
// caller moved on to another place in memory, the older run that is no longer contiguous with
// the output (extHistory, extHistorySize). Each block is then decoded with the cheapest variant
// the layout allows:
//   - nothing known yet: no history at all;
//   - the output continues right after the recent bytes: they are a prefix, and from 65535
//     bytes on a large prefix that needs no offset check; an older external run, if any,
//     lies below that prefix;
//   - the output starts somewhere else: the recent bytes become the external history.
// A failed block leaves the recent run as it was, so the caller can retry or give up without
// the stream pointing into bytes that were never decoded.
//
// The ring-buffer size gives a buffer in which blocks can be decoded one after another,
// wrapping to the start when the next block would not fit, while the 64 KiB window behind the
// current block stays intact: 65536 bytes of window, 14 bytes of slack and one block.
#include <cstdlib>

#include "codec/block/decode_block.h"
#include "codec/block/sequence_format.h"
#include "kwo/kwo.h"

namespace {

constexpr uint64_t kLargePrefixSize = kwo::block::kMaxDistance;  // no offset leaves a prefix this long
constexpr int kRingSlack = 14;
constexpr int kRingMinBlock = 16;

const uint8_t* asBytes(const char* p) { return reinterpret_cast<const uint8_t*>(p); }
uint8_t* asBytes(char* p) { return reinterpret_cast<uint8_t*>(p); }

}  // namespace

extern "C" {

KWO_DecodeStream* KWO_createDecodeStream(void) {
  return static_cast<KWO_DecodeStream*>(std::calloc(1, sizeof(KWO_DecodeStream)));
}

int KWO_freeDecodeStream(KWO_DecodeStream* stream) {
  std::free(stream);
  return 0;
}

int KWO_setDecodeHistory(KWO_DecodeStream* stream, const char* dictionary, int dictSize) {
  if (stream == nullptr) return 0;
  // A null dictionary declares no history, whatever its size says.
  const uint64_t size = dictSize > 0 && dictionary != nullptr ? static_cast<uint64_t>(dictSize) : 0;
  stream->extHistory = nullptr;
  stream->extHistorySize = 0;
  stream->recentSize = size;
  stream->recentEnd = dictionary + size;
  return 1;
}

int KWO_decodeSafeContinue(KWO_DecodeStream* stream, const char* src, char* dst, int srcSize, int dstCapacity) {
  using namespace kwo::block;
  if (stream == nullptr) return -1;
  const uint8_t* const in = asBytes(src);
  uint8_t* const out = asBytes(dst);

  if (stream->recentSize == 0) {
    const int result = decodeNoHistory(in, out, srcSize, dstCapacity);
    if (result > 0) {
      stream->recentSize = static_cast<uint64_t>(result);
      stream->recentEnd = dst + result;
    }
    return result;
  }

  if (stream->recentEnd == dst) {
    int result;
    if (stream->recentSize >= kLargePrefixSize) {
      result = decodeWithLargePrefix(in, out, srcSize, dstCapacity);
    } else if (stream->extHistorySize == 0) {
      result = decodeWithPrefix(in, out, srcSize, dstCapacity, static_cast<size_t>(stream->recentSize));
    } else {
      result = decodeWithExternal(in, out, srcSize, dstCapacity, out - stream->recentSize,
                                  asBytes(stream->extHistory), static_cast<size_t>(stream->extHistorySize));
    }
    if (result > 0) {
      stream->recentSize += static_cast<uint64_t>(result);
      stream->recentEnd += result;
    }
    return result;
  }

  // The output moved: what was recent becomes the external history, even if this block fails.
  stream->extHistorySize = stream->recentSize;
  stream->extHistory = stream->recentEnd - stream->recentSize;
  const int result = decodeWithExternal(in, out, srcSize, dstCapacity, out, asBytes(stream->extHistory),
                                        static_cast<size_t>(stream->extHistorySize));
  if (result > 0) {
    stream->recentSize = static_cast<uint64_t>(result);
    stream->recentEnd = dst + result;
  }
  return result;
}

int KWO_decodeRingBufferSize(int maxBlockSize) {
  if (static_cast<unsigned>(maxBlockSize) > static_cast<unsigned>(KWO_MAX_INPUT_SIZE)) return 0;
  if (maxBlockSize < kRingMinBlock) maxBlockSize = kRingMinBlock;
  return static_cast<int>(kwo::block::kWindowSize) + kRingSlack + maxBlockSize;
}

}  // extern "C"
