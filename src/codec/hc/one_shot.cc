// one_shot.cc - the one-shot high-compression entries.
//
// They differ only in how the stream is prepared before the common entry (compress_at_level.h)
// runs: KWOHC_encode brings its own heap stream, KWOHC_encodeWithState fully resets the
// caller's memory, the quick-reset entry keeps the tables and starts a window above them, and
// KWOHC_encodeToFit fills a target size.
#include <cstdint>
#include <cstdlib>

#include "codec/hc/compress_at_level.h"
#include "codec/hc/match_finder.h"
#include "kwo/kwo.h"
#include "kwo/kwo_hc.h"

using namespace kwo::hc;

extern "C" {

int KWOHC_encodeWithStateQuickReset(void* state, const char* src, char* dst, int srcSize, int dstCapacity,
                                    int level) {
  if (state == nullptr || reinterpret_cast<uintptr_t>(state) % alignof(KWOHC_Stream) != 0) return 0;
  if (!buffersUsable(src, dst, &srcSize)) return 0;
  KWOHC_Stream* s = static_cast<KWOHC_Stream*>(state);
  KWOHC_resetStreamQuick(s, level);
  beginWindow(s, reinterpret_cast<const uint8_t*>(src));
  const OutputMode mode = dstCapacity < KWO_maxCompressedSize(srcSize) ? OutputMode::Limited : OutputMode::Unlimited;
  return compressAtLevel(s, reinterpret_cast<const uint8_t*>(src), reinterpret_cast<uint8_t*>(dst), &srcSize,
                             dstCapacity, level, mode);
}

int KWOHC_encodeWithState(void* state, const char* src, char* dst, int srcSize, int dstCapacity, int level) {
  if (KWOHC_initStreamInPlace(state, KWOHC_STREAM_STATE_SIZE) == nullptr) return 0;
  return KWOHC_encodeWithStateQuickReset(state, src, dst, srcSize, dstCapacity, level);
}

int KWOHC_encode(const char* src, char* dst, int srcSize, int dstCapacity, int level) {
  if (!buffersUsable(src, dst, &srcSize)) return 0;
  // Uninitialised on purpose: the full reset below clears exactly the field bytes.
  void* state = std::malloc(KWOHC_STREAM_STATE_SIZE);
  if (state == nullptr) return 0;
  const int result = KWOHC_encodeWithState(state, src, dst, srcSize, dstCapacity, level);
  std::free(state);
  return result;
}

int KWOHC_encodeToFit(void* state, const char* src, char* dst, int* srcSize, int targetDstSize, int level) {
  if (!buffersUsable(src, dst, srcSize)) return 0;
  KWOHC_Stream* s = KWOHC_initStreamInPlace(state, KWOHC_STREAM_STATE_SIZE);
  if (s == nullptr) return 0;
  beginWindow(s, reinterpret_cast<const uint8_t*>(src));
  KWOHC_setLevel(s, level);
  return compressAtLevel(s, reinterpret_cast<const uint8_t*>(src), reinterpret_cast<uint8_t*>(dst), srcSize,
                             targetDstSize, level, OutputMode::Fill);
}

}  // extern "C"
