// bench.cc - the in-memory benchmark behind `kwo -b`: the settings, the dictionary, and the runs
// over a range of levels (synthetic data, all files together, or each file on its own).
//
// All inputs are loaded into one buffer (inputs.h) and every level is measured over it
// (measure.h, which also explains how the figures are kept honest). The process asks for the
// best priority an ordinary process may have before measuring; never a real-time class, which
// would let a spinning benchmark starve the machine.
#include "bench/bench.h"

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstring>

#include "bench/codec_hooks.h"
#include "bench/generator.h"
#include "bench/inputs.h"
#include "bench/measure.h"
#include "bench/settings.h"
#include "io/endpoints.h"
#include "common/owned.h"
#include "kwo/kwo.h"
#include "platform/platform.h"

namespace kwo::bench {
namespace {

using report::display;
using report::Exit;

constexpr int kMaxLevel = 12;
constexpr size_t kSyntheticSize = 10000000;
constexpr uint64_t kMB = 1048576;

Exit runLevels(const Input& input, const char* name, int firstLevel, int lastLevel, const Dictionary& dictionary) {
  // The backslash rule comes first, so a name with both shows what follows the last backslash.
  const char* displayName = name;
  if (const char* backslash = std::strrchr(name, '\\')) {
    displayName = backslash + 1;
  } else if (const char* slash = std::strrchr(name, '/')) {
    displayName = slash + 1;
  }

  PLATFORM_raisePriority();

  const Settings& set = settings();
  if (report::level() == 1 && set.additionalParam == 0) {
    std::fprintf(stderr, "bench %s %s: input %u bytes, %u seconds, %u KB blocks\n", KWO_VERSION_STRING, "",
                 static_cast<unsigned>(input.size), set.minSeconds, static_cast<unsigned>(set.blockBytes >> 10));
  }

  if (lastLevel < firstLevel) lastLevel = firstLevel;
  for (int level = firstLevel; level <= lastLevel; level++) {
    const Exit status = measureLevel(input, displayName, level, dictionary);
    if (status != Exit::success) return status;
  }
  return Exit::success;
}

Exit runSynthetic(int firstLevel, int lastLevel, const Dictionary& dictionary) {
  const Owned<char> buffer = allocate<char>(kSyntheticSize);
  if (buffer == nullptr) return report::benchFail(Exit::benchNoMemory, "not enough memory");
  datagen::fillBuffer(buffer.get(), kSyntheticSize, 0.5, 0.0, 0);
  char name[20];
  std::snprintf(name, sizeof name, "Synthetic %2u%%", 50u);
  const size_t fileSizes[1] = {kSyntheticSize};
  return runLevels(Input{buffer.get(), kSyntheticSize, fileSizes, 1}, name, firstLevel, lastLevel, dictionary);
}

Exit runFileSet(const char* const* names, unsigned count, int firstLevel, int lastLevel,
                const Dictionary& dictionary) {
  const size_t sizeCount = count ? count : 1;
  const Owned<size_t> fileSizes = allocate<size_t>(sizeCount);
  if (fileSizes == nullptr) return report::benchFail(Exit::benchFilesNoMemory, "not enough memory for fileSizes");
  std::fill(fileSizes.get(), fileSizes.get() + sizeCount, size_t{0});
  uint64_t total = 0;
  for (unsigned i = 0; i < count; i++) total += regularFileSize(names[i]);

  uint64_t benched = probeMemory(3 * total) / 3;
  if (benched == 0) return report::benchFail(Exit::benchFilesNoMemory, "not enough memory");
  if (benched > total) benched = total;
  if (benched > KWO_MAX_INPUT_SIZE) {
    benched = KWO_MAX_INPUT_SIZE;
    std::fprintf(stderr, "File(s) bigger than KWO's max input size; testing %u MB only...\n",
                 static_cast<unsigned>(KWO_MAX_INPUT_SIZE / kMB));
  } else if (benched < total) {
    std::fprintf(stderr, "Not enough memory; testing %u MB only...\n", static_cast<unsigned>(benched / kMB));
  }

  const Owned<char> buffer = allocate<char>(benched ? static_cast<size_t>(benched) : 1);
  if (buffer == nullptr) return report::benchFail(Exit::benchFilesNoMemory, "not enough memory");
  const Exit loaded = loadFiles(buffer.get(), static_cast<size_t>(benched), fileSizes.get(), names, count);
  if (loaded != Exit::success) return loaded;

  // " N files" for a set; a single file keeps its whole name (runLevels shortens it).
  char setName[20];
  const char* name = names[0];
  if (count > 1) {
    std::snprintf(setName, sizeof setName, " %u files", count);
    name = setName;
  }
  const Input input{buffer.get(), static_cast<size_t>(benched), fileSizes.get(), count};
  return runLevels(input, name, firstLevel, lastLevel, dictionary);
}

void clampLevels(int* firstLevel, int* lastLevel) {
  if (*firstLevel > kMaxLevel) *firstLevel = kMaxLevel;
  if (*lastLevel > kMaxLevel) *lastLevel = kMaxLevel;
  if (*lastLevel < *firstLevel) *lastLevel = *firstLevel;
  if (*firstLevel < *lastLevel) display(2, "Benchmarking levels from %d to %d\n", *firstLevel, *lastLevel);
}

Exit runEachFile(const char* const* names, unsigned count, int firstLevel, int lastLevel,
                 const Dictionary& dictionary) {
  clampLevels(&firstLevel, &lastLevel);
  for (unsigned i = 0; i < count; i++) {
    const Exit status = runFileSet(names + i, 1, firstLevel, lastLevel, dictionary);
    if (status != Exit::success) return status;
  }
  return Exit::success;
}

// The dictionary's last 64 KB (or all of it), read with the file operations' reader; the
// benchmark wants a non-empty regular file and has its own messages. Every failure is status 25.
Exit loadBenchDictionary(const char* fileName, io::DictionaryBytes* dictionary) {
  if (regularFileSize(fileName) == 0)
    return report::benchFail(Exit::dictionaryFailed, "Dictionary error : could not stat dictionary file");
  const OwnedStream file(PLATFORM_openFile(fileName, "rb"));
  if (file == nullptr)
    return report::benchFail(Exit::dictionaryFailed, "Dictionary error : could not open dictionary file");
  switch (io::readDictionaryWindow(file.get(), true, dictionary)) {
    case io::DictionaryRead::done:
      return Exit::success;
    case io::DictionaryRead::readFailed:
      return report::benchFail(Exit::dictionaryFailed, "Dictionary error : could not read dictionary file");
    case io::DictionaryRead::noWindowMemory:
    case io::DictionaryRead::noMemory:
      break;
  }
  return report::benchFail(Exit::dictionaryFailed, "Allocation error : not enough memory");
}

}  // namespace

Settings& settings() {
  static Settings theSettings;
  return theSettings;
}

void setMinSeconds(unsigned seconds) {
  settings().minSeconds = seconds;
  display(3, "- test >= %u seconds per compression / decompression -\n", seconds);
}

void setBlockBytes(size_t blockBytes) { settings().blockBytes = blockBytes; }

void setSeparateFiles(int separate) { settings().separateFiles = separate != 0; }

void setAdditionalParam(int param) { settings().additionalParam = param; }

int run(const char* const* fileNames, unsigned fileCount, int firstLevel, int lastLevel,
        const char* dictionaryFileName) {
  clampLevels(&firstLevel, &lastLevel);

  io::DictionaryBytes dictionaryBytes;
  if (dictionaryFileName != nullptr) {
    const Exit loaded = loadBenchDictionary(dictionaryFileName, &dictionaryBytes);
    if (loaded != Exit::success) return report::statusCode(loaded);
  }
  const Dictionary dictionary{dictionaryBytes.bytes.get(), static_cast<int>(dictionaryBytes.size)};

  Exit status;
  if (fileCount == 0) {
    status = runSynthetic(firstLevel, lastLevel, dictionary);
  } else if (settings().separateFiles) {
    status = runEachFile(fileNames, fileCount, firstLevel, lastLevel, dictionary);
  } else {
    status = runFileSet(fileNames, fileCount, firstLevel, lastLevel, dictionary);
  }
  return report::statusCode(status);
}

}  // namespace kwo::bench
