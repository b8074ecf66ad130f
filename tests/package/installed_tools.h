// installed_tools.h - finding the system programs (groff, bash) that the tests of the manual
// page and the completion script run.
#pragma once

#include <unistd.h>

#include <cstdlib>
#include <string>

namespace kwo::test {

// The path of `name` in one of the directories of PATH, or "" when there is none.
inline std::string findProgram(const std::string& name) {
  const char* path = std::getenv("PATH");
  std::string dirs = path != nullptr ? path : "/usr/bin:/bin";
  for (size_t start = 0; start <= dirs.size();) {
    size_t end = dirs.find(':', start);
    if (end == std::string::npos) end = dirs.size();
    const std::string candidate = dirs.substr(start, end - start) + "/" + name;
    if (end > start && access(candidate.c_str(), X_OK) == 0) return candidate;
    start = end + 1;
  }
  return "";
}

}  // namespace kwo::test
