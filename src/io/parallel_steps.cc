/*
 * parallel_steps.cc - the read-ahead, write-behind loop around the block scheduler.
 */
#include "io/parallel_steps.h"

#include "io/report.h"

namespace kwo::io {

using kwo::parallel::BlockSlot;

StepPipeline::StepPipeline(const StepJob& job) : job_(job), pool_(job.threads), scheduler_(pool_, job.work, job.shared) {
  allocated_ = scheduler_.allocate(job.slots, job.step, job.outRoom);
}

report::Exit StepPipeline::ready(report::Exit allocationError) const {
  if (allocated_) return report::Exit::success;
  return report::fail(allocationError, "Allocation error : not enough memory");
}

StepPipeline::~StepPipeline() = default;

std::size_t StepPipeline::readStep(BlockSlot* slot) {
  const std::size_t got = std::fread(slot->inBuffer, 1, job_.step, job_.source);
  readTotal_ += got;
  if (got < job_.step && (std::ferror(job_.source) || readTotal_ < job_.sourceSize)) readFailed_ = true;
  return got;
}

std::size_t StepPipeline::readFirst() {
  first_ = scheduler_.vacant();
  return readStep(first_);
}

void StepPipeline::submit(BlockSlot* slot, std::size_t got) {
  slot->in = slot->inBuffer;
  slot->inSize = got;
  scheduler_.submit(slot);
  /* The content checksum runs here, in stream order, while the workers compress. */
  if (job_.contentHash != nullptr) VRN32_update(job_.contentHash, slot->inBuffer, got);
}

report::Exit StepPipeline::writeOldest() {
  BlockSlot* s = scheduler_.oldest();
  if (job_.failed != nullptr && s->result != 0) return job_.failed(*s, job_.failedContext);
  if (std::fwrite(s->outBuffer, 1, s->outSize, job_.destination) != s->outSize)
    return report::fail(job_.writeError, "%s", job_.writeMessage);
  inTotal_ += s->inSize;
  outTotal_ += s->outSize;
  if (job_.progress != nullptr) job_.progress(inTotal_, outTotal_);
  scheduler_.retire();
  return report::Exit::success;
}

report::Exit StepPipeline::run(std::size_t got, std::uint64_t outStart) {
  outTotal_ = outStart;
  BlockSlot* slot = first_;
  report::Exit status = report::Exit::success;
  while (got != 0) {
    submit(slot, got);
    /* Whatever is finished leaves now, so that writing overlaps the compression. */
    while (status == report::Exit::success && scheduler_.oldestReady()) status = writeOldest();
    if (status != report::Exit::success) return status;
    if (readFailed_) break;  /* the step before the error was the last one */
    while ((slot = scheduler_.vacant()) == nullptr) {
      status = writeOldest();
      if (status != report::Exit::success) return status;
    }
    got = readStep(slot);
  }
  while (status == report::Exit::success && scheduler_.inFlight() != 0) status = writeOldest();
  return status;
}

}  // namespace kwo::io
