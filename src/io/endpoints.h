/*
 * endpoints.h - opening sources and destinations, file status helpers and dictionary loading,
 * shared by every file operation.
 *
 * Names are resolved here once for all operations: "stdin" is standard input, "stdout" standard
 * output and "nul" the discard destination (the null device; no file of that name is created).
 *
 * Opening a destination is where data can be lost, so it guards two cases besides the usual
 * overwrite question:
 *   - the overwrite prompt reads its answer from standard input; when standard input is the
 *     source (or the dictionary), the answer would be taken out of the data, so there is no
 *     prompt: an existing destination is left alone (with a message saying why) unless -f was
 *     given;
 *   - a destination that is the source itself (the same name, a hard link or a symbolic link to
 *     it) would be truncated before a byte of it is read; it is refused whatever -f says.
 * Both refusals look to the caller exactly like a declined overwrite: the open returns null and
 * the input counts as failed.
 */
#ifndef KWO_IO_ENDPOINTS_H
#define KWO_IO_ENDPOINTS_H

#include <cstddef>
#include <cstdint>
#include <cstdio>

#include "common/owned.h"
#include "common/report.h"
#include "platform/platform.h"

namespace kwo::io {

struct IoPrefs;
class SourceFile;

/* The status the helpers fill: size, modification time, permission bits, device and inode. */
using FileStatus = PLATFORM_FileStatus;

inline constexpr const char* kStdinName = "stdin";
inline constexpr const char* kStdoutName = "stdout";
inline constexpr const char* kDiscardName = "nul";

/* The source of an operation as the rules for its destination see it: an open stream, a
 * SourceFile, or none. They need to know whether it is standard input and which file it is. */
struct SourceSide {
  SourceSide(std::nullptr_t) {}
  SourceSide(std::FILE* source) : stream(source) {}
  SourceSide(const SourceFile* source) : file(source) {}
  bool isStdin() const;
  /* The status of the source's file; false when there is none. */
  bool status(PLATFORM_FileStatus* status) const;

  std::FILE* stream = nullptr;
  const SourceFile* file = nullptr;
};

/* Opens a source: "stdin" gives standard input (binary mode); any other name is opened for
 * binary reading. On failure prints "%s: %s \n" (name, system error) at level 1 and returns null. */
std::FILE* openSource(const char* name);

/* Opens a destination: "stdout" gives standard output; "nul" the null device; any other name is
 * created or truncated, after the overwrite rules (prompt at level 2 and above unless
 * allowOverwrite; a plain refusal at level 0 and 1). `source` is the already open source of the
 * operation (null when there is none): it decides whether the prompt may read standard input,
 * and a named destination that is the same file as `source` is refused. Returns null when the
 * destination is not opened, for whatever reason; every reason has been reported. */
std::FILE* openDestination(const char* name, const IoPrefs* prefs, SourceSide source);

/* Whether `name` is, right now, the very regular file `source` reads from (the same name, a hard
 * link or a symbolic link to it): writing it would truncate it under its reader. */
bool isTheSource(const char* name, SourceSide source);

/* The overwrite question for an existing destination `name`: the user's answer, or a refusal
 * (with its message) when it cannot be asked: at display level 1 and below, or when standard
 * input is taken by the data (`source` is standard input, or so is the dictionary). */
bool mayOverwrite(const char* name, const IoPrefs* prefs, SourceSide source);

/* The message of a named destination that could not be opened, with errno still that of the
 * failure: "%s: is being written by another run; not overwritten \n" for EBUSY, otherwise
 * "%s: %s\n" with the system's error text. */
void reportUnopenedDestination(const char* name);

/* Whether the name's status query succeeds and reports a regular file (following links);
 * fills `status` when it is not null. */
bool isRegularFile(const char* name, FileStatus* status);

/* Whether the name's status query succeeds and reports a directory. */
bool isDirectory(const char* name);

/* The size of an open stream when it is a regular file, else 0 (also for a stream without a
 * descriptor). */
std::uint64_t fileSize(std::FILE* stream);

/* What is left to read of an open stream that is a regular file: its size less the position it
 * stands at (a standard input given as a file may have been read partly before the program
 * started), else 0. */
std::uint64_t remainingSize(std::FILE* stream);

/* Gives `name` the modification time and permission bits of `status` (access time: now).
 * Does nothing and returns -1 unless `name` is a regular file; otherwise returns the negated sum
 * of the two system results. Callers ignore the result. */
int copyFileStat(const char* name, const FileStatus* status);

/* A dictionary's bytes: at most its source's last 65536. */
struct DictionaryBytes {
  Owned<char> bytes;
  std::size_t size = 0;
};

enum class DictionaryRead { done, noWindowMemory, noMemory, readFailed };

/* Reads the last 65536 bytes of an open source (all of it when shorter) in one pass through a
 * circular buffer, so a pipe, which cannot seek to its end, is read with bounded memory;
 * `seekable` first seeks to 65536 bytes before the end. An empty source gives size 0. */
DictionaryRead readDictionaryWindow(std::FILE* file, bool seekable, DictionaryBytes* dictionary);

/* Loads a dictionary for the file operations: the named file ("stdin" reads standard input to
 * its end) through readDictionaryWindow. Returns success, or status 25 after its message. */
report::Exit loadDictionary(const char* name, DictionaryBytes* dictionary);

}  // namespace kwo::io

#endif /* KWO_IO_ENDPOINTS_H */
