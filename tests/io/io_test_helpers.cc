#include "io/io_test_helpers.h"

#include <dirent.h>

#include <chrono>
#include <thread>

namespace kwo::test::io {

std::string realData(std::size_t size) {
  static const std::string pool = [] {
    std::string all = readFile(KWO_BINARY);
    const char* sources[] = {"/src/io/decompress_file.cc", "/src/io/compress_file.cc", "/src/io/list.cc",
                             "/src/io/sparse_writer.cc",   "/include/kwo/kwo.h",       "/include/kwo/kwo_frame.h",
                             "/src/codec/block/decode_block.cc", "/tests/support/test_data.cc"};
    for (const char* s : sources) all += readFile(std::string(KWO_SOURCE_DIR) + s);
    return all;
  }();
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

}  // namespace

std::string partialOf(const std::string& output) {
  const std::size_t slash = output.rfind('/');
  const std::string dir = slash == std::string::npos ? "." : output.substr(0, slash);
  const std::string base = slash == std::string::npos ? output : output.substr(slash + 1);
  const std::vector<std::string> found = namesIn(dir, "." + base + kPartialMark);
  return found.empty() ? "" : found.front();
}

std::vector<std::string> partialsIn(const std::string& dir) { return namesIn(dir, "."); }

std::string waitForPartial(const std::string& output, off_t bytes) {
  for (int i = 0; i < 4000; ++i) {
    const std::string partial = partialOf(output);
    struct stat st {};
    if (!partial.empty() && ::stat(partial.c_str(), &st) == 0 && st.st_size > bytes) return partial;
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  return "";
}

}  // namespace kwo::test::io
