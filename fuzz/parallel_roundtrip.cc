// Fuzz target: whole-frame compression by worker threads, against the frame codec.
//
// Bytes 0-2 choose the preferences: the level (-8 to 12, so the fast compressor with and
// without acceleration and every high-compression level), the block size code (invalid ones
// included), linked or independent blocks, block and content checksums, a content size,
// favouring decoding speed, a dictionary (the pattern itself) and whether the output room is
// also cut short; bytes 3-4 the input size; bytes 5-6 a seed; the rest is a pattern. The
// input is the pattern repeated, each copy shifted by a step from the seed, with chosen 64 KB
// stretches of noise (they become stored blocks), so a few fuzz bytes make inputs of several
// small blocks. A frame compression context with a count of one to four workers chosen by the
// input (each count a context kept for the process) must return what KWOF_encodeWholeFrame (one
// worker's bytes) returns, byte for byte (an error included); with a room cut short, another
// count chosen by the input must too; so must a context that reads the input itself
// (KWOF_encodeSource, at its places or in order as a pipe, in steps the input chooses, with a
// read that fails where it chooses) against one worker's chunks of the same steps; so must KWOP_compressFrame when memory runs
// out at a chosen allocation (it makes a context for the call; then it may fail with
// ERROR_allocation_failed instead); and the frame must decode back to the input with one worker
// and with several.
//
// Throughput: the work of an input is its compressions, run under the coverage hooks. Every
// worker count used to be compared on every input, ten compressions with a short room; one
// count chosen by the input reaches the same comparisons over a run at two fifths of the cost
// (the fuzzer learns the choice like any other branch). The reference stays a fresh frame
// context per input: a context kept for the process was tried, and with the fast compressor and
// linked blocks it writes other (still decodable) bytes for a frame it has compressed before
// than a fresh one, so it is no reference.
#include <cstdint>
#include <cstring>
#include <initializer_list>
#include <vector>

#include "codec/parallel/allocation.h"
#include "codec/parallel/parallel_frame.h"
#include "contexts.h"
#include "fuzz_support.h"
#include "kwo/kwo_frame.h"
#include "kwo/kwo_parallel.h"

