// frame_support.h - what the frame fuzz targets share: a dictionary with something to match,
// the repair of a header's check byte, and decoding a frame whole with the frame decompressor.
#pragma once

#include <cstdint>
#include <cstring>
#include <vector>

#include "fuzz_support.h"
#include "kwo/kwo_frame.h"
#include "kwo/vrn.h"

namespace kwo::fuzz {

// 70000 bytes of words, more than the 64 KB a frame can reach, so its cut matters.
inline const std::vector<uint8_t>& wordDictionary() {
  static const std::vector<uint8_t> d = [] {
    std::vector<uint8_t> v;
    const char* words[] = {"frame ", "block ", "the ", "dictionary ", "history ", "0123456789 "};
    Rng rng{7};
    while (v.size() < 70000) {
      const char* w = words[rng.next() % 6];
      v.insert(v.end(), w, w + std::strlen(w));
    }
    return v;
  }();
  return d;
}

// Rewrites the check byte of a frame header at the start of bytes, so that mutated header
// fields reach the block parsing instead of stopping at the check. Anything else is left alone.
inline void repairHeaderCheck(std::vector<uint8_t>& bytes) {
  const size_t n = bytes.size();
  if (n < 7 || bytes[0] != 0x04 || bytes[1] != 0x22 || bytes[2] != 0x4D || bytes[3] != 0x18) return;
  const size_t length = 7 + ((bytes[4] & 0x08) ? 8 : 0) + ((bytes[4] & 0x01) ? 4 : 0);
  if (length <= n) bytes[length - 1] = static_cast<uint8_t>(VRN32_hash(bytes.data() + 4, length - 5, 0) >> 8);
}

// The one frame at the start of `frame`, decoded by the frame decompressor in as many calls as
// it needs; the frame must be valid and exactly fill `frame`. The decompression context is the
// process's: a valid frame decoded to its end leaves it ready for the next frame.
inline std::vector<uint8_t> decodeValidFrame(const std::vector<uint8_t>& frame, const std::vector<uint8_t>* dict) {
  static KWOF_DecompressionContext* d = nullptr;
  if (d == nullptr) check(KWOF_createDecompressionContext(&d, KWOF_VERSION) == 0);
  std::vector<uint8_t> out;
  // One room for the process: the decoder is not promised stable destinations, so it may not
  // depend on what an earlier call left there.
  static Room room(size_t{1} << 20);
  size_t at = 0;
  for (;;) {
    size_t srcSize = frame.size() - at, dstSize = room.size();
    const size_t r = KWOF_decodeChunkUsingDict(d, room.data(), &dstSize, frame.data() + at, &srcSize,
                                               dict ? dict->data() : nullptr, dict ? dict->size() : 0, nullptr);
    check(!KWOF_isError(r));
    out.insert(out.end(), room.data(), room.data() + dstSize);
    at += srcSize;
    if (r == 0) break;
    check(srcSize != 0 || dstSize != 0);
  }
  check(at == frame.size());
  return out;
}

}  // namespace kwo::fuzz
