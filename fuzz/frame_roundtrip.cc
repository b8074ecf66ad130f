// Fuzz target: frame compression with random preferences, then decoding.
//
// The first five bytes choose the level (-8 to 12), the block size code, the block mode, the
// checksums, a content size, flushing (every update, after every update, or holding back),
// stable input, a dictionary, and the seed of the update sizes; the rest is the input. The
// input is streamed through a context in random update sizes, from a scratch copy that is
// overwritten after each call unless promised stable, each update into an exactly sized
// buffer of the chunk bound. The frame must decode back to the input, and the whole-frame call
// on the same input must decode back too.
//
// Contexts are kept for the process, as a program that writes many frames keeps one: a new
// compression context for every input cost most of the run (its buffers for the largest block
// size allocated, zeroed and faulted in each time, then unmapped), and a context that has
// written frames of other options, block sizes and dictionaries before must still write a frame
// that decodes back to this input; that reuse is fuzzed here (its bytes are not compared with a
// fresh context's: with the fast compressor and linked blocks they differ, see the parallel
// round-trip target). One input in eight still compresses with a fresh
// context, so a context's first frame is reached as before. The frames are decoded with one
// decompression context kept for the process too, each decode ending at the end of a whole frame.
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "frame_support.h"
#include "fuzz_support.h"
#include "kwo/kwo_frame.h"

namespace {

using kwo::fuzz::check;
using kwo::fuzz::Rng;
using kwo::fuzz::Room;
using kwo::fuzz::decodeValidFrame;

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 5) return 0;
  KWOF_Preferences prefs{};
  prefs.compressionLevel = static_cast<int>(data[0] % 21) - 8;
  prefs.info.blockSizeCode = (data[1] & 3) == 0 ? 0 : 4 + (data[1] & 3);
  prefs.info.blockMode = (data[1] >> 2) & 1;
  prefs.info.blockChecksumFlag = (data[1] >> 3) & 1;
  prefs.info.contentChecksumFlag = (data[1] >> 4) & 1;
  const bool withContentSize = (data[1] >> 5) & 1;
  prefs.favorDecodeSpeed = (data[1] >> 6) & 1;
  const int flushing = data[2] % 3;  // 0 hold back, 1 every update, 2 flush after each update
  prefs.flushEachUpdate = flushing == 1;
  const bool stable = data[2] & 4;
  const bool useDict = data[2] & 8;
  Rng rng{static_cast<uint64_t>(data[3] | data[4] << 8)};
  const uint8_t* input = data + 5;
  const size_t n = size - 5;
  if (withContentSize) prefs.info.contentSize = n;

  // The dictionary is the input's own second half, so it has something to match.
  const std::vector<uint8_t> dictBytes(input + n / 2, input + n);
  KWOF_Dictionary* dict = useDict ? KWOF_createDictionary(dictBytes.data(), dictBytes.size()) : nullptr;
  check(!useDict || dict != nullptr);
  const std::vector<uint8_t>* dictForDecode = useDict ? &dictBytes : nullptr;

  static KWOF_CompressionContext* kept = nullptr;
  if (kept == nullptr) check(KWOF_createCompressionContext(&kept, KWOF_VERSION) == 0);
  KWOF_CompressionContext* fresh = nullptr;
  if (rng.next() % 8 == 0) check(KWOF_createCompressionContext(&fresh, KWOF_VERSION) == 0);
  KWOF_CompressionContext* c = fresh != nullptr ? fresh : kept;
  KWOF_CompressOptions options{};
  options.stableSource = stable ? 1 : 0;
  std::vector<uint8_t> frame(KWOF_HEADER_MAX_BYTES);
  size_t r = KWOF_beginFrame(c, frame.data(), frame.size(), dict, &prefs);
  check(!KWOF_isError(r));
  frame.resize(r);
  std::vector<uint8_t> scratch;
  for (size_t at = 0; at < n;) {
    const uint64_t pick = rng.next();
    size_t piece = pick % 4 == 0 ? 1 + pick % 300000 : 1 + pick % 700;
    piece = std::min(piece, n - at);
    const uint8_t* src = input + at;
    if (!stable) {
      scratch.assign(src, src + piece);
      src = scratch.data();
    }
    Room out(KWOF_chunkBound(piece, &prefs));
    r = KWOF_encodeChunk(c, out.data(), out.size(), src, piece, &options);
    check(!KWOF_isError(r) && r <= out.size());
    frame.insert(frame.end(), out.data(), out.data() + r);
    if (flushing == 2) {
      r = KWOF_flushFrame(c, out.data(), out.size(), &options);
      check(!KWOF_isError(r) && r <= out.size());
      frame.insert(frame.end(), out.data(), out.data() + r);
    }
    if (!stable) std::memset(scratch.data(), 0x99, scratch.size());
    at += piece;
  }
  Room tail(KWOF_chunkBound(0, &prefs));
  r = KWOF_endFrame(c, tail.data(), tail.size(), &options);
  check(!KWOF_isError(r) && r <= tail.size());
  frame.insert(frame.end(), tail.data(), tail.data() + r);
  check(decodeValidFrame(frame, dictForDecode) == std::vector<uint8_t>(input, input + n));

  Room whole(KWOF_frameBound(n, &prefs));
  r = KWOF_encodeWholeFrame(c, whole.data(), whole.size(), input, n, dict, &prefs);
  check(!KWOF_isError(r) && r <= whole.size());
  check(decodeValidFrame(std::vector<uint8_t>(whole.data(), whole.data() + r), dictForDecode) ==
        std::vector<uint8_t>(input, input + n));

  KWOF_freeCompressionContext(fresh);
  KWOF_freeDictionary(dict);
  return 0;
}