namespace {

using kwo::fuzz::check;
using kwo::fuzz::Rng;
using kwo::fuzz::Room;

constexpr size_t kSmallBlock = 65536;

// Input sizes stay within a few small blocks, fewer for the slower compressors, always a
// little over one block so that the workers share them. The fast compressor takes up to three
// blocks and a little, so that four workers all have one; the high-compression levels, whose
// match search on repeated patterns under the coverage hooks was most of a run, take one block
// and a little (a second block that has the first as its history when blocks are linked).
size_t sizeLimit(int level) {
  const size_t blocks = level >= 3 ? 1 : 3;
  return blocks * kSmallBlock + 4096;
}

// Making the input is the harness, not the code under test: it is left out of the coverage
// hooks (which cost more than the loop itself, for every byte), and noise takes eight bytes of
// one draw.
#if defined(__clang__)
#define KWO_FUZZ_HARNESS __attribute__((no_sanitize("coverage")))
#else
#define KWO_FUZZ_HARNESS
#endif

KWO_FUZZ_HARNESS std::vector<uint8_t> makeInput(const uint8_t* pattern, size_t length, size_t size, unsigned noise, Rng& rng) {
  std::vector<uint8_t> input(size);
  const uint8_t step = static_cast<uint8_t>(rng.next() % 4);
  uint64_t draw = 0;
  for (size_t i = 0; i < size; i++) {
    if (noise & (1u << ((i / kSmallBlock) % 6))) {
      if (i % 8 == 0) draw = rng.next();
      input[i] = static_cast<uint8_t>(draw >> (i % 8 * 8));
    } else {
      input[i] = length == 0 ? static_cast<uint8_t>('a') : static_cast<uint8_t>(pattern[i % length] + step * (i / length));
    }
  }
  return input;
}

size_t compressReference(uint8_t* dst, size_t capacity, const std::vector<uint8_t>& input, const KWOF_Dictionary* dict,
                         const KWOF_Preferences& prefs) {
  KWOF_CompressionContext* c = nullptr;
  check(KWOF_createCompressionContext(&c, KWOF_VERSION) == 0);
  const size_t r = KWOF_encodeWholeFrame(c, dst, capacity, input.data(), input.size(), dict, &prefs);
  KWOF_freeCompressionContext(c);
  return r;
}

// A whole frame from a compression context with `workers` workers. Frames of independent
// blocks go through the context kept for the process, whose workers make their blocks; a frame
// of linked blocks is made on the caller's thread by the context's own code, which is the
// reference's, so it gets a fresh context like the reference (a kept one is no reference for
// linked blocks, above).
size_t compressWith(unsigned workers, uint8_t* dst, size_t capacity, const std::vector<uint8_t>& input,
                    const KWOF_Dictionary* dict, const KWOF_Preferences& prefs) {
  if (prefs.info.blockMode == KWOF_BLOCK_LINKED) {
    KWOF_CompressionContext* c = nullptr;
    check(KWOF_createCompressionContext(&c, KWOF_VERSION) == 0);
    KWOF_setCompressionWorkers(c, workers);
    const size_t r = KWOF_encodeWholeFrame(c, dst, capacity, input.data(), input.size(), dict, &prefs);
    KWOF_freeCompressionContext(c);
    return r;
  }
  return KWOF_encodeWholeFrame(kwo::fuzz::compressionContextOf(workers), dst, capacity, input.data(), input.size(),
                               dict, &prefs);
}

// Each of the given worker counts writes what the frame codec writes into the same room.
size_t compareCompression(const std::vector<uint8_t>& input, const KWOF_Dictionary* dict, const KWOF_Preferences& prefs,
                          size_t capacity, std::initializer_list<unsigned> counts, std::vector<uint8_t>& frame) {
  Room expected(capacity);
  const size_t r = compressReference(expected.data(), capacity, input, dict, prefs);
  for (unsigned workers : counts) {
    Room out(capacity);
    const size_t w = compressWith(workers, out.data(), capacity, input, dict, prefs);
    check(w == r);
    check(KWOF_isError(r) || std::memcmp(out.data(), expected.data(), r) == 0);
  }
  if (!KWOF_isError(r)) frame.assign(expected.data(), expected.data() + r);
  return r;
}

// The source as a context reads it itself (KWOF_encodeSource): at any place, or, `inOrder`
// (a source of unknown size), each read right after the one before; the read that covers byte
// `failAt` fails.
struct PlacedInput {
  const std::vector<uint8_t>* bytes;
  uint64_t failAt;
  bool inOrder;
  uint64_t next;
};

long long readPlaced(void* source, void* dst, size_t size, uint64_t offset) {
  PlacedInput& s = *static_cast<PlacedInput*>(source);
  if (s.inOrder) {
    check(offset == s.next);
    s.next += size;
  }
  if (s.failAt >= offset && s.failAt < offset + size) return -1;
  if (offset >= s.bytes->size()) return 0;
  const size_t n = size < s.bytes->size() - offset ? size : static_cast<size_t>(s.bytes->size() - offset);
  std::memcpy(dst, s.bytes->data() + offset, n);
  return static_cast<long long>(n);
}

// The frame a context with `workers` workers makes reading the input itself in steps of
// `step` (its size unknown when `inOrder`), or what it wrote before a failed take (*failed then); one worker's KWOF_encodeChunk
// calls of the same steps, up to the step that holds byte `failAt`, when `workers` is 0.
std::vector<uint8_t> frameInSteps(unsigned workers, const std::vector<uint8_t>& input, const KWOF_Dictionary* dict,
                                  const KWOF_Preferences& prefs, size_t step, uint64_t failAt, bool inOrder,
                                  bool* failed) {
  KWOF_CompressionContext* c = nullptr;
  check(KWOF_createCompressionContext(&c, KWOF_VERSION) == 0);
  KWOF_setCompressionWorkers(c, workers);
  std::vector<uint8_t> frame;
  std::vector<uint8_t> out(KWOF_frameBound(2 * KWOF_blockSizeOf(prefs.info.blockSizeCode) + step, &prefs));
  size_t r = KWOF_beginFrame(c, out.data(), out.size(), dict, &prefs);
  check(!KWOF_isError(r));
  frame.insert(frame.end(), out.data(), out.data() + r);
  *failed = false;
  if (workers == 0) {
    for (size_t at = 0; at < input.size(); at += step) {
      const size_t piece = input.size() - at < step ? input.size() - at : step;
      if (failAt >= at && failAt < at + piece) {
        *failed = true;
        break;
      }
      r = KWOF_encodeChunk(c, out.data(), out.size(), input.data() + at, piece, nullptr);
      check(!KWOF_isError(r));
      frame.insert(frame.end(), out.data(), out.data() + r);
    }
  } else {
    PlacedInput source{&input, failAt, inOrder, 0};
    check(KWOF_encodeSource(c, &readPlaced, &source, 0, inOrder ? KWOF_SOURCE_SIZE_UNKNOWN : input.size(), step) == 0);
    for (;;) {
      const void* block = nullptr;
      r = KWOF_takeBlock(c, &block);
      if (KWOF_isError(r)) {
        check(KWOF_errorCode(r) == KWOF_ERROR_GENERIC);
        *failed = true;
        break;
      }
      if (r == 0) break;
      const uint8_t* b = static_cast<const uint8_t*>(block);
      frame.insert(frame.end(), b, b + r);
    }
  }
  if (!*failed) {
    r = KWOF_endFrame(c, out.data(), out.size(), nullptr);
    check(!KWOF_isError(r));
    frame.insert(frame.end(), out.data(), out.data() + r);
  }
  KWOF_freeCompressionContext(c);
  return frame;
}

// A context reading its own source (at its places or in order) writes what one worker writes
// from the same steps, and fails at the same step, with the same bytes before it, when a read
// fails.
void compareSource(const std::vector<uint8_t>& input, const KWOF_Dictionary* dict, KWOF_Preferences prefs, Rng& rng) {
  if (prefs.info.blockSizeCode != 0 && prefs.info.blockSizeCode < 4) return;  // no frame begins
  prefs.flushEachUpdate = static_cast<uint32_t>(rng.next() % 2);
  const size_t blockSize = KWOF_blockSizeOf(prefs.info.blockSizeCode == 0 ? 4 : prefs.info.blockSizeCode);
  const size_t step = prefs.flushEachUpdate != 0 && rng.next() % 2 ? 1 + rng.next() % blockSize : blockSize;
  const uint64_t failAt = !input.empty() && rng.next() % 3 == 0 ? rng.next() % input.size() : ~uint64_t{0};
  bool failedOne = false;
  bool failedSeveral = false;
  const std::vector<uint8_t> expected = frameInSteps(0, input, dict, prefs, step, failAt, false, &failedOne);
  const unsigned workers = static_cast<unsigned>(1 + rng.next() % 4);
  const bool inOrder = rng.next() % 2 != 0;
  const std::vector<uint8_t> got = frameInSteps(workers, input, dict, prefs, step, failAt, inOrder, &failedSeveral);
  check(failedOne == failedSeveral);
  check(got == expected);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 7) return 0;
  KWOF_Preferences prefs{};
  prefs.compressionLevel = static_cast<int>(data[0] % 21) - 8;
  prefs.info.blockSizeCode = data[1] & 7;  // 1 to 3 are invalid
  prefs.info.blockMode = (data[1] & 8) ? KWOF_BLOCK_LINKED : KWOF_BLOCK_INDEPENDENT;
  prefs.info.blockChecksumFlag = (data[1] >> 4) & 1;
  prefs.info.contentChecksumFlag = (data[1] >> 5) & 1;
  const bool withContentSize = (data[1] >> 6) & 1;
  prefs.favorDecodeSpeed = (data[1] >> 7) & 1;
  const bool useDict = data[2] & 1;
  const bool shortRoom = data[2] & 2;
  const unsigned noise = data[2] >> 2;
  Rng rng{static_cast<uint64_t>(data[5] | data[6] << 8)};
  const uint8_t* pattern = data + 7;
  const size_t length = size - 7;
  const size_t n = static_cast<size_t>(data[3] | data[4] << 8) * 5 % (sizeLimit(prefs.compressionLevel) + 1);
  const std::vector<uint8_t> input = makeInput(pattern, length, n, noise, rng);
  if (withContentSize) prefs.info.contentSize = n;

