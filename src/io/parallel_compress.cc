/*
 * parallel_compress.cc - frame and legacy compression of one source with several workers.
 *
 * The steps and everything written are those of the single-worker program (compress_file.cc,
 * legacy.cc), in the same order, with the same fatal errors at the same points; only the work
 * in between is spread:
 *
 *   - frames with independent blocks: each step is one block, made by a worker with its own
 *     context (codec/parallel/frame_blocks.h) while the main flow reads ahead (or hands out the
 *     places of a named file's steps, which the workers read), feeds the content checksum and
 *     writes finished blocks behind; the header comes from the run's own context, and the end
 *     mark and the checksum are written here;
 *   - frames with linked blocks: every block needs the state the one before it left, so one
 *     worker runs the run's own context through the steps in order, while the main flow reads
 *     and writes around it; the context writes the end of the frame as usual;
 *   - the legacy container: each 8 MB block is compressed by a worker with the one-shot
 *     compressors, which carry nothing from block to block.
 *
 * A source shorter than one step is one frame made in one call, exactly as with one worker.
 */
#include <cstring>

#include "codec/parallel/frame_blocks.h"
#include "io/compression_output.h"
#include "io/endpoints.h"
#include "io/legacy.h"
#include "io/parallel_io.h"
#include "io/parallel_steps.h"
#include "io/prefs.h"
#include "common/report.h"
#include "io/resources.h"
#include "kwo/kwo.h"
#include "kwo/kwo_hc.h"

