// frame_testing.h - drivers for the frame codec tests: a streaming compressor and a
// streaming decompressor that feed the codec the way a hostile but legal caller would.
//
// Both drivers take their piece sizes from plans, so one table row can say "one byte per
// call", "1000-byte destinations" or "random pieces". Unless the caller promised stability
// (stableSource / stableDestination), every piece of input is handed over from a scratch
// buffer and every piece of output lands in one, and the scratch is overwritten right after the
// call: a codec that kept pointing into memory it was not promised would then read garbage,
// and the round trip would fail instead of passing by luck.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "kwo/kwo_frame.h"
#include "support/test_data.h"

namespace kwo::test::frame {

// Contexts owned by the test: freed however the test ends.
struct CompressionContextFree {
  void operator()(KWOF_CompressionContext* c) const { KWOF_freeCompressionContext(c); }
};
struct DecompressionContextFree {
  void operator()(KWOF_DecompressionContext* d) const { KWOF_freeDecompressionContext(d); }
};
using CompressionContextPtr = std::unique_ptr<KWOF_CompressionContext, CompressionContextFree>;
using DecompressionContextPtr = std::unique_ptr<KWOF_DecompressionContext, DecompressionContextFree>;

// A new context; a failure to make one fails the test and gives null.
CompressionContextPtr newCompressionContext();
DecompressionContextPtr newDecompressionContext();

// Piece sizes: the listed sizes in order, the last one repeated; or random in [1, randomMax].
struct Plan {
  std::vector<size_t> sizes;
  size_t randomMax = 0;
  uint64_t seed = 1;
};

class PlanCursor {
 public:
  explicit PlanCursor(const Plan& plan) : plan_(plan), rng_(plan.seed) {}
  size_t next() {
    if (plan_.randomMax != 0) return 1 + rng_.below(plan_.randomMax);
    const size_t s = plan_.sizes[std::min(index_, plan_.sizes.size() - 1)];
    index_++;
    return s;
  }

 private:
  const Plan& plan_;
  Rng rng_;
  size_t index_ = 0;
};

Plan fixed(std::vector<size_t> sizes);
Plan randomUpTo(size_t max, uint64_t seed);

struct CompressSetup {
  KWOF_Preferences prefs{};
  Plan updates = fixed({SIZE_MAX});
  bool stableSource = false;
  bool flushAfterEachUpdate = false;  // a KWOF_flushFrame after every KWOF_encodeChunk
  const KWOF_Dictionary* dictionary = nullptr;
};

struct Encoded {
  Bytes frame;
  size_t error = 0;       // the first error result, or 0
  std::string failedStep;  // which call gave it
};

// Streams input through a fresh (or the given) context: begin, updates per plan, end.
Encoded compressStreaming(const Bytes& input, const CompressSetup& setup, KWOF_CompressionContext* context = nullptr);

struct DecodeSetup {
  Plan inputPieces = fixed({SIZE_MAX});
  Plan destinationSizes = fixed({SIZE_MAX});
  bool stableDestination = false;
  // With stableDestination: every call gets a fresh buffer of its own, kept unchanged until
  // the end (stable, but never contiguous with the previous call's output).
  bool scatteredDestinations = false;
  const Bytes* dictionary = nullptr;
};

struct Decoded {
  Bytes output;
  size_t lastResult = 0;  // the last hint (0 after a complete frame) or the error
  size_t consumed = 0;    // input bytes consumed until the frame ended or the error
  size_t calls = 0;
  bool stalled = false;   // the decoder made no progress although input and room were given
};

// Decodes one frame (stops at a result of 0, an error, or the end of the input).
Decoded decompressStreaming(const Bytes& frame, const DecodeSetup& setup, KWOF_DecompressionContext* context = nullptr);

// One KWOF_decodeChunk call over the whole input into ample room (for short frames).
Decoded decodeAtOnce(const Bytes& frame, const Bytes* dictionary = nullptr);

// A frame header with the given flag and block-size bytes, optional fields, and the check byte
// computed (or `check` when given).
Bytes header(uint8_t flags, uint8_t blockByte, uint64_t contentSize = 0, uint32_t dictionaryId = 0, int check = -1);

void append32(Bytes& out, uint32_t v);
uint32_t read32(const uint8_t* p);

// The blocks of a well-formed frame, as written: for tests that look at the layout.
struct BlockView {
  bool stored;
  size_t dataSize;
  size_t offset;  // of the size word in the frame
};
struct FrameView {
  size_t headerSize = 0;
  std::vector<BlockView> blocks;
  size_t endMarkOffset = 0;
  bool ok = false;
};
FrameView walkFrame(const Bytes& frame);

}  // namespace kwo::test::frame