  const std::vector<uint8_t> dictBytes(pattern, pattern + length);
  KWOF_Dictionary* dict = useDict ? KWOF_createDictionary(dictBytes.data(), dictBytes.size()) : nullptr;
  check(!useDict || dict != nullptr);

  std::vector<uint8_t> frame;
  const size_t bound = KWOF_frameBound(n, &prefs);
  const size_t r = compareCompression(input, dict, prefs, bound, {static_cast<unsigned>(1 + rng.next() % 4)}, frame);
  if (shortRoom && bound > 0) {
    std::vector<uint8_t> unused;
    const size_t cut = 1 + rng.next() % (bound < 64 ? bound : 64);
    compareCompression(input, dict, prefs, bound - cut, {static_cast<unsigned>(1 + rng.next() % 4)}, unused);
  }

  // Memory that runs out at a chosen allocation, on the caller's thread or in a worker: the
  // call fails with ERROR_allocation_failed, or writes the frame as before; it leaks nothing.
  if (rng.next() % 4 == 0) {
    const unsigned workers = static_cast<unsigned>(1 + rng.next() % 4);
    Room out(bound);
    // Header, threads, contexts and two slots a worker: about 4 w + 2 allocations in all.
    kwo::parallel::failAllocationsAfter(static_cast<long>(rng.next() % (4 * workers + 3)));
    const size_t w = KWOP_compressFrame(out.data(), bound, input.data(), n, dict, &prefs, workers);
    kwo::parallel::failAllocationsAfter(-1);
    if (KWOF_errorCode(w) != KWOF_ERROR_allocation_failed) {
      check(w == r);
      check(KWOF_isError(r) || std::memcmp(out.data(), frame.data(), r) == 0);
    }
  }

  if (!shortRoom && rng.next() % 2 == 0) compareSource(input, dict, prefs, rng);

  if (!KWOF_isError(r)) {
    const unsigned several = static_cast<unsigned>(2 + rng.next() % 3);
    for (unsigned workers : {1u, several}) {
      Room out(n);
      size_t frameSize = 0;
      const size_t d = kwo::parallel::decompressFrame(kwo::fuzz::decompressionContextOf(workers), n == 0 ? nullptr : out.data(), n,
                                                      frame.data(), frame.size(), useDict ? dictBytes.data() : nullptr,
                                                      useDict ? dictBytes.size() : 0, &frameSize);
      check(d == n && frameSize == frame.size());
      check(n == 0 || std::memcmp(out.data(), input.data(), n) == 0);
    }
  }
  KWOF_freeDictionary(dict);
  return 0;
}
