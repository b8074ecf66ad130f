// inputs.cc - see inputs.h.
#include "bench/inputs.h"

#include <cstdio>
#include <cstdlib>

#include "common/owned.h"
#include "platform/platform.h"

namespace kwo::bench {

using report::Exit;

// A failed status query gives 0 and sets the flag to false, and an empty regular file gives 0 as
// well, so loadFiles() needs the flag to recognise a directory.
uint64_t regularFileSize(const char* name, bool* isDirectory) {
  PLATFORM_FileStatus status;
  const bool known = PLATFORM_statName(name, &status);
  if (isDirectory) *isDirectory = known && status.isDirectory;
  return known && status.isRegular ? status.size : 0;
}

uint64_t probeMemory(uint64_t wanted) {
  constexpr uint64_t step = 67108864;
  auto reduce = [](uint64_t r) { return r > step ? r - step : r / 2; };
  // Rounds down to 64 MB and adds three steps; reduce() runs before the first attempt, so that
  // attempt is the rounded wish plus two steps. For 100,000,000 bytes this starts at 256 MB, tries
  // 192 MB and, if granted, returns 128 MB.
  uint64_t r = (wanted & ~uint64_t{step - 1}) + step + 2 * step;
  if (r > 8589934592ULL) r = 8589934592ULL;
  void* probe = nullptr;
  do {
    r = reduce(r);
    probe = std::malloc(static_cast<size_t>(r));
  } while (probe == nullptr && r > 0);
  std::free(probe);
  return reduce(r);
}

Exit loadFiles(char* buffer, size_t capacity, size_t* fileSizes, const char* const* names, unsigned count) {
  size_t pos = 0;
  uint64_t loaded = 0;
  for (unsigned i = 0; i < count; i++) {
    bool isDirectory = false;
    uint64_t size = regularFileSize(names[i], &isDirectory);
    if (isDirectory) {
      report::display(2, "Ignoring %s directory...       \n", names[i]);
      fileSizes[i] = 0;
      continue;
    }
    const OwnedStream file(PLATFORM_openFile(names[i], "rb"));
    if (file == nullptr) return report::benchFail(Exit::benchOpenFailed, "impossible to open file %s", names[i]);
    report::loadingLine("Loading %s...       \r", names[i]);
    bool lastOne = false;
    // Clipping here keeps pos within capacity, so the subtraction cannot wrap. With 100 bytes of
    // room, files of 60 and 70 bytes get 60 and 40; entries of fileSizes after the cut file are
    // not written.
    if (size > capacity - pos) {
      size = capacity - pos;
      lastOne = true;
    }
    const size_t read = std::fread(buffer + pos, 1, static_cast<size_t>(size), file.get());
    if (read != size) return report::benchFail(Exit::benchReadFailed, "could not read %s", names[i]);
    fileSizes[i] = static_cast<size_t>(size);
    pos += static_cast<size_t>(size);
    loaded += size;
    if (lastOne) break;
  }
  if (loaded == 0) return report::benchFail(Exit::benchNoData, "no data to bench");
  return Exit::success;
}

}  // namespace kwo::bench
