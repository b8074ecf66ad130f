/*
 * parallel_steps.cc - the read-ahead, write-behind loop around the block scheduler.
 */
#include "io/parallel_steps.h"

#include "io/report.h"

namespace kwo::io {

using kwo::parallel::BlockSlot;

StepPipeline::StepPipeline(const StepJob& job, report::Exit allocationError)
    : job_(job), pool_(job.threads), scheduler_(pool_, job.work, job.shared) {
  if (!scheduler_.allocate(job.slots, job.step, job.outRoom)) {
    report::fatal(allocationError, "Allocation error : not enough memory");
  }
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

void StepPipeline::writeOldest() {
  BlockSlot* s = scheduler_.oldest();
  if (job_.failed != nullptr && s->result != 0) job_.failed(*s, job_.failedContext);
  if (std::fwrite(s->outBuffer, 1, s->outSize, job_.destination) != s->outSize) {
    report::fatal(job_.writeError, "%s", job_.writeMessage);
  }
  inTotal_ += s->inSize;
  outTotal_ += s->outSize;
  if (job_.progress != nullptr) job_.progress(inTotal_, outTotal_);
  scheduler_.retire();
}

void StepPipeline::run(std::size_t got, std::uint64_t outStart) {
  outTotal_ = outStart;
  BlockSlot* slot = first_;
  while (got != 0) {
    submit(slot, got);
    /* Whatever is finished leaves now, so that writing overlaps the compression. */
    while (scheduler_.oldestReady()) writeOldest();
    if (readFailed_) break;  /* the step before the error was the last one */
    while ((slot = scheduler_.vacant()) == nullptr) writeOldest();
    got = readStep(slot);
  }
  while (scheduler_.inFlight() != 0) writeOldest();
}

}  // namespace kwo::io
