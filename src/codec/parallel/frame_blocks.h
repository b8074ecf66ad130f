// frame_blocks.h - a frame taken apart into its blocks and put together from them.
//
// A frame with independent blocks is a header, blocks that each stand on their own, an end
// mark and an optional content checksum. That is what lets workers compress or decode its
// blocks in any order: only the header, the order of the blocks and the content checksum
// (over the decoded bytes in stream order) belong to the frame as a whole.
//
// Compression side: a block is made by a worker's own frame compression context, begun for a
// one-block "frame" whose header is thrown away and told to flush every update, so the block
// comes from the very same block maker, with the same preparation and the same capacity rule,
// as the blocks of a frame compressed in one piece. That is why the bytes cannot depend on
// the worker count: each block depends only on its input, the preferences and the dictionary.
//
// Decoding side: the header is checked with the frame decompressor's own reader, and each
// block is checked and decoded as the frame decompressor does it: size word within the block
// size, block checksum over the bytes as stored, a compressed block decoded within the block
// size with the dictionary (when given) as its only history.
#pragma once

#include <cstddef>
#include <cstdint>

#include "codec/parallel/block_scheduler.h"
#include "kwo/kwo_frame.h"

namespace kwo::parallel {

// ---- Compression ------------------------------------------------------------------------

// The preferences a worker's context is begun with for single blocks of a frame: those of the
// frame, with every update flushed and nothing that belongs to the frame as a whole (content
// size, content checksum, dictionary identifier).
KWOF_Preferences blockPreferences(const KWOF_Preferences& frame);

// Room for one block of at most blockSize input bytes: size word, the compressor's worst case
// (which also lets the fast compressor skip its output tests) and the block checksum.
size_t blockRoom(size_t blockSize);

// Per-thread compression contexts, each created by the thread that first needs it.
class BlockEncoders {
 public:
  BlockEncoders(unsigned threads, const KWOF_Preferences& frame, const KWOF_Dictionary* dictionary);
  ~BlockEncoders();
  BlockEncoders(const BlockEncoders&) = delete;
  BlockEncoders& operator=(const BlockEncoders&) = delete;

  // The frame the next blocks belong to; only while no block is being encoded.
  void setFrame(const KWOF_Preferences& frame, const KWOF_Dictionary* dictionary);

  // One block of the n (1 to block size) input bytes at src, written at dst (room: capacity,
  // at least blockRoom): size word, data, checksum. Result: the bytes written, or an error
  // result (ERROR_allocation_failed when the thread's context cannot be made).
  size_t encode(unsigned thread, const uint8_t* src, size_t n, uint8_t* dst, size_t capacity);

 private:
  KWOF_CompressionContext** contexts_;
  unsigned threads_;
  KWOF_Preferences prefs_;
  const KWOF_Dictionary* dictionary_;
};

// ---- Decoding ---------------------------------------------------------------------------

struct FrameHeader {
  KWOF_FrameInfo info;
  size_t headerSize;  // magic included
  size_t blockSize;   // the most a block holds
};

// Checks the first KWOF_HEADER_MIN_BYTES bytes of a frame header the way the frame decoder
// does before it knows the header's length (reserved flag, version). 0 or an error result.
size_t checkHeaderStart(const uint8_t* header);

// The length of a frame header (magic included) from its flag byte.
size_t headerLength(uint8_t flags);

// Decodes a whole frame header (magic included, `size` bytes). 0 or an error result. With a
// context (idle, between frames) it is read with that one, which is then reset; else with one
// made for the call.
size_t readHeader(const uint8_t* header, size_t size, FrameHeader& out, KWOF_DecompressionContext* context = nullptr);

// What one block decoded to: its size, and whether it failed its checksum (a stored block's
// bytes are still valid output: the frame decoder hands them out before it checks) or did not
// decode (then no output is valid). The frame decoder reports the second case as
// ERROR_GENERIC or ERROR_decompressionFailed depending on where it was decoding; the caller
// knows which applies.
struct DecodedBlock {
  size_t size = 0;
  bool badChecksum = false;
  bool corrupt = false;
};

// Decodes the block whose size word is `word` (not the end mark, size within blockSize) and
// whose n data bytes are at data, followed by its checksum when `checksummed`, into dst (room:
// blockSize). The dictionary may be null.
DecodedBlock decodeFrameBlock(uint32_t word, const uint8_t* data, bool checksummed, uint8_t* dst, size_t blockSize,
                              const uint8_t* dictionary, size_t dictionarySize);

// ---- Work functions for the block scheduler ---------------------------------------------

// shared: a BlockEncoders. The slot's input becomes one block in its outBuffer (outSize), or
// result is an error.
void encodeSlot(void* shared, unsigned thread, BlockSlot& slot);

struct BlockDecoding {
  size_t blockSize;
  bool checksummed;
  const uint8_t* dictionary;
  size_t dictionarySize;
};

// The block whose size word is slot.word and whose data (and checksum) are at slot.in is
// decoded into `dst` (blockSize bytes of room; outSize). result: 0;
// ERROR_blockChecksum_invalid (for a stored block its bytes are still in `dst`); or
// ERROR_decompressionFailed for a block that does not decode.
void decodeSlotInto(const BlockDecoding& decoding, BlockSlot& slot, uint8_t* dst);

}  // namespace kwo::parallel
