/*
 * resources.h - what the compression and decompression operations keep for a whole run.
 *
 * DecodeResources is shared by the decompression driver (decompress_file.cc), which owns the
 * per-source loop, and the frame reader (frame_reader.cc), which decodes one frame through the
 * two 64 KB buffers kept here. Both buffers are allocated once per operation, so a several-file
 * run allocates nothing per file. EncodeResources is private to compress_file.cc but lives here
 * next to its twin.
 */
#ifndef KWO_IO_RESOURCES_H
#define KWO_IO_RESOURCES_H

#include <cstddef>
#include <cstdint>
#include <cstdio>

#include "io/prefs.h"
#include "kwo/kwo_frame.h"

namespace kwo::io {

inline constexpr std::size_t kDecodeBufferBytes = 65536;

struct DecodeResources {
  char* inBuffer = nullptr; /* compressed bytes read from the source (frames) */
  std::size_t inCapacity = 0;
  char* outBuffer = nullptr; /* decoded bytes (frames) */
  std::size_t outCapacity = 0;
  std::FILE* outStream = nullptr; /* current destination */
  SparseMode outSparseMode = SparseMode::off; /* the sparse mode for it (sparseModeFor) */
  KWOF_DecompressionContext* frameDecoder = nullptr;
  char* dictionaryBytes = nullptr;
  std::size_t dictionaryLength = 0;
  /* The legacy decoder's two blocks (a worst-case compressed block and 8 MB of output), taken at
   * the first legacy stream of the operation and kept for every one after it: a source may hold
   * any number of legacy streams, down to a bare magic number each. */
  char* legacyInput = nullptr;
  char* legacyOutput = nullptr;
};

struct EncodeResources {
  char* inBuffer = nullptr; /* one step of input: blockBytes */
  std::size_t inCapacity = 0;
  char* outBuffer = nullptr; /* one step of output, or a whole one-step frame */
  std::size_t outCapacity = 0;
  KWOF_CompressionContext* frameEncoder = nullptr;
  KWOF_Dictionary* preparedDictionary = nullptr;
};

}  // namespace kwo::io

#endif /* KWO_IO_RESOURCES_H */
