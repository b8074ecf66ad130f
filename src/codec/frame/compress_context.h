// compress_context.h - the record behind KWOF_CompressionContext, and the block makers'
// view of it.
//
// A context lives across frames: it keeps its compressor state (sized for the largest kind it
// has needed so far) and re-initialises it only when a frame needs the other kind. Within a
// frame it holds back input until a whole block is there, in `buffer`, which for linked blocks
// also keeps the saved history in front of the held-back bytes so that those blocks can still
// refer to what came before them.
#pragma once

#include <cstddef>
#include <cstdint>

#include "kwo/kwo_frame.h"
#include "kwo/vrn.h"

namespace kwo::parallel {
class CompressionWorkers;
}

namespace kwo::frame {

// Which compressor makes the frame's blocks, and how blocks relate. The dictionary, when
// there is one, changes only the per-block preparation, so it is not a maker of its own.
enum class BlockMaker : uint8_t {
  FastIndependent,
  FastLinked,
  HighIndependent,
  HighLinked,
};

// What the context's compressor state is (or is big enough for).
enum class StateKind : uint16_t { None, Fast, High };

// The preferences KWOF_encodeWholeFrame compresses with: the real content size, the block size
// fitted down to the input, every update flushed, and one block made independent. The parallel
// whole-frame compressor uses the same, so that it writes the same frame.
KWOF_Preferences wholeFramePreferences(const KWOF_Preferences* prefs, size_t srcSize);

// KWOF_encodeChunk without the test for a queued source: the update a source's blocks are
// made with when the context makes them itself (linked blocks, or one worker).
size_t encodeUpdate(KWOF_CompressionContext& c, void* dst, size_t dstCapacity, const void* src, size_t srcSize);

}  // namespace kwo::frame

struct KWOF_CompressionContext {
  KWOF_Preferences prefs;               // of the current frame
  uint32_t version;                     // given at creation, never checked
  uint32_t stage;                       // 0: no frame open; 1: header written
  const KWOF_Dictionary* dictionary;    // of the current frame; not owned
  size_t maxBlockSize;
  size_t bufferCapacity;                // 0: the next begin allocates afresh
  uint8_t* buffer;                      // saved history, then the held-back input
  uint8_t* pendingStart;
  size_t pendingSize;                   // always below maxBlockSize
  uint64_t totalInput;
  VRN32_State contentHash;
  void* blockState;                     // KWO_Stream or KWOHC_Stream
  kwo::frame::StateKind stateCapacityKind;  // what blockState is big enough for
  kwo::frame::StateKind stateKind;          // what blockState is now
  // Settled once per frame in KWOF_beginFrame.
  kwo::frame::BlockMaker maker;
  int acceleration;                     // of the fast compressor
  bool bufferOwned;                     // false: `buffer` is not the context's to release
  // KWOF_setCompressionWorkers; the workers are made when a call first has blocks for them.
  unsigned workerCount;
  kwo::parallel::CompressionWorkers* workers;
  // The source queued by KWOF_encodeSource (its reader, where its blocks are made, and what is
  // left after them); sourceFailure: the failure a take reported, kept until the next frame.
  KWOF_ReadAt sourceRead;
  void* sourceHandle;
  bool sourceByWorkers;   // its blocks are made by the workers' own contexts
  uint64_t sourceBase;    // totalInput when it was queued
  uint64_t sourceTailAt;  // the held-back rest of it, read once its blocks are taken
  size_t sourceTail;
  size_t sourceFailure;
};
