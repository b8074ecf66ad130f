// file_keys_test.cc - the keys by which a many-file run finds files that meet: every spelling of
// one name gives one key, different names give different keys, two names of one file (a hard or
// a symbolic link) share the identity key, and the standard streams and the discard touch no file.
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <string>
#include <vector>

#include "io/file_batch.h"
#include "support/process_runner.h"

namespace kwo::test {
namespace {

std::vector<std::uint64_t> keysOf(const std::string& source, const char* destination = nullptr) {
  io::FileKeys keys;
  io::FileStatus status;
  (void)io::fileKeys(source.c_str(), destination, &keys, &status);
  return std::vector<std::uint64_t>(keys.key, keys.key + keys.count);
}

bool meet(const std::vector<std::uint64_t>& a, const std::vector<std::uint64_t>& b) {
  return std::any_of(a.begin(), a.end(), [&](std::uint64_t k) { return std::find(b.begin(), b.end(), k) != b.end(); });
}

TEST(FileKeys, OneKeyPerNameWhateverItsSpelling) {
  // Names of files that do not exist: only their name keys.
  const std::vector<std::vector<std::string>> same = {
      {"a/b/c", "./a/b/c", "a//b/c", "a/./b/c", "a/b/c/", "./a/./b//c"},
      {"/a/b", "//a/b", "/./a/b"},
      {"x", "./x", "x/."},
  };
  std::vector<std::uint64_t> first;
  for (const auto& spellings : same) {
    const std::vector<std::uint64_t> key = keysOf("/nonexistent-kwo-test/" + spellings[0]);
    ASSERT_EQ(key.size(), 1u);
    for (const std::string& other : spellings) {
      SCOPED_TRACE(other);
      EXPECT_EQ(keysOf("/nonexistent-kwo-test/" + other), key);
    }
    first.push_back(key[0]);
  }
  const std::vector<std::string> different = {"a/b/c", "a/b/cc", "a/bc", "ab/c", "A/b/c", "a/b", "b/c/a", "x", "y"};
  std::vector<std::uint64_t> keys;
  for (const std::string& name : different) keys.push_back(keysOf(name)[0]);
  std::sort(keys.begin(), keys.end());
  EXPECT_EQ(std::adjacent_find(keys.begin(), keys.end()), keys.end());
  // Relative and absolute spellings are different names (they meet through the identity).
  EXPECT_NE(keysOf("a/b")[0], keysOf("/a/b")[0]);
}

TEST(FileKeys, TwoNamesOfOneFileMeetThroughItsIdentity) {
  TempDir dir;
  ASSERT_TRUE(writeFile(dir.file("a"), "one"));
  ASSERT_TRUE(writeFile(dir.file("b"), "two"));
  ASSERT_EQ(link(dir.file("a").c_str(), dir.file("hard").c_str()), 0);
  ASSERT_EQ(symlink("a", dir.file("soft").c_str()), 0);
  const std::vector<std::uint64_t> a = keysOf(dir.file("a"));
  ASSERT_EQ(a.size(), 2u); // its name and its identity
  EXPECT_TRUE(meet(a, keysOf(dir.file("hard"))));
  EXPECT_TRUE(meet(a, keysOf(dir.file("soft"))));
  EXPECT_FALSE(meet(a, keysOf(dir.file("b"))));
  // A file's output that is another's source.
  EXPECT_TRUE(meet(keysOf(dir.file("b"), dir.file("a").c_str()), a));
  EXPECT_TRUE(meet(keysOf(dir.file("b"), dir.file("gone").c_str()), keysOf(dir.file("gone"))));
}

TEST(FileKeys, StandardStreamsAndTheDiscardTouchNoFile) {
  EXPECT_TRUE(keysOf(io::kStdinName).empty());
  EXPECT_TRUE(keysOf(io::kStdinName, io::kStdoutName).empty());
  EXPECT_TRUE(keysOf(io::kStdinName, io::kDiscardName).empty());
}

}  // namespace
}  // namespace kwo::test
