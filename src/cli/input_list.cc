/*
 * input_list.cc - expanding directories into the files under them, for -r.
 *
 * The names are collected one after the other, each with its terminating zero, in one buffer
 * that grows in 8 KB steps; only when the walk is over is an array of pointers into it built, so
 * growing never leaves a pointer dangling. A directory is replaced by its files depth first, in
 * the order the system enumerates them; every other name (a file, a missing name, a device) keeps
 * its place and is left for the operation to accept or refuse.
 *
 * An entry whose status cannot be read (the directory may be listed but not searched) is kept
 * as a name, so that the operation reports it as it reports any source it cannot open, instead
 * of the walk dropping it without a word.
 *
 * The walk enters real directories only. A symbolic link to a directory is skipped: a link to an
 * ancestor would make the walk loop until the path length gives out, and a link to a sibling
 * would list its files twice. A symbolic link to a regular file is listed like the file.
 */
#include <cerrno>
#include <cstdlib>
#include <cstring>

#include "cli/cli.h"
#include "platform/platform.h"

namespace kwo::cli {

namespace {

constexpr std::size_t kGrowStep = 8192;

// Appends a name and its terminator, growing the buffer in 8 KB steps until it fits with a byte
// to spare. On failure the buffer is released and becomes null.
bool appendName(const char* name, char** buffer, std::size_t* position, std::size_t* capacity) {
  const std::size_t length = std::strlen(name) + 1;
  if (*position + length >= *capacity) {
    std::size_t grown = *capacity;
    while (*position + length >= grown) grown += kGrowStep;
    char* bigger = static_cast<char*>(std::realloc(*buffer, grown));
    if (bigger == nullptr) {
      std::free(*buffer);
      *buffer = nullptr;
      return false;
    }
    *buffer = bigger;
    *capacity = grown;
  }
  std::memcpy(*buffer + *position, name, length);
  *position += length;
  return true;
}

}  // namespace

unsigned listDirectory(const char* directory, char** buffer, std::size_t* position,
                           std::size_t* capacity) {
  PLATFORM_Directory* walk = PLATFORM_openDirectory(directory);
  if (walk == nullptr) {
    PLATFORM_printText(stderr, "Cannot open directory '%s'\n", directory);
    return 0;
  }
  const std::size_t directoryLength = std::strlen(directory);
  unsigned count = 0;
  PLATFORM_EntryKind kind;
  while (const char* entry = PLATFORM_nextEntry(walk, &kind)) {
    if (kind == entry_other) continue;
    if (std::strcmp(entry, ".") == 0 || std::strcmp(entry, "..") == 0) continue;
    const std::size_t entryLength = std::strlen(entry);
    char* path = static_cast<char*>(std::malloc(directoryLength + 1 + entryLength + 1));
    if (path == nullptr) {
      PLATFORM_closeDirectory(walk);
      return 0;
    }
    std::memcpy(path, directory, directoryLength);
    path[directoryLength] = PLATFORM_PATH_SEPARATOR;
    std::memcpy(path + directoryLength + 1, entry, entryLength + 1);
    bool ok;
    if (kind == entry_directory) {
      count += listDirectory(path, buffer, position, capacity);
      ok = *buffer != nullptr;
    } else {
      ok = appendName(path, buffer, position, capacity);
      if (ok) ++count;
    }
    std::free(path);
    if (!ok) {
      PLATFORM_closeDirectory(walk);
      return 0;
    }
  }
  PLATFORM_closeDirectory(walk);
  return count;
}

bool expandDirectories(const char* const* names, unsigned count, int verbosity,
                           InputList* out) {
  std::size_t capacity = kGrowStep;
  std::size_t position = 0;
  char* buffer = static_cast<char*>(std::malloc(capacity));
  if (buffer == nullptr) return false;
  unsigned found = 0;
  for (unsigned i = 0; i < count; ++i) {
    PLATFORM_FileStatus status;
    if (PLATFORM_statName(names[i], &status) && status.isDirectory) {
      found += listDirectory(names[i], &buffer, &position, &capacity);
      if (buffer == nullptr) return false;
    } else {
      if (!appendName(names[i], &buffer, &position, &capacity)) return false;
      ++found;
    }
  }
  if (found == 0) {
    std::free(buffer);
    return false;
  }
  auto** list = static_cast<const char**>(std::malloc((found + 1) * sizeof(const char*)));
  if (list == nullptr) {
    std::free(buffer);
    return false;
  }
  std::size_t offset = 0;
  for (unsigned i = 0; i < found; ++i) {
    list[i] = buffer + offset;
    offset += std::strlen(buffer + offset) + 1;
  }
  list[found] = nullptr;
  if (verbosity >= 4) {
    for (unsigned i = 0; i < found; ++i) PLATFORM_printText(stderr, "%u %s\n", i, list[i]);
  }
  out->names = list;
  out->count = found;
  out->storage = buffer;
  return true;
}

void freeInputList(InputList* list) {
  if (list == nullptr) return;
  std::free(list->names);
  std::free(list->storage);
  list->names = nullptr;
  list->storage = nullptr;
  list->count = 0;
}

}  // namespace kwo::cli
