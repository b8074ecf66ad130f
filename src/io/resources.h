/*
 * resources.h - what the compression and decompression operations keep for a whole run.
 *
 * DecodeResources is shared by the decompression driver (decompress_file.cc), which owns the
 * per-source loop, and the frame reader (frame_reader.cc), which decodes one frame through the
 * two 64 KB buffers kept here. Both buffers are allocated once per operation, so a several-file
 * run allocates nothing per file. EncodeResources is private to compress_file.cc but lives here
 * next to its twin. Both own what they hold, so every early return of an operation releases it.
 */
#ifndef KWO_IO_RESOURCES_H
#define KWO_IO_RESOURCES_H

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <memory>

#include "io/endpoints.h"
#include "common/owned.h"
#include "io/prefs.h"
#include "io/writer_behind.h"
#include "common/report.h"
#include "kwo/kwo_frame.h"

namespace kwo::io {

struct IoPrefs;

inline constexpr std::size_t kDecodeBufferBytes = 65536;

/* Everything a decompression operation keeps from its start to its end. prepare() acquires it
 * all (a failure is a fatal error, returned with its status after the message); release() gives
 * the frame context back and reports a failure to do so. Whatever is still held when the record
 * goes away - after an early return - is released then, silently. */
struct DecodeResources {
  Owned<char> inBuffer; /* compressed bytes read from the source (frames) */
  std::size_t inCapacity = 0;
  Owned<char> outBuffer; /* decoded bytes (frames) */
  std::size_t outCapacity = 0;
  std::FILE* outStream = nullptr; /* current destination */
  bool smallFrames = false;       /* the current source's last frame fit one block (frame_reader.cc) */
  SparseMode outSparseMode = SparseMode::off; /* the sparse mode for it (sparseModeFor) */
  KWOF_DecompressionContext* frameDecoder = nullptr; /* with the run's workers, made at the first large frame */
  DictionaryBytes dictionary;
  /* The legacy decoder's two blocks (a worst-case compressed block and 8 MB of output), taken at
   * the first legacy stream of the operation and kept for every one after it: a source may hold
   * any number of legacy streams, down to a bare magic number each. */
  Owned<char> legacyInput;
  Owned<char> legacyOutput;
  /* The decoded output, written on a thread of its own once a frame is large. */
  WriterBehind writer;

  DecodeResources() = default;
  DecodeResources(const DecodeResources&) = delete;
  DecodeResources& operator=(const DecodeResources&) = delete;
  ~DecodeResources();
  report::Exit prepare(const IoPrefs* prefs);
  report::Exit release();
};

/* The same for frame compression. */
struct EncodeResources {
  Owned<char> inBuffer; /* one step of input: blockBytes */
  std::size_t inCapacity = 0;
  Owned<char> outBuffer; /* one step of output, or a whole one-step frame */
  std::size_t outCapacity = 0;
  /* With the run's worker count: its workers, started at the first source of more than one
   * step, and their buffers are kept for every source of the run. */
  KWOF_CompressionContext* frameEncoder = nullptr;
  KWOF_Dictionary* preparedDictionary = nullptr;
  EncodeResources() = default;
  EncodeResources(const EncodeResources&) = delete;
  EncodeResources& operator=(const EncodeResources&) = delete;
  ~EncodeResources();
  report::Exit prepare(const IoPrefs* prefs);
  report::Exit release();
};

}  // namespace kwo::io

#endif /* KWO_IO_RESOURCES_H */
