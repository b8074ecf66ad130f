/*
 * folder_names.cc - one open folder per thread, kept while the names stay in it.
 *
 * A name's folder part is everything up to its last separator ("/" for "/x"); a name without
 * one, or whose last part is empty, "." or "..", is asked whole. A folder that cannot be opened
 * is remembered too, so that its names are asked whole without trying it again for each.
 */
#include "io/folder_names.h"

#include <cstring>
#include <string>

namespace kwo::io::folders {

namespace {

struct Held {
  bool enabled = false;
  std::string folder; /* the folder part of the last name, when `known` */
  bool known = false;
  int descriptor = -1; /* -1: that folder could not be opened */

  void drop() {
    if (descriptor >= 0) PLATFORM_closeDescriptor(descriptor);
    descriptor = -1;
    known = false;
    folder.clear();
  }
};

thread_local Held held;

/* The folder of `name` and its last part, or -1 when the name is to be asked whole. */
int folderOf(const char* name, const char** last) {
  if (!held.enabled) return -1;
  const char* const slash = std::strrchr(name, PLATFORM_PATH_SEPARATOR);
  if (slash == nullptr) return -1;
  const char* const base = slash + 1;
  if (*base == '\0' || std::strcmp(base, ".") == 0 || std::strcmp(base, "..") == 0) return -1;
  const std::size_t length = slash == name ? 1 : static_cast<std::size_t>(slash - name);
  if (!held.known || held.folder.size() != length || std::memcmp(held.folder.data(), name, length) != 0) {
    held.drop();
    held.folder.assign(name, length);
    held.known = true;
    held.descriptor = PLATFORM_openFolder(held.folder.c_str());
  }
  *last = base;
  return held.descriptor;
}

}  // namespace

Scope::Scope() { held.enabled = true; }

Scope::~Scope() {
  held.drop();
  held.enabled = false;
}

bool statName(const char* name, PLATFORM_FileStatus* status) {
  const char* last = nullptr;
  const int folder = folderOf(name, &last);
  if (folder >= 0 && PLATFORM_statIn(folder, last, status)) return true;
  return PLATFORM_statName(name, status);
}

int openDescriptor(const char* name) {
  const char* last = nullptr;
  const int folder = folderOf(name, &last);
  if (folder >= 0) {
    const int descriptor = PLATFORM_openDescriptorIn(folder, last);
    if (descriptor >= 0) return descriptor;
  }
  return PLATFORM_openDescriptor(name);
}

}  // namespace kwo::io::folders
