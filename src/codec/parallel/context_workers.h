// context_workers.h - the workers behind a frame compression or decompression context.
//
// A context given a worker count above one (KWOF_setCompressionWorkers,
// KWOF_setDecompressionWorkers) makes one of these the first time a call of it has at least two
// whole blocks to work on, and keeps it, with its engine (threads, slots, checksum thread), for
// every later call and frame: a context used for many small frames never starts a thread, and
// one used for many large ones starts them once. A source the context reads itself
// (KWOF_encodeSource, source_blocks.h) is read and made through them too, also with one worker:
// then their engine has no thread, and only its slots are used, on the caller's thread.
//
// Each call hands its blocks to the workers and takes them back before it returns, so the
// caller's buffers need live only as long as the call, exactly as with one worker, and the
// output of a call is complete when it returns: the buffer rules of the frame codec stay as
// they are. What the workers buy is the blocks of one call worked on at once, and the content
// checksum taken on its own thread while they run.
//
// Only frames of independent blocks are worked on here; the context keeps its own code for
// linked blocks (each needs the state the one before it left) and for any call that has fewer
// than two blocks. For a call of linked blocks the engine's checksum thread still takes the
// content checksum beside the caller (hashAside). When the engine cannot get memory for even one slot, `false` tells the
// context to do the call with its own code: slower, never different.
#pragma once

#include <cstddef>
#include <cstdint>

#include "codec/parallel/engine.h"
#include "codec/parallel/frame_blocks.h"
#include "codec/parallel/source_blocks.h"
#include "kwo/kwo_frame.h"
#include "kwo/vrn.h"

namespace kwo::parallel {

// The blocks of one compression call, in stream order: an optional first block gathered in
// the context's buffer (`head`, a whole block), then `body` cut into blocks of blockSize, whose
// last one may be shorter. Of the head only the bytes from headHashFrom on still need to go into
// the content checksum (the rest went in when they were held back).
struct CompressionBlocks {
  const uint8_t* head;
  size_t headSize;  // 0: no head block
  size_t headHashFrom;
  const uint8_t* body;
  size_t bodySize;
  size_t blockSize;
};

class CompressionWorkers {
 public:
  explicit CompressionWorkers(unsigned workers);
  unsigned workers() const { return engine_.workers(); }

  // Compresses the blocks with the frame's preferences and dictionary into dst (capacity bytes,
  // at least the frame codec's bound for them) and hashes their input into `hash` (null: no
  // content checksum) in stream order. True with `result` the bytes written or the first error
  // in stream order; false when no slot could be had (nothing done). Nothing is in flight after.
  bool encode(const KWOF_Preferences& frame, const KWOF_Dictionary* dictionary, const CompressionBlocks& blocks,
              VRN32_State* hash, uint8_t* dst, size_t capacity, size_t& result);

  // The checksum thread for an update whose blocks the caller makes itself (linked blocks): the
  // pieces added are hashed there, in stream order, into `hash`, and must stay unchanged until
  // endHashAside(), which waits for them.
  StreamHasher& hashAside(VRN32_State* hash) { return engine_.hasher(hash, true); }
  void endHashAside() { engine_.hasher(nullptr, false); }

  // The source queued on the context (KWOF_encodeSource), read and made block by block.
  SourceBlocks& source() { return source_; }

 private:
  Engine engine_;
  BlockEncoders encoders_;
  SourceBlocks source_;  // after the engine: stopped before the engine goes
};

// The blocks of one decoding call: `count` whole blocks (size word, data, block checksum when
// `checksummed`) laid end to end at src, none of them the end mark and every size within
// blockSize, with a whole block of room at dst for each.
struct DecodingBlocks {
  const uint8_t* src;
  unsigned count;
  size_t blockSize;
  bool checksummed;
  const uint8_t* dictionary;  // the frame's history for every block; may be null
  size_t dictionarySize;
};

struct DecodedBlocks {
  size_t consumed = 0;  // input bytes of the blocks decoded
  size_t written = 0;   // their output, from dst on
  size_t error = 0;     // the first failure in stream order, as the frame decoder reports it
  bool failedStored = false;  // that failure was a stored block's checksum
};

class DecompressionWorkers {
 public:
  explicit DecompressionWorkers(unsigned workers) : engine_(workers) {}
  unsigned workers() const { return engine_.workers(); }
  // The engine, for the blocks of a source the context reads itself (source_decode.h).
  Engine& engine() { return engine_; }

  // Decodes the blocks in stream order into dst, each block decoded straight into its place,
  // and hashes the output into `hash` (null: none). False when no slot could be had.
  bool decode(const DecodingBlocks& blocks, VRN32_State* hash, uint8_t* dst, DecodedBlocks& out);

  // The checksum thread for a call whose blocks the caller decodes itself (linked blocks), as
  // for compression: pieces stay unchanged until endHashAside(), which waits for them.
  StreamHasher& hashAside(VRN32_State* hash) { return engine_.hasher(hash, true); }
  void endHashAside() { engine_.hasher(nullptr, false); }

 private:
  Engine engine_;
};

// A context's worker count set to `wanted`: workers made for another count go, and the next
// call that needs them makes them anew.
template <typename Workers>
void setWorkerCount(unsigned& count, Workers*& workers, unsigned wanted) {
  if (wanted == count) return;
  delete workers;
  workers = nullptr;
  count = wanted;
}

}  // namespace kwo::parallel
