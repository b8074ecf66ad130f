/*
 * destination.cc - opening, finishing and publishing the destinations of compression and
 * decompression safely.
 *
 * An output must never carry its final name before it is whole. A run can end at any byte: a
 * full disk, a damaged input, a signal, a kill, a crash; and two runs can write one name at
 * once. So a named output that may be (a name not taken yet, or a plain regular file) is
 * written as a private file beside its final name, and that file is renamed to the final name
 * in one step once every byte is written, the stream closed without error and its times and
 * permission bits set.
 *
 * A name not taken yet is better served, where the system offers it, by a file that has no name
 * at all until it is complete (O_TMPFILE on Linux): it is given its final name in one step
 * (linkat, which refuses a name that exists), so the folder sees one directory operation per
 * output instead of two (create a private name, rename it), which on a tree of small files is
 * a large part of the run, and a folder handles one such operation at a time. Nothing needs
 * removing when the run ends early, whatever the end: such a file goes with its last handle.
 * Its close is checked before it is named (a second handle keeps it meanwhile), its times and
 * bits are set through that handle. Should a file of the name appear meanwhile, the rules of
 * replacing apply as for a private file: without -f the question, then (like -f) the output is
 * given a private name and renamed over that file. Until then the final name holds whatever it held before (nothing, or the
 * old file that -f will replace): a failed or interrupted run leaves it as it was. With -f the
 * rename replaces a file of that name, so of several runs the last to finish wins, whole.
 * Without -f it does not: a file that appeared meanwhile (another run's output) is an existing
 * file, asked about as any other. Being in the same folder, the private file is on the same
 * file system, where a rename is one step (how the platform layer makes each kind of rename one
 * step, and cheap, is in platform.h and its implementations).
 *
 * The private name is ".NAME.kwo-partial-XXXXXX", XXXXXX drawn afresh until one is free: hidden,
 * and ending in no suffix that any run takes for its input. A run killed outright (SIGKILL, a
 * power cut) may leave one behind; every other end removes it (the destructor on errors, the
 * signal handler of the platform layer on signals, through the table of outputs being written).
 *
 * Whatever the old rules wrote in place is still written in place: a file with other names (a
 * rename would detach this name from them), a symbolic link (the file it leads to is written), a
 * device, a named pipe, and an existing file in a folder where this run may not create one. An
 * existing file written in place is taken for this run (PLATFORM_openOutput) before it is
 * truncated, so a second run refuses it instead of truncating it under the first.
 *
 * A destination is complete only when stdio has handed every byte to the system and the system
 * has accepted the close: a write into a full file system often succeeds into the stream's
 * buffer and fails only at the flush or the close. Both are therefore checked, and a failure is a
 * fatal write error, which also guarantees that no source is removed (`--rm`) and no file time is
 * copied onto a destination that is short.
 *
 * The permission bits follow the same idea. The file written is readable and writable by its
 * owner only while it is written, so that the decoded form of a private file is never readable by
 * others; only once it is complete does it get its final bits: the source's when the source is
 * a regular file, otherwise what the umask gives a new file. Standard output and the discard
 * destination are never touched, nor is anything that is not a regular file (a device such as
 * /dev/full, a named pipe).
 */
#include "io/destination.h"

#include <atomic>
#include <cerrno>
#include <cstdint>
#include <cstring>
#include <utility>

#include "io/endpoints.h"
#include "io/file_turn.h"
#include "io/prefs.h"
#include "common/report.h"
#include "io/sparse_writer.h"
#include "platform/platform.h"

