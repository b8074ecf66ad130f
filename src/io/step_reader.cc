/*
 * step_reader.cc - see step_reader.h.
 *
 * The mapping comes from the platform layer; where it has none (or refuses), every step is read.
 * Pages are brought in ahead of use one step at a time, which costs one call per step instead of
 * one page fault per few pages.
 */
#include "io/step_reader.h"

#include "io/report.h"
#include "platform/platform.h"

namespace kwo::io {

using report::Exit;

namespace {

/* The status of a read error, the same as when a read of the source fails. */
constexpr int kReadErrorStatus = report::statusCode(Exit::compressReadFailed);

}  // namespace

StepReader::StepReader(std::FILE* source, const char* name, char* buffer, std::size_t step)
    : source_(source), buffer_(buffer), step_(step) {
  /* The fault report is formatted now: nothing can be formatted when the fault comes. */
  if (report::level() >= 1) faultMessage_ = std::string("Error 37 : Error reading ") + name + "  \n";
  PLATFORM_Mapping mapping;
  if (!PLATFORM_mapFile(source, step, faultMessage_.c_str(), kReadErrorStatus, &mapping)) return;
  map_ = mapping.bytes;
  mapSize_ = mapping.size;
}

StepReader::~StepReader() {
  if (map_ == nullptr) return;
  PLATFORM_Mapping mapping;
  mapping.bytes = map_;
  mapping.size = mapSize_;
  PLATFORM_unmapFile(&mapping);
}

std::size_t StepReader::next(const char** bytes) {
  if (mapOffset_ < mapSize_) {
    const std::size_t size = mapSize_ - mapOffset_ < step_ ? mapSize_ - mapOffset_ : step_;
    *bytes = map_ + mapOffset_;
    PLATFORM_prefetchMapping(*bytes, size);
    mapOffset_ += size;
    /* Whatever was appended since the mapping follows by plain reads. */
    if (mapOffset_ == mapSize_ && PLATFORM_seek(source_, static_cast<std::int64_t>(mapSize_), SEEK_SET) != 0)
      ended_ = true;
    return size;
  }
  *bytes = buffer_;
  if (ended_) return 0;
  return std::fread(buffer_, 1, step_, source_);
}

bool StepReader::failed() const { return std::ferror(source_) != 0; }

}  // namespace kwo::io