namespace kwo::io {

using kwo::parallel::BlockSlot;
using report::Exit;

namespace {

/* Linked blocks: one step compressed, one read ahead, one being written. */
constexpr unsigned kLinkedSlots = 3;

Exit stepFailed(const BlockSlot& slot, const void*) {
  return report::fail(Exit::compressChunkFailed, "Compression failed : %s", KWOF_errorName(slot.result));
}

/* A linked step: the run's context continues the frame. */
void encodeLinkedStep(void* shared, unsigned, BlockSlot& slot) {
  auto* context = static_cast<KWOF_CompressionContext*>(shared);
  const std::size_t r = KWOF_encodeChunk(context, slot.outBuffer, slot.outCapacity, slot.in, slot.inSize, nullptr);
  if (KWOF_isError(r)) {
    slot.result = r;
  } else {
    slot.outSize = r;
  }
}

struct LegacyWork {
  int level;
  int bound;
  const char* destinationName;
};

void encodeLegacyStep(void* shared, unsigned, BlockSlot& slot) {
  const LegacyWork& w = *static_cast<const LegacyWork*>(shared);
  const char* in = reinterpret_cast<const char*>(slot.in);
  char* out = reinterpret_cast<char*>(slot.outBuffer);
  const int size = static_cast<int>(slot.inSize);
  const int compressed = w.level < KWOHC_LEVEL_MIN ? KWO_encodeFast(in, out + 4, size, w.bound, 1)
                                     : KWOHC_encode(in, out + 4, size, w.bound, w.level);
  if (compressed <= 0) {
    slot.result = 1;
    return;
  }
  for (int i = 0; i < 4; ++i) out[i] = static_cast<char>((static_cast<unsigned>(compressed) >> (8 * i)) & 0xFF);
  slot.outSize = static_cast<std::size_t>(compressed) + 4;
}

Exit legacyStepFailed(const BlockSlot&, const void* context) {
  const LegacyWork& w = *static_cast<const LegacyWork*>(context);
  return report::fail(Exit::legacyCompressionFailed,
                      "Compression error : the high-compression compressor could not get its working "
                      "memory (level %i); %s is incomplete",
                      w.level, w.destinationName);
}

void legacyProgress(std::uint64_t in, std::uint64_t out) {
  report::progress("\rRead : %i MB  ==> %.2f%%   ", static_cast<int>(in >> 20),
                 static_cast<double>(out) / static_cast<double>(in) * 100);
}

/* The frame of compressFrameSteps through a pipeline that has its slots. */
Exit writeSteps(EncodeResources* resources, StepPipeline& pipeline, std::FILE* source, const char* sourceName,
                std::FILE* destination, const KWOF_Preferences& frame, VRN32_State* hash, const char* first,
                std::size_t got, std::uint64_t* inTotal, std::uint64_t* outTotal) {
  const bool linked = frame.info.blockMode == KWOF_BLOCK_LINKED;
  const bool contentChecksum = frame.info.contentChecksumFlag != 0;
  KWOF_CompressionContext* const encoder = resources->frameEncoder;
  Exit status;
  char* const out = resources->outBuffer.get();
  const std::size_t capacity = resources->outCapacity;

  const std::size_t header = KWOF_beginFrame(encoder, out, capacity, resources->preparedDictionary, &frame);
  if (KWOF_isError(header))
    return report::fail(Exit::compressHeaderFailed, "File header generation failed : %s", KWOF_errorName(header));
  if (first != nullptr) {
    status = writePiece(destination, out, header, Exit::compressHeaderWrite, "Write error : cannot write header");
    if (status != Exit::success) return status;
    status = pipeline.run(first, got, header);
  } else {
    /* The first step is read by a worker too: the header goes out with its block, so that a
     * source whose first step cannot be read fails as one worker's first read does, with
     * nothing written. */
    const StepPipeline::Prefix prefix{out, header, Exit::compressHeaderWrite, "Write error : cannot write header"};
    status = pipeline.run(nullptr, 0, 0, &prefix);
  }
  *inTotal = pipeline.inTotal();
  *outTotal = pipeline.outTotal();
  if (status != Exit::success) return status;
  if (pipeline.readFailed() || std::ferror(source)) {
    const bool firstStep = first == nullptr && *inTotal == 0;
    return report::fail(firstStep ? Exit::compressFirstReadFailed : Exit::compressReadFailed, "Error reading %s ",
                        sourceName);
  }

  std::size_t end;
  if (linked) {
    end = KWOF_endFrame(encoder, out, capacity, nullptr);
    if (KWOF_isError(end)) return report::fail(Exit::compressEndFailed, "End of frame error : %s", KWOF_errorName(end));
  } else {
    if (frame.info.contentSize != 0 && frame.info.contentSize != *inTotal) {
      return report::fail(Exit::compressEndFailed, "End of frame error : %s",
                          KWOF_errorName(static_cast<std::size_t>(0) - KWOF_ERROR_frameSize_wrong));
    }
    std::memset(out, 0, 4);
    end = 4;
    if (contentChecksum) {
      const std::uint32_t digest = VRN32_digest(hash);
      for (int i = 0; i < 4; ++i) out[4 + i] = static_cast<char>((digest >> (8 * i)) & 0xFF);
      end += 4;
    }
  }
  *outTotal += end;
  return writePiece(destination, out, end, Exit::compressEndWrite, "Write error : cannot write end of frame");
}

}  // namespace

bool compressFrameSteps(EncodeResources* resources, std::FILE* source, const char* sourceName,
                        std::uint64_t sourceSize, std::FILE* destination, const KWOF_Preferences& frame,
                        const char* first, std::size_t got, std::uint64_t* inTotal, std::uint64_t* outTotal,
                        Exit* result) {
  const bool linked = frame.info.blockMode == KWOF_BLOCK_LINKED;
  const bool contentChecksum = frame.info.contentChecksumFlag != 0;
  KWOF_CompressionContext* const encoder = resources->frameEncoder;
  kwo::parallel::Engine& engine = *resources->engine;
  kwo::parallel::BlockEncoders encoders(linked ? 0 : engine.workers(), frame, resources->preparedDictionary);
  VRN32_State hash;
  VRN32_reset(&hash, 0);

  StepJob job;
  job.source = source;
  job.destination = destination;
  job.step = resources->inCapacity;
  job.sourceSize = sourceSize;
  if (linked) {
    job.outRoom = resources->outCapacity;
    job.ordered = true;
    job.spareSlots = kLinkedSlots - 1;
    job.work = &encodeLinkedStep;
    job.shared = encoder;
  } else {
    job.outRoom = kwo::parallel::blockRoom(KWOF_blockSizeOf(frame.info.blockSizeCode));
    job.spareSlots = kSpareSlots;
    job.work = &kwo::parallel::encodeSlot;
    job.shared = &encoders;
    job.contentHash = contentChecksum ? &hash : nullptr;
  }
  job.failed = &stepFailed;
  job.writeError = Exit::compressBlockWrite;
  job.writeMessage = "Write error : cannot write compressed block";
  job.progress = &showCompressionProgress;

  StepPipeline pipeline(job, engine);
  if (!pipeline.ready() || (first == nullptr && !pipeline.positioned())) return false;
  *result = writeSteps(resources, pipeline, source, sourceName, destination, frame, &hash, first, got, inTotal,
                       outTotal);
  return true;
}

bool compressLegacySteps(kwo::parallel::Engine& engine, std::FILE* source, std::FILE* destination,
                         const char* destinationName, int level, const char* first, std::size_t got,
                         std::uint64_t* inTotal, std::uint64_t* outTotal, Exit* result) {
  LegacyWork work{level, KWO_maxCompressedSize(kLegacyBlockBytes), destinationName};
  StepJob job;
  job.source = source;
  job.destination = destination;
  job.step = kLegacyBlockBytes;
  /* Read to the end by the main flow, as one worker does: the legacy container holds no size,
   * so a file is not held to the size it had when opened. */
  job.sourceSize = 0;
  job.outRoom = static_cast<std::size_t>(work.bound) + 4;
  job.spareSlots = kSpareSlots;
  job.work = &encodeLegacyStep;
  job.shared = &work;
  job.failed = &legacyStepFailed;
  job.failedContext = &work;
  job.writeError = Exit::legacyBlockWrite;
  job.writeMessage = "Write error : cannot write compressed block";
  job.progress = &legacyProgress;
  StepPipeline pipeline(job, engine);
  if (!pipeline.ready()) return false;
  *result = pipeline.run(first, got, *outTotal);
  *inTotal = pipeline.inTotal();
  *outTotal = pipeline.outTotal();
  return true;
}

}  // namespace kwo::io
