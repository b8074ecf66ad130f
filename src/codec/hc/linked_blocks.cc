// linked_blocks.cc - a series of blocks that may refer to up to 64 KB of what came before
// them: earlier blocks of the same stream, or a dictionary.
//
// The stream never owns history bytes; it only knows where they are. A block that starts
// right where the previous one ended simply extends the current segment. Any other block
// switches segments: the previous data becomes the older segment, which the decoder will see
// immediately before the block, so offsets into it are ordinary offsets. A caller that must
// reuse the memory of earlier input first moves the last 64 KB into a buffer of its own with
// KWOHC_saveDictionary; the index space is unchanged by the move, so the tables stay valid.
//
// A dictionary is loaded as the first, already inserted current segment of a fresh stream.
// Such a stream can be used directly, or attached read-only to any number of working streams;
// compressAtLevel decides per call whether an attached dictionary is searched in place,
// taken over (its tables copied once, for a large first block) or dropped (once the working
// stream holds 64 KB of its own).
//
// Two guards keep old indexes honest. A block placed over the older segment (a ring buffer
// that wraps onto old data) cuts that segment so that it begins after the overlap, and a
// stream whose index space passes 2 GB starts over from its last 64 KB as a dictionary, well
// before 32-bit indexes could wrap.
#include <cstring>

#include "codec/hc/compress_at_level.h"
#include "codec/hc/match_finder.h"
#include "kwo/kwo.h"
#include "kwo/kwo_hc.h"

using namespace kwo::hc;

namespace {

constexpr int kDictionaryMax = static_cast<int>(kWindowSize);  // the most of a dictionary or history kept
constexpr uintptr_t kIndexSpaceLimit = 0x80000000u;  // 2 GB

int encodeContinueWithMode(KWOHC_Stream* s, const uint8_t* src, uint8_t* dst, int* srcSize, int dstCapacity,
                           OutputMode mode) {
  if (s == nullptr || !buffersUsable(reinterpret_cast<const char*>(src), reinterpret_cast<const char*>(dst), srcSize)) {
    return 0;
  }
  if (s->prefixBase == nullptr) beginWindow(s, src);
  if (endIndexOf(s) > kIndexSpaceLimit) {
    uint32_t recent = static_cast<uint32_t>(endIndexOf(s)) - s->prefixStartIndex;
    if (recent > static_cast<uint32_t>(kDictionaryMax)) recent = kDictionaryMax;
    KWOHC_loadDictionary(s, reinterpret_cast<const char*>(s->inputEnd - recent), static_cast<int>(recent));
  }
  if (src != s->inputEnd) switchToNewSegment(s, src);

  // A block written over the older segment's bytes: keep only what lies after the overlap.
  const uintptr_t olderStart = reinterpret_cast<uintptr_t>(addressAt(s->extDictBase, s->lowestIndex));
  const uintptr_t olderEnd = reinterpret_cast<uintptr_t>(addressAt(s->extDictBase, s->prefixStartIndex));
  const uintptr_t blockStart = reinterpret_cast<uintptr_t>(src);
  const uintptr_t blockEnd = blockStart + static_cast<uintptr_t>(*srcSize > 0 ? *srcSize : 0);
  if (olderStart < olderEnd && blockEnd > olderStart && blockStart < olderEnd) {
    const uintptr_t cut = blockEnd < olderEnd ? blockEnd : olderEnd;
    s->lowestIndex = static_cast<uint32_t>(cut - reinterpret_cast<uintptr_t>(s->extDictBase));
    if (s->prefixStartIndex - s->lowestIndex < 4) s->lowestIndex = s->prefixStartIndex;
  }
  return compressAtLevel(s, src, dst, srcSize, dstCapacity, s->level, mode);
}

}  // namespace

extern "C" {

int KWOHC_loadDictionary(KWOHC_Stream* stream, const char* dictionary, int dictSize) {
  if (stream == nullptr) return 0;
  if (dictSize < 0 || dictionary == nullptr) dictSize = 0;
  const uint8_t* start = reinterpret_cast<const uint8_t*>(dictionary);
  if (dictSize > kDictionaryMax) {
    start += dictSize - kDictionaryMax;
    dictSize = kDictionaryMax;
  }
  const int level = stream->level;
  KWOHC_initStreamInPlace(stream, KWOHC_STREAM_STATE_SIZE);
  KWOHC_setLevel(stream, level);
  beginWindow(stream, start);
  stream->inputEnd = start + dictSize;
  if (dictSize >= 4) insertPositions(stream, static_cast<uint32_t>(endIndexOf(stream)) - 3);
  return dictSize;
}

int KWOHC_encodeContinue(KWOHC_Stream* stream, const char* src, char* dst, int srcSize, int dstCapacity) {
  const OutputMode mode = dstCapacity < KWO_maxCompressedSize(srcSize) ? OutputMode::Limited : OutputMode::Unlimited;
  return encodeContinueWithMode(stream, reinterpret_cast<const uint8_t*>(src), reinterpret_cast<uint8_t*>(dst),
                                &srcSize, dstCapacity, mode);
}

int KWOHC_encodeContinueToFit(KWOHC_Stream* stream, const char* src, char* dst, int* srcSize, int targetDstSize) {
  return encodeContinueWithMode(stream, reinterpret_cast<const uint8_t*>(src), reinterpret_cast<uint8_t*>(dst),
                                srcSize, targetDstSize, OutputMode::Fill);
}

int KWOHC_saveDictionary(KWOHC_Stream* stream, char* buffer, int maxSize) {
  // A stream without a window holds no history to save.
  if (stream == nullptr || stream->prefixBase == nullptr) return 0;
  // Without a buffer nothing can be kept: the stream is left with no history.
  if (buffer == nullptr) maxSize = 0;
  const uint32_t endIndex = static_cast<uint32_t>(endIndexOf(stream));
  const uint32_t prefixSize = endIndex - stream->prefixStartIndex;
  int n = maxSize > kDictionaryMax ? kDictionaryMax : maxSize;
  if (n < 4) n = 0;
  if (static_cast<uint32_t>(n) > prefixSize) n = static_cast<int>(prefixSize);
  if (n > 0) std::memmove(buffer, stream->inputEnd - n, static_cast<size_t>(n));
  const uint8_t* const newEnd = reinterpret_cast<const uint8_t*>(buffer) + n;
  stream->inputEnd = newEnd;
  stream->prefixBase = addressBefore(newEnd, endIndex);
  stream->prefixStartIndex = endIndex - static_cast<uint32_t>(n);
  stream->lowestIndex = stream->prefixStartIndex;
  if (stream->insertCursor < stream->prefixStartIndex) stream->insertCursor = stream->prefixStartIndex;
  return n;
}

void KWOHC_attachDictionary(KWOHC_Stream* stream, const KWOHC_Stream* dictionaryStream) {
  if (stream != nullptr) stream->attachedDictionary = dictionaryStream;
}

}  // extern "C"
