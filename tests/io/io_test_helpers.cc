/*
 * Supplies test input made of real file bytes and finds the output a running program has not
 * finished yet. The search has two sources: directory entries carrying the partial mark, and open
 * descriptors under /proc that point at nameless files in the same folder. The single-output
 * lookup tries the first and falls back to the second, the folder-wide one joins both, and the
 * wait polls the single lookup until the file has grown enough.
 */
#include "io/io_test_helpers.h"

#include <dirent.h>
#include <climits>
#include <cstdlib>
#include <unistd.h>

#include <chrono>
#include <thread>

namespace kwo::test::io {

std::string realData(std::size_t size) {
  // Built on the first call and kept for the process, so later calls reread no files.
  static const std::string pool = [] {
    std::string all = readFile(KWO_BINARY);
    const char* sources[] = {"/src/io/decompress_file.cc", "/src/io/compress_file.cc", "/src/io/list.cc",
                             "/src/io/sparse_writer.cc",   "/include/kwo/kwo.h",       "/include/kwo/kwo_frame.h",
                             "/src/codec/block/decode_block.cc", "/tests/support/test_data.cc"};
    for (const char* s : sources) all += readFile(std::string(KWO_SOURCE_DIR) + s);
    return all;
  }();
  // Repeats the pool from its start when `size` exceeds it: a 1000-byte pool and size 2500 give
  // 1000 + 1000 + 500 bytes.
  std::string out;
  while (out.size() < size) out += pool.substr(0, size - out.size());
  return out;
}

namespace {

constexpr const char* kPartialMark = ".kwo-partial-";

// Names of `dir` that start with `prefix` and are partial outputs.
std::vector<std::string> namesIn(const std::string& dir, const std::string& prefix) {
  std::vector<std::string> found;
  DIR* handle = ::opendir(dir.c_str());
  if (handle == nullptr) return found;
  while (const dirent* entry = ::readdir(handle)) {
    const std::string name = entry->d_name;
    if (name.compare(0, prefix.size(), prefix) == 0 && name.find(kPartialMark) != std::string::npos)
      found.push_back(dir + "/" + name);
  }
  ::closedir(handle);
  return found;
}

// Outputs being written as files without a name in `dir`, seen through the descriptors of the
// running processes: "/proc/PID/fd/N" for each descriptor whose file is an unnamed file of that
// folder ("DIR/#INODE (deleted)"). Such a path reaches the file while its writer holds it and
// disappears with the writer.
std::vector<std::string> unnamedIn(const std::string& dir) {
  std::vector<std::string> found;
  char resolved[PATH_MAX];
  if (::realpath(dir.c_str(), resolved) == nullptr) return found;
  // The link targets hold absolute resolved paths, so a relative or symlinked `dir` would never
  // match unresolved.
  const std::string prefix = std::string(resolved) + "/#";
  DIR* processes = ::opendir("/proc");
  if (processes == nullptr) return found;
  while (const dirent* process = ::readdir(processes)) {
    if (process->d_name[0] < '0' || process->d_name[0] > '9') continue;
    const std::string fds = std::string("/proc/") + process->d_name + "/fd";
    DIR* handle = ::opendir(fds.c_str());
    // The process may have exited since it was listed, or belong to another user; either way it is
    // skipped.
    if (handle == nullptr) continue;
    while (const dirent* entry = ::readdir(handle)) {
      const std::string path = fds + "/" + entry->d_name;
      char target[PATH_MAX];
      // readlink adds no terminator, so the string is built from `length`; "." and ".." are not
      // links and fail here.
      const ssize_t length = ::readlink(path.c_str(), target, sizeof target - 1);
      if (length <= 0) continue;
      const std::string link(target, static_cast<std::size_t>(length));
      if (link.compare(0, prefix.size(), prefix) == 0 && link.find(" (deleted)") != std::string::npos)
        found.push_back(path);
    }
    ::closedir(handle);
  }
  ::closedir(processes);
  return found;
}

}  // namespace

std::string partialOf(const std::string& output) {
  const std::size_t slash = output.rfind('/');
  const std::string dir = slash == std::string::npos ? "." : output.substr(0, slash);
  const std::string base = slash == std::string::npos ? output : output.substr(slash + 1);
  const std::vector<std::string> found = namesIn(dir, "." + base + kPartialMark);
  if (!found.empty()) return found.front();
  // A nameless file does not tell which output it is for, so this can return one belonging to
  // another output in the folder.
  const std::vector<std::string> unnamed = unnamedIn(dir);
  return unnamed.empty() ? "" : unnamed.front();
}

std::vector<std::string> partialsIn(const std::string& dir) {
  std::vector<std::string> found = namesIn(dir, ".");
  for (std::string& unnamed : unnamedIn(dir)) found.push_back(std::move(unnamed));
  return found;
}

std::string waitForPartial(const std::string& output, off_t bytes) {
  for (int i = 0; i < 4000; ++i) {
    const std::string partial = partialOf(output);
    struct stat st {};
    // The file can vanish between lookup and stat, so a failure just means another round.
    if (!partial.empty() && ::stat(partial.c_str(), &st) == 0 && st.st_size > bytes) return partial;
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  return "";
}

}  // namespace kwo::test::io
