/*
 * endpoints.cc - opening sources and destinations, the overwrite prompt, file status helpers and
 * the dictionary loader.
 *
 * The overwrite prompt reads one character from standard input. When the user answers anything
 * but a bare newline, the rest of that line is read and dropped too, whatever the answer: a
 * several-file run asks again for the next file, and the "o\n" left over from "no" must not
 * become the next answer without the user seeing the question.
 *
 * The dictionary loader keeps the last 64 KB of its source in a circular buffer, so a dictionary
 * read from a pipe (which cannot seek to its end) is handled in one pass, with bounded memory.
 */
#include "io/endpoints.h"

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <utility>

#include "common/report.h"
#include "io/file_turn.h"
#include "common/owned.h"
#include "io/prefs.h"
#include "io/source_file.h"
#include "io/sparse_writer.h"
#include "kwo/kwo.h"
#include "platform/platform.h"

namespace kwo::io {

using report::Exit;

namespace {

bool isNamed(const char* name, const char* reserved) { return std::strcmp(name, reserved) == 0; }

// Drops what is left of the current answer line on standard input.
void dropRestOfLine() {
  int c;
  do {
    c = std::getchar();
  } while (c != EOF && c != '\n');
}

}  // namespace

// Whether `name` is, right now, the very file `source` reads from. Only a regular file can be
// truncated under its reader; character devices such as /dev/null may be both ends harmlessly.
bool SourceSide::isStdin() const { return file != nullptr ? file->isStdin() : stream == stdin; }

bool SourceSide::status(PLATFORM_FileStatus* status) const {
  if (file != nullptr) return file->status(status);
  return stream != nullptr && PLATFORM_statStream(stream, status);
}

bool isTheSource(const char* name, SourceSide source) {
  PLATFORM_FileStatus sourceStatus, destinationStatus;
  if (!source.status(&sourceStatus) || !sourceStatus.isRegular) return false;
  if (!PLATFORM_statName(name, &destinationStatus)) return false;
  return PLATFORM_sameFile(sourceStatus, destinationStatus);
}

// The overwrite question for an existing destination: the answer, or a refusal when it cannot be
// asked (display level 1 and below, or standard input taken by the data).
bool mayOverwrite(const char* name, const IoPrefs* prefs, SourceSide source) {
  if (report::level() <= 1) {
    report::display(0, "%s already exists; not overwritten  \n", name);
    return false;
  }
  // The answer would be read out of the data (or found already consumed by it).
  const bool dictionaryFromStdin = prefs->haveDictionary && prefs->dictionaryPath != nullptr &&
                                   isNamed(prefs->dictionaryPath, kStdinName);
  if (source.isStdin() || dictionaryFromStdin) {
    report::display(0,
                    "%s already exists; not overwritten (standard input is the %s, so no "
                    "answer can be read from it; use -f to overwrite) \n",
                    name, source.isStdin() ? "source" : "dictionary");
    return false;
  }
  // A file handled among others on a worker is asked about on the main flow, in its turn.
  if (!turn::mayAsk()) return false;
  PLATFORM_printText(stderr, "%s already exists; do you wish to overwrite (y/N) ? ", name);
  std::fflush(stderr);
  int answer = std::getchar();
  if (answer != EOF && answer != '\n') dropRestOfLine();
  if (answer != 'y' && answer != 'Y') {
    PLATFORM_printText(stderr, "    not overwritten  \n");
    return false;
  }
  return true;
}

std::FILE* openSource(const char* name) {
  if (isNamed(name, kStdinName)) {
    report::display(4, "Using stdin for input\n");
    PLATFORM_setBinaryMode(stdin);
    PLATFORM_widenPipe(stdin);
    return stdin;
  }
  std::FILE* stream = PLATFORM_openFile(name, "rb");
  if (stream == nullptr) {
    report::display(1, "%s: %s \n", name, std::strerror(errno));
    return nullptr;
  }
  // A directory opens for reading here but yields only read errors; it is a source that cannot
  // be opened, as on systems where opening it fails outright.
  PLATFORM_FileStatus status;
  if (PLATFORM_statStream(stream, &status) && status.isDirectory) {
    std::fclose(stream);
    report::display(1, "%s: %s \n", name, std::strerror(EISDIR));
    return nullptr;
  }
  return stream;
}

void reportUnopenedDestination(const char* name) {
  if (errno == EBUSY) {
    report::display(1, "%s: is being written by another run; not overwritten \n", name);
  } else {
    report::display(1, "%s: %s\n", name, std::strerror(errno));
  }
}

std::FILE* openDestination(const char* name, const IoPrefs* prefs, SourceSide source) {
  std::FILE* stream = nullptr;
  if (isNamed(name, kStdoutName)) {
    report::display(4, "Using stdout for output \n");
    PLATFORM_setBinaryMode(stdout);
    PLATFORM_widenPipe(stdout);
    if (prefs->sparseMode == SparseMode::automatic) {
      report::display(4,
                    "Sparse File Support automatically disabled on stdout ; to force-enable it, add "
                    "--sparse command \n");
    }
    stream = stdout;
  } else {
    const bool discard = isNamed(name, kDiscardName);
    if (!discard && isTheSource(name, source)) {
      report::display(1, "%s: is the source itself; refusing to overwrite it \n", name);
      return nullptr;
    }
    // Without -f a new file is created only if the name is still free when it is created: a file
    // of that name that appeared since the question was decided (another run's output) makes it
    // an existing file, asked about like any other.
    bool mayReplace = prefs->allowOverwrite || discard;
    for (;;) {
      if (!mayReplace && PLATFORM_statLink(name, nullptr)) {
        if (!mayOverwrite(name, prefs, source)) return nullptr;
        mayReplace = true;
      }
      stream = PLATFORM_openOutput(name, !mayReplace);
      if (stream != nullptr || errno != EEXIST || mayReplace) break;
    }
    if (stream == nullptr) {
      reportUnopenedDestination(name);
      return nullptr;
    }
  }
  if (sparseApplies(stream, prefs->sparseMode)) PLATFORM_markSparse(stream);
  return stream;
}

bool isRegularFile(const char* name, FileStatus* status) {
  FileStatus found;
  if (!PLATFORM_statName(name, &found) || !found.isRegular) return false;
  if (status != nullptr) *status = found;
  return true;
}

bool isDirectory(const char* name) {
  FileStatus found;
  return PLATFORM_statName(name, &found) && found.isDirectory;
}

std::uint64_t fileSize(std::FILE* stream) {
  FileStatus status;
  if (!PLATFORM_statStream(stream, &status) || !status.isRegular) return 0;
  return status.size;
}

std::uint64_t remainingSize(std::FILE* stream) {
  const std::uint64_t size = fileSize(stream);
  const std::int64_t position = size != 0 ? PLATFORM_tell(stream) : 0;
  if (position <= 0) return size;
  return static_cast<std::uint64_t>(position) < size ? size - static_cast<std::uint64_t>(position) : 0;
}

int copyFileStat(const char* name, const FileStatus* status) {
  if (status == nullptr || !isRegularFile(name, nullptr)) return -1;
  int timeResult = PLATFORM_setModificationTime(name, status->modifiedSeconds, status->modifiedNanoseconds);
  int modeResult = PLATFORM_setPermissions(name, status->mode);
  errno = 0;
  return -(timeResult + modeResult);
}

DictionaryRead readDictionaryWindow(std::FILE* file, bool seekable, DictionaryBytes* dictionary) {
  constexpr std::size_t kWindow = KWO_WINDOW_SIZE;
  Owned<char> circular = allocate<char>(kWindow);
  if (circular == nullptr) return DictionaryRead::noWindowMemory;
  // A file shorter than the window cannot seek that far back and is read from its start.
  if (seekable) (void)PLATFORM_seek(file, -static_cast<std::int64_t>(kWindow), SEEK_END);

  std::size_t position = 0;  // always below kWindow
  std::uint64_t total = 0;
  while (true) {
    const std::size_t got = std::fread(circular.get() + position, 1, kWindow - position, file);
    if (got == 0) break;
    total += got;
    position = (position + got) % kWindow;
  }
  if (std::ferror(file)) return DictionaryRead::readFailed;
  const std::size_t length = total < kWindow ? static_cast<std::size_t>(total) : kWindow;
  const std::size_t start = (position + kWindow - length) % kWindow;
  if (start != 0) {
    Owned<char> ordered = allocate<char>(length);
    if (ordered == nullptr) return DictionaryRead::noMemory;
    const std::size_t tail = kWindow - start;
    std::memcpy(ordered.get(), circular.get() + start, tail);
    std::memcpy(ordered.get() + tail, circular.get(), length - tail);
    circular = std::move(ordered);
  }
  dictionary->bytes = std::move(circular);
  dictionary->size = length;
  return DictionaryRead::done;
}

Exit loadDictionary(const char* name, DictionaryBytes* dictionary) {
  if (name == nullptr) return report::fail(Exit::dictionaryFailed, "Dictionary error : no filename provided");
  const OwnedStream file(openSource(name));
  if (file == nullptr) return report::fail(Exit::dictionaryFailed, "Dictionary error : could not open dictionary file");
  switch (readDictionaryWindow(file.get(), file.get() != stdin, dictionary)) {
    case DictionaryRead::done:
      return Exit::success;
    case DictionaryRead::noWindowMemory:
      return report::fail(Exit::dictionaryFailed, "Allocation error : not enough memory for circular buffer");
    case DictionaryRead::noMemory:
      return report::fail(Exit::dictionaryFailed, "Allocation error : not enough memory");
    case DictionaryRead::readFailed:
      break;
  }
  return report::fail(Exit::dictionaryFailed, "Dictionary error : could not read dictionary file");
}

}  // namespace kwo::io
