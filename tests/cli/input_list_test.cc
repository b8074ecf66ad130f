// input_list_test.cc - -r: directories replaced by the regular files under them, in place, with
// names that are not directories kept where they were; symbolic links to directories are never
// entered, so a link to a parent neither loops nor lists files twice.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <regex>
#include <set>
#include <string>
#include <vector>

#include "cli/kwo_run.h"

namespace kwo::test {
namespace {

// The "%u %s\n" lines of the expanded list, checked to be numbered from 0.
std::vector<std::string> listedNames(const std::string& err) {
  std::vector<std::string> names;
  const std::regex line("^([0-9]+) (.*)\n$");
  for (const std::string& l : splitLines(err)) {
    std::smatch m;
    if (!std::regex_match(l, m, line)) continue;
    EXPECT_EQ(std::stoul(m[1]), names.size()) << l;
    names.push_back(m[2]);
  }
  return names;
}

class Walk : public ::testing::Test {
 protected:
  void SetUp() override {
    for (const char* d : {"d", "d/sub", "d/sub/deeper", "d/empty", "empty"}) {
      ASSERT_EQ(mkdir(dir_.file(d).c_str(), 0755), 0);
    }
    for (const char* f : {"file1", "file2", "d/a", "d/sub/b", "d/sub/deeper/c"}) {
      ASSERT_TRUE(writeFile(dir_.file(f), std::string("contents of ") + f + "\n"));
    }
    ASSERT_EQ(symlink("../file1", dir_.file("d/to_file").c_str()), 0);  // listed like a file
    ASSERT_EQ(symlink("..", dir_.file("d/sub/up").c_str()), 0);        // a loop: never entered
    ASSERT_EQ(symlink(".", dir_.file("d/self").c_str()), 0);           // a loop too
    ASSERT_EQ(symlink("sub", dir_.file("d/again").c_str()), 0);        // would list sub twice
    ASSERT_EQ(symlink("nowhere", dir_.file("d/dangling").c_str()), 0); // not a regular file
    ASSERT_EQ(mkfifo(dir_.file("d/fifo").c_str(), 0644), 0);           // not a regular file
  }
  TempDir dir_;
};

TEST_F(Walk, DirectoriesAreReplacedInPlace) {
  ProcessResult r = kwoRun({"-r", "-vv", "-c", "file1", "d", "file2"}, "", dir_.path());
  ASSERT_FALSE(r.timedOut);
  EXPECT_EQ(r.exitStatus, 0) << r.err;
  const std::vector<std::string> names = listedNames(r.err);
  ASSERT_EQ(names.size(), 6u) << r.err;
  EXPECT_EQ(names.front(), "file1");
  EXPECT_EQ(names.back(), "file2");
  const std::set<std::string> middle(names.begin() + 1, names.end() - 1);
  EXPECT_EQ(middle, (std::set<std::string>{"d/a", "d/sub/b", "d/sub/deeper/c", "d/to_file"}));
  // Depth first: the files of d/sub/deeper come right after (or right before) the others of
  // d/sub, never split by a file of d.
  auto at = [&](const std::string& n) { return std::find(names.begin(), names.end(), n) - names.begin(); };
  EXPECT_EQ(std::abs(at("d/sub/b") - at("d/sub/deeper/c")), 1);

  // The frames on standard output are those of the listed files, in that order.
  std::string expected;
  for (const auto& n : names) expected += readFile(dir_.file(n));
  ASSERT_TRUE(writeFile(dir_.file("all.kwo"), r.out));
  ProcessResult d = kwoRun({"-d", "-c", "all.kwo"}, "", dir_.path());
  EXPECT_EQ(d.out, expected);
}

// Folders are listed on several threads when there are workers; the list is the serial one.
TEST_F(Walk, ManyFoldersGiveTheSameListWithAnyNumberOfWorkers) {
  for (int i = 0; i < 40; ++i) {
    const std::string folder = dir_.file("wide/f" + std::to_string(i % 8) + "/g" + std::to_string(i));
    ASSERT_EQ(system(("mkdir -p " + folder + "/h").c_str()), 0);
    ASSERT_TRUE(writeFile(folder + "/x", "x"));
    ASSERT_TRUE(writeFile(folder + "/h/y", "y"));
  }
  const std::vector<std::string> serial = listedNames(kwoRun({"-r", "-t", "-vvvv", "-T1", "wide"}, "", dir_.path()).err);
  ASSERT_EQ(serial.size(), 80u);
  for (const char* workers : {"-T2", "-T8", "-T0"}) {
    const ProcessResult r = kwoRun({"-r", "-t", "-vvvv", workers, "wide"}, "", dir_.path());
    EXPECT_EQ(listedNames(r.err), serial) << workers;
  }
}

TEST_F(Walk, EachFileGetsItsOwnOutputBesideIt) {
  ProcessResult r = kwoRun({"-r", "d"}, "", dir_.path());
  EXPECT_EQ(r.exitStatus, 0) << r.err;
  for (const char* f : {"d/a", "d/sub/b", "d/sub/deeper/c", "d/to_file"}) {
    ASSERT_TRUE(fileExists(dir_.file(std::string(f) + ".kwo"))) << f;
    ProcessResult d = kwoRun({"-d", "-c", std::string(f) + ".kwo"}, "", dir_.path());
    EXPECT_EQ(d.out, readFile(dir_.file(f))) << f;
  }
  EXPECT_FALSE(fileExists(dir_.file("d/fifo.kwo")));
  EXPECT_FALSE(fileExists(dir_.file("d/dangling.kwo")));
}

TEST_F(Walk, EmptyDirectoriesAndMissingNamesStayInTheList) {
  // Nothing but empty directories: the list stays as typed, and compressing a directory fails
  // like any source that cannot be opened.
  ProcessResult empty = kwoRun({"-r", "-vv", "empty", "d/empty"}, "", dir_.path());
  EXPECT_EQ(empty.exitStatus, 2) << empty.err;
  EXPECT_TRUE(listedNames(empty.err).empty()) << empty.err;
  EXPECT_TRUE(contains(empty.err, "empty: Is a directory \n")) << empty.err;
  EXPECT_TRUE(contains(empty.err, "d/empty: Is a directory \n")) << empty.err;

  ProcessResult missing = kwoRun({"-r", "-vv", "-c", "missing", "empty", "file1"}, "", dir_.path());
  EXPECT_EQ(missing.exitStatus, 1) << missing.err;
  EXPECT_EQ(listedNames(missing.err), (std::vector<std::string>{"missing", "file1"}));
  EXPECT_TRUE(contains(missing.err, "missing: No such file or directory \n")) << missing.err;
}

// A folder that cannot be opened (no read permission) is reported where the walk meets it, at
// every depth and with any number of workers, and the rest of the tree is walked. A deep tree
// needs no more open descriptors than a shallow one: a folder is closed before its subfolders
// are entered.
TEST_F(Walk, DirectoryThatCannotBeOpenedIsReportedAndSkipped) {
  if (!fileExists("/usr/bin/prlimit")) GTEST_SKIP() << "needs prlimit to limit descriptors";
  if (geteuid() == 0 && !fileExists("/usr/bin/setpriv")) GTEST_SKIP() << "as root, needs setpriv";
  ASSERT_EQ(system(("mkdir -p " + dir_.file("deep/1/2/3/4/5/6/7/8/9") + " " + dir_.file("deep/1/shut/in") +
                    " " + dir_.file("deep/a/shut")).c_str()),
            0);
  ASSERT_TRUE(writeFile(dir_.file("deep/1/2/3/4/5/6/7/8/9/bottom"), "bottom\n"));
  ASSERT_TRUE(writeFile(dir_.file("deep/1/shut/in/unreached"), "no"));
  ASSERT_TRUE(writeFile(dir_.file("deep/1/top"), "top\n"));
  ASSERT_EQ(chmod(dir_.file("deep/1/shut").c_str(), 0311), 0);
  ASSERT_EQ(chmod(dir_.file("deep/a/shut").c_str(), 0311), 0);
  ASSERT_EQ(chmod(dir_.path().c_str(), 0755), 0);
  std::vector<std::string> firstNames, firstRefusals;
  for (const char* workers : {"-T1", "-T6"}) {
    SCOPED_TRACE(workers);
    // Ten descriptors, fewer than the tree has levels above its bottom file: the three standard
    // streams, the walk's folders, the source, and room for the pipe a sanitizer's runtime opens
    // to probe memory (under seven it sometimes could not, and reported a fault that was not).
    ProcessOptions options = kwoOptions({"--nofile=10"}, dir_.path());
    options.program = "/usr/bin/prlimit";
    if (geteuid() == 0) {  // the superuser opens any folder: run as nobody
      options.args.insert(options.args.end(), {"/usr/bin/setpriv", "--reuid=65534", "--regid=65534", "--clear-groups"});
    }
    options.args.insert(options.args.end(), {KWO_BINARY, "-r", "-vvvv", workers, "-c", "deep"});
    const ProcessResult r = runProcess(options);
    if (contains(r.err, "setpriv:")) GTEST_SKIP() << "cannot run as nobody here: " << r.err;
    EXPECT_EQ(r.exitStatus, 0) << r.err;
    std::vector<std::string> refusals;
    for (const std::string& line : splitLines(r.err)) {
      if (contains(line, "Cannot open directory")) refusals.push_back(line);
    }
    EXPECT_EQ(std::set<std::string>(refusals.begin(), refusals.end()),
              (std::set<std::string>{"Cannot open directory 'deep/1/shut'\n", "Cannot open directory 'deep/a/shut'\n"}))
        << r.err;
    const std::vector<std::string> names = listedNames(r.err);
    EXPECT_EQ(std::set<std::string>(names.begin(), names.end()),
              (std::set<std::string>{"deep/1/top", "deep/1/2/3/4/5/6/7/8/9/bottom"}))
        << r.err;
    std::string expected;
    for (const auto& n : names) expected += readFile(dir_.file(n));
    EXPECT_EQ(kwoRun({"-d"}, r.out).out, expected);
    if (firstNames.empty()) {
      firstNames = names;
      firstRefusals = refusals;
    }
    EXPECT_EQ(names, firstNames) << "the same order with any number of workers";
    EXPECT_EQ(refusals, firstRefusals);
  }
  ASSERT_EQ(chmod(dir_.file("deep/1/shut").c_str(), 0755), 0);
  ASSERT_EQ(chmod(dir_.file("deep/a/shut").c_str(), 0755), 0);
}

// A folder that may be read but not searched (mode 644) lists its names but gives no status of
// them: each is reported as a source that cannot be opened, and counts as one that failed.
// The superuser searches any folder, so as root the program runs as nobody.
TEST_F(Walk, EntriesOfAFolderThatCannotBeSearchedAreReported) {
  ASSERT_EQ(mkdir(dir_.file("locked").c_str(), 0755), 0);
  ASSERT_EQ(mkdir(dir_.file("locked/sub").c_str(), 0755), 0);
  ASSERT_TRUE(writeFile(dir_.file("locked/x"), "x\n"));
  ASSERT_EQ(chmod(dir_.file("locked").c_str(), 0644), 0);
  ASSERT_EQ(chmod(dir_.path().c_str(), 0755), 0);
  ProcessOptions options = kwoOptions({"-r", "-c", "locked", "file1"}, dir_.path());
  if (geteuid() == 0) {
    if (!fileExists("/usr/bin/setpriv")) GTEST_SKIP() << "as root, needs setpriv to run as an ordinary user";
    options.args.insert(options.args.begin(), {"--reuid=65534", "--regid=65534", "--clear-groups", KWO_BINARY});
    options.program = "/usr/bin/setpriv";
  }
  const ProcessResult r = runProcess(options);
  ASSERT_EQ(chmod(dir_.file("locked").c_str(), 0755), 0);
  if (contains(r.err, "setpriv:")) GTEST_SKIP() << "cannot run as nobody here: " << r.err;
  EXPECT_EQ(r.exitStatus, 2) << r.err;
  EXPECT_TRUE(contains(r.err, "locked/x: Permission denied \n")) << r.err;
  EXPECT_TRUE(contains(r.err, "locked/sub: Permission denied \n")) << r.err;
  EXPECT_EQ(kwoRun({"-d"}, r.out).out, readFile(dir_.file("file1"))) << "the other inputs are processed";
}

}  // namespace
}  // namespace kwo::test
