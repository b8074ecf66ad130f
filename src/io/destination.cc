/*
 * destination.cc - finishing the destinations of compression and decompression safely.
 *
 * A destination is complete only when stdio has handed every byte to the system and the system
 * has accepted the close: a write into a full file system often succeeds into the stream's
 * buffer and fails only at the flush or the close. Both are therefore checked, and a failure is a
 * fatal write error, which also guarantees that no source is removed (`--rm`) and no file time is
 * copied onto a destination that is short.
 *
 * The permission bits follow the same idea. A named destination is made readable and writable by
 * its owner only as soon as it is opened, so that the decoded form of a private file is never
 * readable by others while it is being written; only once it is complete does it get its final
 * bits: the source's when the source is a regular file, otherwise what the umask gives a new
 * file. Standard output and the discard destination are never touched, nor is anything that is
 * not a regular file (a device such as /dev/full, a named pipe).
 *
 * A destination that is to be overwritten anyway (-f) is removed before it is opened, when that
 * changes nothing but speed: it is a plain regular file with no other name, and not the source.
 * Truncating a file that holds data and writing it again is the pattern for which ext4 (and
 * others) start writing the new data back at the close, and truncating it the next time waits
 * for that writeback: replacing an output this way costs more than writing it. A fresh file
 * costs neither.
 */
#include "io/destination.h"

#include <cerrno>
#include <cstring>

#include "io/endpoints.h"
#include "io/file_turn.h"
#include "io/prefs.h"
#include "io/report.h"
#include "platform/platform.h"

namespace kwo::io {

namespace {

using report::Exit;

constexpr unsigned kOwnerOnly = 0600;

/* With -f: an existing plain file of that name that is not the source is removed. */
void replaceExisting(const char* name, const IoPrefs* prefs, std::FILE* source) {
  if (!prefs->allowOverwrite || isSpecialDestination(name)) return;
  PLATFORM_FileStatus existing;
  if (!PLATFORM_statLink(name, &existing) || !existing.isRegular || existing.linkCount != 1) return;
  PLATFORM_FileStatus sourceStatus;
  if (source != nullptr && PLATFORM_statStream(source, &sourceStatus) && PLATFORM_sameFile(sourceStatus, existing))
    return; /* opening the destination refuses it; it must stay as it is */
  (void)PLATFORM_removeFile(name);
}

}  // namespace

bool isSpecialDestination(const char* name) {
  return std::strcmp(name, kStdoutName) == 0 || std::strcmp(name, kDiscardName) == 0;
}

Exit sourceKeptForReplacedOutput(const char* source, const char* destination) {
  report::display(1, "%s: %s was replaced while it was written; source kept \n", source, destination);
  return Exit::failure;
}

void unbufferSource(std::FILE* stream) {
  if (stream != stdin) (void)std::setvbuf(stream, nullptr, _IONBF, 0);
}

bool Destination::open(const char* name, const IoPrefs* prefs, std::FILE* source) {
  // Another run's output while it is written is neither replaced nor truncated, whatever -f says.
  if (!isSpecialDestination(name) && PLATFORM_outputInUse(name)) {
    report::display(1, "%s: is being written by another run; not overwritten \n", name);
    return false;
  }
  replaceExisting(name, prefs, source);
  stream_ = openDestination(name, prefs, source);
  if (stream_ == nullptr) return false;
  name_ = name;
  namedFile_ = !isSpecialDestination(name) && PLATFORM_statStream(stream_, &identity_) && identity_.isRegular;
  if (namedFile_) {
    PLATFORM_markOutputInUse(stream_);
    (void)PLATFORM_setPermissions(name, kOwnerOnly);
    PLATFORM_registerOutput(name_, stream_);
  }
  /* Every write of the operations is a whole piece (64 KB of decoded data, a compressed step), so
   * stdio's buffer only splits each into a 4 KB write and the rest. */
  if (stream_ != stdout) (void)std::setvbuf(stream_, nullptr, _IONBF, 0);
  return true;
}

void Destination::useStdout(const IoPrefs* prefs) {
  stream_ = openDestination(kStdoutName, prefs, nullptr);
  name_ = kStdoutName;
}

Exit Destination::finish(Exit code, const char* message) {
  // Among several files in flight, an output becomes final in the order of the names; when the
  // run ended before this file's turn, it goes as after any failure, silently.
  if (!turn::awaitCommit()) {
    discard();
    return code;
  }
  std::FILE* const stream = stream_;
  if (std::fflush(stream) != 0 || std::ferror(stream)) {
    if (message != nullptr) return report::fail(code, "%s", message);
    return report::fail(code, "Write error : cannot flush %s: %s", name_, std::strerror(errno));
  }
  if (stream == stdout) return Exit::success;
  stream_ = nullptr;
  if (namedFile_) PLATFORM_forgetOutput();
  const bool named = namedFile_ && stillNamesOutput();
  if (std::fclose(stream) != 0) {
    const int error = errno;
    if (named) (void)PLATFORM_removeFile(name_);
    if (message != nullptr) return report::fail(code, "%s", message);
    return report::fail(code, "Write error : cannot close %s: %s", name_, std::strerror(error));
  }
  return Exit::success;
}

void Destination::settle(const FileStatus* sourceStatus) {
  if (!namedFile_ || !stillNamesOutput()) return;
  if (sourceStatus != nullptr) {
    (void)copyFileStat(name_, sourceStatus);
  } else {
    (void)PLATFORM_setPermissions(name_, PLATFORM_newFilePermissions());
  }
}

bool Destination::stillNamesOutput() const {
  if (!namedFile_) return true;
  PLATFORM_FileStatus named;
  return PLATFORM_statName(name_, &named) && PLATFORM_sameFile(named, identity_);
}

void Destination::discard() {
  if (stream_ == nullptr || stream_ == stdout) return;
  if (namedFile_) PLATFORM_forgetOutput();
  const bool remove = namedFile_ && stillNamesOutput();
  std::fclose(stream_);
  stream_ = nullptr;
  if (remove) (void)PLATFORM_removeFile(name_);
}

Destination::~Destination() { discard(); }

}  // namespace kwo::io
