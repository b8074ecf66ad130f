// library_system_calls_test.cc - the library meets the operating system in one folder.
//
// Large pages, memory mappings and the processors a process may run on are asked of the system
// by src/codec/system/ alone; every other source of the library is portable C++ over it. A
// header or call of the system anywhere else in src/codec/ is a second home for a fact that
// already has one (and a second place to port).
#include <gtest/gtest.h>

#include <filesystem>
#include <regex>
#include <string>
#include <vector>

#include "support/process_runner.h"

namespace {

TEST(LibrarySystemCalls, OnlyTheSystemFolderCallsTheOperatingSystem) {
  const std::filesystem::path codec = std::filesystem::path(KWO_SOURCE_DIR) / "src" / "codec";
  const std::filesystem::path system = codec / "system";
  const std::regex call(
      R"((#include\s*<(windows\.h|unistd\.h|sched\.h|pthread\.h|sys/[a-z]+\.h)>)|\b(madvise|mmap|munmap|sysconf|sched_getaffinity|hardware_concurrency)\s*\()");
  std::vector<std::string> offenders;
  int seen = 0;
  for (const auto& entry : std::filesystem::recursive_directory_iterator(codec)) {
    if (!entry.is_regular_file()) continue;
    const std::filesystem::path& path = entry.path();
    if (path.extension() != ".h" && path.extension() != ".cc") continue;
    const std::string text = kwo::test::readFile(path.string());
    const bool calls = std::regex_search(text, call);
    if (path.parent_path() == system) {
      seen += calls;
      continue;
    }
    if (calls) offenders.push_back(path.lexically_relative(codec).string());
  }
  // The pattern finds the calls where they are (memory.cc and processors.cc).
  EXPECT_EQ(seen, 2);
  EXPECT_TRUE(offenders.empty()) << ::testing::PrintToString(offenders);
}

}  // namespace
