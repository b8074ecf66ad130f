/*
 * parallel_steps.cc - the read-ahead, write-behind loop around the block scheduler.
 */
#include "io/parallel_steps.h"

#include <new>

#include "common/report.h"
#include "platform/platform.h"

namespace kwo::io {

using kwo::parallel::BlockSlot;

namespace {

/* The result of a step whose positioned read came back short or failed. */
constexpr std::size_t kReadFailed = ~static_cast<std::size_t>(0);

}  // namespace

namespace {

/* The steps of a source of known size (0: not known): the most workers it can keep busy. */
unsigned stepsOf(std::uint64_t size, std::size_t step) {
  if (size == 0) return ~0u;
  const std::uint64_t steps = size / step + (size % step != 0);
  return steps > 0xFFFFu ? 0xFFFFu : static_cast<unsigned>(steps);
}

}  // namespace

StepPipeline::StepPipeline(const StepJob& job, kwo::parallel::Engine& engine)
    : job_(job),
      pool_(job.ordered ? engine.orderedPool(true) : engine.workerPool(stepsOf(job.sourceSize, job.step))),
      scheduler_(engine.scheduler()),
      hasher_(engine.hasher(job.contentHash, true)) {
  scheduler_.bind(pool_, &StepPipeline::readAndWork, this);
  /* Fewer slots when memory is short (an address-space limit): the work is then less spread, the
   * bytes the same. */
  allocated_ = scheduler_.allocateUpTo(pool_.width() + job.spareSlots, job.step, job.outRoom) != 0;
  positioned_ = job.sourceSize != 0 && job.source != stdin && pool_.threads() > 1;
  if (allocated_ && positioned_ && job.contentHash != nullptr) {
    gateCount_ = scheduler_.slots();
    gates_.reset(new (std::nothrow) std::atomic<std::uint64_t>[gateCount_]);
    if (gates_ == nullptr) {
      positioned_ = false; /* the main flow reads every step, hashed as it is handed out */
    } else {
      for (unsigned i = 0; i < gateCount_; ++i) gates_[i].store(0, std::memory_order_relaxed);
    }
  }
}

void StepPipeline::readAndWork(void* pipeline, unsigned thread, BlockSlot& slot) {
  const StepPipeline& self = *static_cast<const StepPipeline*>(pipeline);
  if (slot.tag != 0) {
    const long long got = PLATFORM_readAt(self.job_.source, slot.inBuffer, slot.inSize, slot.position);
    const bool whole = got == static_cast<long long>(slot.inSize);
    if (self.gates_ != nullptr) self.hasher_.open(self.gateOf(slot), slot.sequence + 1);
    if (!whole) {
      slot.result = kReadFailed;
      return;
    }
  }
  self.job_.work(self.job_.shared, thread, slot);
}


StepPipeline::~StepPipeline() {
  scheduler_.drain();
  hasher_.waitAll();
}

std::size_t StepPipeline::readStep(BlockSlot* slot) {
  const std::size_t got = std::fread(slot->inBuffer, 1, job_.step, job_.source);
  readTotal_ += got;
  if (got < job_.step && (std::ferror(job_.source) || readTotal_ < job_.sourceSize)) readFailed_ = true;
  return got;
}

void StepPipeline::submit(BlockSlot* slot, std::size_t got) {
  slot->inSize = got;
  slot->sequence = steps_++;
  /* Hashed in stream order as handed out: at once when the bytes are here, or once the worker
   * has read them. The slot is not filled again before that is done. */
  slot->ticket = slot->tag != 0 && gates_ != nullptr ? hasher_.addGated(slot->in, got, &gateOf(*slot), slot->sequence + 1)
                                                     : hasher_.add(slot->in, got);
  scheduler_.submit(slot);
}

report::Exit StepPipeline::writeOldest() {
  BlockSlot* s = scheduler_.oldest();
  if (s->tag != 0 && s->result == kReadFailed) {
    readFailed_ = true; /* reported by the caller; nothing from here on is written */
    return report::Exit::success;
  }
  if (prefix_ != nullptr) {
    if (std::fwrite(prefix_->bytes, 1, prefix_->size, job_.destination) != prefix_->size)
      return report::fail(prefix_->writeError, "%s", prefix_->writeMessage);
    outTotal_ += prefix_->size;
    prefix_ = nullptr;
  }
  if (job_.failed != nullptr && s->result != 0) return job_.failed(*s, job_.failedContext);
  if (std::fwrite(s->outBuffer, 1, s->outSize, job_.destination) != s->outSize)
    return report::fail(job_.writeError, "%s", job_.writeMessage);
  inTotal_ += s->inSize;
  outTotal_ += s->outSize;
  if (job_.progress != nullptr) job_.progress(inTotal_, outTotal_);
  scheduler_.retire();
  return report::Exit::success;
}

std::size_t StepPipeline::fill(BlockSlot* slot) {
  slot->tag = 0;
  slot->in = slot->inBuffer;
  if (!positioned_ || nextPosition_ >= job_.sourceSize) return readStep(slot);
  /* The worker reads the step; the main flow only hands out its place. */
  const std::uint64_t left = job_.sourceSize - nextPosition_;
  const std::size_t got = left < job_.step ? static_cast<std::size_t>(left) : job_.step;
  slot->tag = 1;
  slot->position = nextPosition_;
  nextPosition_ += got;
  readTotal_ += got;
  /* Bytes appended since the start follow by plain reads, from where the workers end. */
  if (nextPosition_ == job_.sourceSize &&
      PLATFORM_seek(job_.source, static_cast<std::int64_t>(nextPosition_), SEEK_SET) != 0) {
    readFailed_ = true;
  }
  return got;
}

report::Exit StepPipeline::run(const void* first, std::size_t got, std::uint64_t outStart, const Prefix* prefix) {
  outTotal_ = outStart;
  readTotal_ = got;
  nextPosition_ = got;
  prefix_ = prefix;
  BlockSlot* slot = scheduler_.vacant();
  if (first != nullptr) {
    slot->tag = 0;
    slot->in = static_cast<const std::uint8_t*>(first);
  } else {
    got = fill(slot);
  }
  report::Exit status = report::Exit::success;
  while (got != 0) {
    submit(slot, got);
    /* One finished step leaves between two hand-outs, so that writing overlaps the compression
     * and a round of workers that finish together gets its slots back one at a time as they are
     * written: writing every finished step first left the whole round idle until the last of
     * them was written. */
    if (!readFailed_ && scheduler_.oldestReady()) status = writeOldest();
    if (status != report::Exit::success) return status;
    if (readFailed_) break;  /* the step before the error was the last one */
    while ((slot = scheduler_.vacant()) == nullptr) {
      status = writeOldest();
      if (status != report::Exit::success || readFailed_) return status;
    }
    hasher_.waitFor(slot->ticket);
    got = fill(slot);
  }
  while (status == report::Exit::success && !readFailed_ && scheduler_.inFlight() != 0) status = writeOldest();
  hasher_.waitAll();
  return status;
}

}  // namespace kwo::io
