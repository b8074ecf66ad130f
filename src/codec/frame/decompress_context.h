// decompress_context.h - the record behind KWOF_DecompressionContext.
//
// The decoder is a resumable state machine; its stage number says what it waits for, and
// everything it must remember between calls lives here: the header of the current frame, the
// piece of an item (header, block size word, block, checksum) that arrived split across calls,
// the block decoded into outBuffer while the caller's destination is too small for a whole
// block, and where the history of a linked frame (the last 64 KB decoded) currently is. The
// history stays wherever the bytes already are (the caller's destination, a dictionary) as
// long as they can be trusted to stay there, and is copied into outBuffer only when they
// cannot. Kept internal so the layout can change without touching callers.
#pragma once

#include <cstddef>
#include <cstdint>

#include "kwo/kwo_frame.h"
#include "kwo/vrn.h"

namespace kwo::parallel {
class DecompressionWorkers;
class SourceDecoder;
}

struct KWOF_DecompressionContext {
  KWOF_FrameInfo info;        // header of the current frame (kept after the frame ends)
  uint32_t version;           // given at creation, never checked
  uint32_t stage;             // a KWOF_DecodeStage
  uint64_t remainingContent;  // content size minus bytes decoded; only with a content size
  size_t maxBlockSize;
  size_t bufferCapacity;      // size of outBuffer
  uint8_t* inBuffer;          // maxBlockSize + 4: split items are gathered here
  size_t inFill;
  size_t inTarget;
  uint8_t* outBuffer;         // history copy followed by a block decoded here
  const uint8_t* history;     // dictionary, the caller's earlier output, or outBuffer
  size_t historySize;
  uint8_t* outBlock;          // start of the block decoded into outBuffer
  size_t outBlockSize;
  size_t outBlockDone;        // bytes of it handed out so far
  VRN32_State contentHash;
  VRN32_State blockHash;      // of the stored block being copied
  uint8_t headerBytes[KWOF_HEADER_MAX_BYTES];
  size_t inBufferCapacity;    // what inBuffer really holds, so a smaller frame never overruns it
  // KWOF_setDecompressionWorkers; the workers are made when a call first has blocks for them.
  unsigned workerCount;
  kwo::parallel::DecompressionWorkers* workers;
  // KWOF_decodeSource: made at its first call and kept; stopped before the workers go.
  kwo::parallel::SourceDecoder* source;
};
