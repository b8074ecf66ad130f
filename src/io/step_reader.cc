/*
 * step_reader.cc - see step_reader.h.
 *
 * The mapping is POSIX (mmap); the platform layer has no file mapping, and a platform without it
 * would simply read every step. Pages are brought in ahead of use one step at a time
 * (MADV_POPULATE_READ where the kernel has it), which costs one call per step instead of one page
 * fault per few pages.
 */
#include "io/step_reader.h"

#include <signal.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstring>

#include "io/display.h"
#include "io/endpoints.h"
#include "platform/platform.h"

namespace {

/* The source whose mapping is in use, for the bus-error handler (one at a time: no threads). */
const char* gMappedName = nullptr;
struct sigaction gPreviousBusAction;

void onBusError(int) {
  /* Only async-signal-safe calls here: the message is assembled by hand. */
  if (KWOIO_verbosity() >= 1) {
    static const char prefix[] = "Error 37 : Error reading ";
    static const char suffix[] = "  \n";
    (void)!::write(STDERR_FILENO, prefix, sizeof prefix - 1);
    (void)!::write(STDERR_FILENO, gMappedName, std::strlen(gMappedName));
    (void)!::write(STDERR_FILENO, suffix, sizeof suffix - 1);
  }
  ::_exit(37);
}

void populate(const char* bytes, std::size_t size) {
#ifdef MADV_POPULATE_READ
  const auto page = static_cast<std::uintptr_t>(::sysconf(_SC_PAGESIZE));
  const auto start = reinterpret_cast<std::uintptr_t>(bytes) & ~(page - 1);
  (void)::madvise(reinterpret_cast<void*>(start), reinterpret_cast<std::uintptr_t>(bytes) + size - start,
                  MADV_POPULATE_READ);
#else
  (void)bytes;
  (void)size;
#endif
}

}  // namespace

StepReader::StepReader(std::FILE* source, const char* name, char* buffer, std::size_t step)
    : source_(source), buffer_(buffer), step_(step) {
  if (source == stdin || gMappedName != nullptr) return;
  struct stat status;
  const int fd = fileno(source);
  if (fd < 0 || ::fstat(fd, &status) != 0 || !S_ISREG(status.st_mode)) return;
  if (status.st_size <= 0 || static_cast<std::uint64_t>(status.st_size) < step) return;
  if (static_cast<std::uint64_t>(status.st_size) > SIZE_MAX / 2) return;
  if (PLATFORM_tell(source) != 0) return;
  const auto size = static_cast<std::size_t>(status.st_size);
  void* map = ::mmap(nullptr, size, PROT_READ, MAP_PRIVATE, fd, 0);
  if (map == MAP_FAILED) return;
  (void)::madvise(map, size, MADV_SEQUENTIAL);

  struct sigaction action;
  std::memset(&action, 0, sizeof action);
  action.sa_handler = onBusError;
  sigemptyset(&action.sa_mask);
  gMappedName = name;
  ::sigaction(SIGBUS, &action, &gPreviousBusAction);
  map_ = static_cast<const char*>(map);
  mapSize_ = size;
}

StepReader::~StepReader() {
  if (map_ == nullptr) return;
  ::munmap(const_cast<char*>(map_), mapSize_);
  ::sigaction(SIGBUS, &gPreviousBusAction, nullptr);
  gMappedName = nullptr;
}

std::size_t StepReader::next(const char** bytes) {
  if (mapOffset_ < mapSize_) {
    const std::size_t size = mapSize_ - mapOffset_ < step_ ? mapSize_ - mapOffset_ : step_;
    *bytes = map_ + mapOffset_;
    populate(*bytes, size);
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