namespace kwo::io {

namespace {

using report::Exit;

constexpr unsigned kOwnerOnly = 0600;
constexpr const char* kPartialMark = ".kwo-partial-";
/* Of the final name's last part, at most this many bytes go into the private name, so that it
 * stays within the usual limit of 255 bytes for one name. */
constexpr std::size_t kMaxBaseBytes = 200;
constexpr unsigned kCreateAttempts = 100;

/* Six letters and digits that differ from one call to the next and from one process to
 * another; the exclusive creation, not the letters, is what makes the name private. */
std::string randomLetters() {
  static std::atomic<std::uint64_t> sequence{0};
  std::uint64_t x = PLATFORM_counter() ^ (sequence.fetch_add(1) * 0x9E3779B97F4A7C15ULL);
  x ^= static_cast<std::uint64_t>(reinterpret_cast<std::uintptr_t>(&sequence)) << 16;
  x ^= static_cast<std::uint64_t>(reinterpret_cast<std::uintptr_t>(&x));
  /* splitmix64's finaliser: every input bit reaches every letter. */
  x = (x ^ (x >> 30)) * 0xBF58476D1CE4E5B9ULL;
  x = (x ^ (x >> 27)) * 0x94D049BB133111EBULL;
  x ^= x >> 31;
  static const char kLetters[] = "abcdefghijklmnopqrstuvwxyz0123456789";
  std::string letters;
  for (int i = 0; i < 6; ++i, x /= 36) letters.push_back(kLetters[x % 36]);
  return letters;
}

/* ".NAME.kwo-partial-XXXXXX" in the folder of `name`. */
std::string privateNameBeside(const char* name) {
  const char* base = name;
  for (const char* p = name; *p != '\0'; ++p) {
    /* On Windows "C:name" names a file of drive C as well. */
    if (*p == '/' || *p == PLATFORM_PATH_SEPARATOR || (PLATFORM_PATH_SEPARATOR == '\\' && *p == ':')) base = p + 1;
  }
  std::size_t baseBytes = std::strlen(base);
  if (baseBytes > kMaxBaseBytes) {
    baseBytes = kMaxBaseBytes;
    /* Cut between characters, never inside one (Windows names must stay UTF-8). */
    while (baseBytes > 0 && (static_cast<unsigned char>(base[baseBytes]) & 0xC0) == 0x80) --baseBytes;
  }
  std::string privateName(name, static_cast<std::size_t>(base - name));
  privateName += '.';
  privateName.append(base, baseBytes);
  privateName += kPartialMark;
  privateName += randomLetters();
  return privateName;
}

/* Creates the private file of `name`; null with errno set when it cannot be. */
std::FILE* createPrivateFile(const char* name, std::string* privateName) {
  for (unsigned attempt = 0; attempt < kCreateAttempts; ++attempt) {
    *privateName = privateNameBeside(name);
    std::FILE* stream = PLATFORM_openOutput(privateName->c_str(), true);
    if (stream != nullptr) return stream;
    if (errno != EEXIST) break;
  }
  const int error = errno;
  privateName->clear();
  errno = error;
  return nullptr;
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

bool Destination::open(const char* name, const IoPrefs* prefs, SourceSide source) {
  prefs_ = prefs;
  sourceIsStdin_ = source.isStdin();
  if (std::strcmp(name, kDiscardName) == 0) {
    // Nothing is kept, so one stream per thread serves every file of the run.
    stream_ = PLATFORM_discardStream();
    if (stream_ != nullptr) {
      sharedDiscard_ = true;
      name_ = name;
      return true;
    }
  }
  if (isSpecialDestination(name)) {
    stream_ = openDestination(name, prefs, source);
    if (stream_ == nullptr) return false;
    name_ = name;
    if (stream_ != stdout) (void)std::setvbuf(stream_, nullptr, _IONBF, 0);
    return true;
  }
  FileStatus existing;
  const bool exists = PLATFORM_statLink(name, &existing);
  // Another run's output while it is written in place is neither replaced nor truncated,
  // whatever -f says. (A name that does not exist is neither that nor the source.)
  if (exists && PLATFORM_outputInUse(name)) {
    report::display(1, "%s: is being written by another run; not overwritten \n", name);
    return false;
  }
  if (exists && isTheSource(name, source)) {
    report::display(1, "%s: is the source itself; refusing to overwrite it \n", name);
    return false;
  }
  if (exists && !(existing.isRegular && existing.linkCount == 1)) {
    stream_ = openDestination(name, prefs, source); /* in place, after the usual question */
    if (stream_ == nullptr) return false;
  } else {
    mayReplace_ = prefs->allowOverwrite;
    if (exists && !mayReplace_) {
      if (!mayOverwrite(name, prefs, source)) return false;
      mayReplace_ = true;
    }
    // A new name: a file without a name where the system offers one, else a private name.
    if (!exists) stream_ = PLATFORM_openUnnamedOutput(name);
    unnamed_ = stream_ != nullptr;
    if (stream_ == nullptr) stream_ = createPrivateFile(name, &temporary_);
    // A folder this run may not create files in, around a file it may write: in place.
    if (stream_ == nullptr && exists && (errno == EACCES || errno == EPERM)) stream_ = PLATFORM_openOutput(name, false);
    if (stream_ == nullptr) {
      reportUnopenedDestination(name);
      return false;
    }
    if (sparseApplies(stream_, prefs->sparseMode)) PLATFORM_markSparse(stream_);
  }
  name_ = name;
  namedFile_ = PLATFORM_statStream(stream_, &identity_) && identity_.isRegular;
  if (namedFile_) {
    /* A file this run created has these bits already, unless the umask is unusual. */
    if ((identity_.mode & 07777) != kOwnerOnly) {
      if (unnamed_) {
        (void)PLATFORM_setHeldPermissions(fileno(stream_), kOwnerOnly);
      } else {
        (void)PLATFORM_setPermissions(written(), kOwnerOnly);
      }
    }
    /* A file without a name leaves nothing when the run ends: there is nothing to register. */
    if (!unnamed_) registration_ = PLATFORM_registerOutput(written(), stream_);
    pending_ = true;
  }
  /* Every write of the operations is a whole piece (64 KB of decoded data, a compressed step), so
   * stdio's buffer only splits each into a 4 KB write and the rest. */
  (void)std::setvbuf(stream_, nullptr, _IONBF, 0);
  return true;
}

void Destination::useStdout(const IoPrefs* prefs) {
  stream_ = openDestination(kStdoutName, prefs, nullptr);
  name_ = kStdoutName;
}

Exit Destination::finish(Exit code, const char* message) {
  std::FILE* const stream = stream_;
  if (std::fflush(stream) != 0 || std::ferror(stream)) {
    if (message != nullptr) return report::fail(code, "%s", message);
    return report::fail(code, "Write error : cannot flush %s: %s", name_, std::strerror(errno));
  }
  if (stream == stdout) return Exit::success;
  stream_ = nullptr;
  if (sharedDiscard_) return Exit::success; /* the thread's, never closed */
  // A file without a name is kept by a handle of its own, so that its close can be checked
  // before it is named.
  if (unnamed_) held_ = PLATFORM_holdOutput(stream);
  const bool unheld = unnamed_ && held_ < 0;
  if (unheld || std::fclose(stream) != 0) {
    const int error = errno;
    if (unheld) std::fclose(stream);
    removeWritten();
    if (message != nullptr) return report::fail(code, "%s", message);
    return report::fail(code, "Write error : cannot close %s: %s", name_, std::strerror(error));
  }
  /* Written in place, the output is complete now; a private or unnamed file is not before it
   * is named. */
  if (writtenInPlace()) settled();
  return Exit::success;
}

Exit Destination::publish(const FileStatus* sourceStatus) {
  if (!namedFile_) return Exit::success;
  // Among several files in flight (file_turn.h): a new name is taken at once and given back
  // should the run end before this file; a private file replacing a regular file does so
  // undoably where it can, and else waits for its turn as a file written in place does. When
  // the run ended before this file, the output goes as after any failure.
  PLATFORM_FileStatus existing;
  const bool replaces = writtenInPlace() || (mayReplace_ && PLATFORM_statLink(name_, &existing));
  const bool undoable = !replaces || (!writtenInPlace() && !unnamed_ && existing.isRegular);
  if (!turn::awaitCommit(undoable ? turn::Step::undoable : turn::Step::final)) {
    removeWritten();
    return Exit::failure;
  }
  const unsigned finalBits = sourceStatus != nullptr ? sourceStatus->mode : PLATFORM_newFilePermissions();
  if (unnamed_) {
    if (sourceStatus != nullptr)
      (void)PLATFORM_setHeldTimes(held_, sourceStatus->modifiedSeconds, sourceStatus->modifiedNanoseconds);
    (void)PLATFORM_setHeldPermissions(held_, finalBits);
    if (!nameUnnamed()) return Exit::failure;
    if (temporary_.empty()) {
      settled();
      if (!replaces) turn::madeFinal(name_, identity_);
      return Exit::success;
    }
    /* A file of that name appeared meanwhile and may be replaced: the output now has a private
     * name, and is renamed over it below. */
  } else if (stillNamesWritten()) {
    if (sourceStatus != nullptr) {
      (void)copyFileStat(written(), sourceStatus);
    } else {
      (void)PLATFORM_setPermissions(written(), finalBits);
    }
  }
  if (temporary_.empty()) return Exit::success;
  if (replaces && undoable) {
    if (turn::replaceUndoably(temporary_.c_str(), name_, identity_, existing)) {
      settled();
      temporary_.clear();
      return Exit::success;
    }
    if (!turn::awaitCommit(turn::Step::final)) {
      removeWritten();
      return Exit::failure;
    }
  }
  int renamed = PLATFORM_renameOutput(temporary_.c_str(), name_, mayReplace_);
  if (renamed != 0 && errno == EEXIST && !mayReplace_) {
    // A file of that name appeared while this output was written.
    if (!mayOverwrite(name_, prefs_, sourceIsStdin_ ? stdin : nullptr)) {
      removeWritten();
      return Exit::failure;
    }
    renamed = PLATFORM_renameOutput(temporary_.c_str(), name_, true);
  }
  if (renamed != 0) {
    const int error = errno;
    removeWritten();
    report::display(1, "%s: %s\n", name_, std::strerror(error));
    return Exit::failure;
  }
  temporary_.clear();
  settled();
  if (!replaces) turn::madeFinal(name_, identity_);
  return Exit::success;
}

/* Gives the unnamed output its final name, when no file has it. When one appeared meanwhile
 * and may be replaced (-f, or the answer to the question), the output gets a private name
 * instead, in temporary_, for the rename over that file. False after a refusal or a failure,
 * with the output gone and the reason reported. */
bool Destination::nameUnnamed() {
  if (PLATFORM_nameHeldOutput(held_, name_) == 0) {
    releaseHeld();
    return true;
  }
  if (errno == EEXIST) {
    if (!mayReplace_ && !mayOverwrite(name_, prefs_, sourceIsStdin_ ? stdin : nullptr)) {
      removeWritten();
      return false;
    }
    mayReplace_ = true;
    for (unsigned attempt = 0; attempt < kCreateAttempts; ++attempt) {
      std::string privateName = privateNameBeside(name_);
      if (PLATFORM_nameHeldOutput(held_, privateName.c_str()) == 0) {
        temporary_ = std::move(privateName);
        releaseHeld();
        return true;
      }
      if (errno != EEXIST) break;
    }
  }
  const int error = errno;
  removeWritten();
  report::display(1, "%s: %s\n", name_, std::strerror(error));
  return false;
}

void Destination::releaseHeld() {
  PLATFORM_releaseOutput(held_);
  held_ = -1;
  unnamed_ = false;
}

bool Destination::stillNamesWritten() const {
  PLATFORM_FileStatus named;
  return PLATFORM_statName(written(), &named) && PLATFORM_sameFile(named, identity_);
}

bool Destination::stillNamesOutput() const { return !namedFile_ || stillNamesWritten(); }

/* Removes the file written, if its name still refers to it, and only then takes it out of the
 * table of outputs to remove, so that an interruption in between still finds it. */
void Destination::removeWritten() {
  if (unnamed_) {
    releaseHeld(); /* the file has no name: letting it go removes it */
  } else if (pending_ && stillNamesWritten()) {
    (void)PLATFORM_removeFile(written());
  }
  settled();
  temporary_.clear();
}

void Destination::settled() {
  PLATFORM_forgetOutput(registration_);
  registration_ = -1;
  pending_ = false;
}

void Destination::discard() {
  if (stream_ == stdout || sharedDiscard_) return;
  if (stream_ != nullptr) std::fclose(stream_);
  stream_ = nullptr;
  if (pending_ || unnamed_) removeWritten();
}

Destination::~Destination() { discard(); }

}  // namespace kwo::io
