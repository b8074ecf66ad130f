// several_files_test.cc - -m and -r with several workers, where the files of the list are
// handled at the same time: every run of the table leaves, with -T8, what it leaves with -T1 -
// the same files byte for byte, the same standard error (progress lines aside), the same status -
// and a signal sent while eight files are being written leaves none of them, nor does a signal
// or a fatal error that comes while later files replace theirs.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <functional>
#include <map>
#include <ostream>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "cli/kwo_run.h"

extern char** environ;

namespace kwo::test {
namespace {

namespace fs = std::filesystem;

constexpr size_t kStep = 4194304;  // the default block size: a larger source is the main flow's

std::string textOf(size_t size, uint64_t seed) { return toString(makeData(DataKind::Text, size, seed)); }

// Every entry under `root` by its path: a file's bytes (or that it cannot be read), a folder.
std::map<std::string, std::string> treeOf(const std::string& root) {
  std::map<std::string, std::string> tree;
  for (const fs::directory_entry& entry : fs::recursive_directory_iterator(root)) {
    const std::string path = fs::relative(entry.path(), root).string();
    if (entry.is_symlink()) {
      tree[path] = "<link>";
    } else if (entry.is_directory()) {
      tree[path] = "<folder>";
    } else {
      tree[path] = access(entry.path().c_str(), R_OK) == 0 ? readFile(entry.path().string()) : "<unreadable>";
    }
  }
  return tree;
}

// Standard error without its progress lines ("\rRead : ..." and "\rDecompressed : ...", which
// end at the next "\r" or line end and depend on timing).
std::string withoutProgress(const std::string& err) {
  std::string kept;
  size_t at = 0;
  while (at < err.size()) {
    if (err[at] == '\r' && (err.compare(at + 1, 7, "Read : ") == 0 || err.compare(at + 1, 15, "Decompressed : ") == 0)) {
      at = err.find_first_of("\r\n", at + 1);
      if (at == std::string::npos) break;
      if (err[at] == '\n') ++at;
      continue;
    }
    kept.push_back(err[at++]);
  }
  return kept;
}

std::vector<std::string> join(std::vector<std::string> options, const std::vector<std::string>& names) {
  options.insert(options.end(), names.begin(), names.end());
  return options;
}

// A run hands its files to the workers only once it has shown it is long enough to pay for
// them, so each list starts with files enough for that: the files of interest come after them.
constexpr int kLeading = 400;

std::vector<std::string> leadingNames(const char* suffix) {
  std::vector<std::string> names;
  for (int i = 0; i < kLeading; ++i) names.push_back("lead/f" + std::to_string(i) + suffix);
  return names;
}

void makeLeadingFiles(const std::string& dir) {
  fs::create_directories(dir + "/lead");
  for (int i = 0; i < kLeading; ++i)
    ASSERT_TRUE(writeFile(dir + "/lead/f" + std::to_string(i), textOf(2000, 100 + static_cast<uint64_t>(i))));
}

// The sources of the compression rows: sizes from nothing to more than a block, a folder, a
// file that cannot be read (when the tests do not run as root), and an output that exists.
void makeSources(const std::string& dir) {
  makeLeadingFiles(dir);
  ASSERT_TRUE(writeFile(dir + "/empty", ""));
  ASSERT_TRUE(writeFile(dir + "/one", "x"));
  ASSERT_TRUE(writeFile(dir + "/small", textOf(1000, 1)));
  ASSERT_TRUE(writeFile(dir + "/mid", textOf(100000, 2)));
  ASSERT_TRUE(writeFile(dir + "/big", textOf(3000000, 3)));
  ASSERT_TRUE(writeFile(dir + "/large", textOf(kStep + 5000, 4)));
  fs::create_directories(dir + "/sub/deeper");
  ASSERT_TRUE(writeFile(dir + "/sub/a", textOf(2000, 5)));
  ASSERT_TRUE(writeFile(dir + "/sub/deeper/b", textOf(50000, 6)));
  ASSERT_TRUE(writeFile(dir + "/sub/deeper/c", ""));
  fs::create_directories(dir + "/folder");
  ASSERT_TRUE(writeFile(dir + "/locked", textOf(500, 7)));
  ASSERT_EQ(chmod((dir + "/locked").c_str(), 0), 0);
  ASSERT_TRUE(writeFile(dir + "/mid.kwo", "an older output\n"));
}

const std::vector<std::string> kSources = join(leadingNames(""), {"empty", "one", "small", "missing", "folder", "locked", "mid",
                                           "big", "large", "sub/a", "sub/deeper/b"});

// The inputs of the decoding rows: the frames of the sources, one of them damaged in its block
// data, a name without the extension, and a destination that exists already ("small").
void makeFrames(const std::string& dir) {
  makeSources(dir);
  if (::testing::Test::HasFatalFailure()) return;
  std::vector<std::string> toCompress = leadingNames("");
  toCompress.insert(toCompress.end(), {"empty", "one", "small", "mid", "big", "large", "sub/a", "sub/deeper/b"});
  const ProcessResult made = kwoRun(join({"-T1", "-q", "-f", "--rm", "-m"}, toCompress), "", dir);
  ASSERT_EQ(made.exitStatus, 0) << made.err;
  std::string damaged = readFile(dir + "/mid.kwo");
  ASSERT_GT(damaged.size(), 1000u);
  damaged[damaged.size() / 2] = static_cast<char>(damaged[damaged.size() / 2] ^ 0x5A);
  ASSERT_TRUE(writeFile(dir + "/damaged.kwo", damaged));
  ASSERT_TRUE(writeFile(dir + "/plain", "no extension\n"));
  ASSERT_TRUE(writeFile(dir + "/small", textOf(1000, 1)));
}

const std::vector<std::string> kFrames = join(leadingNames(".kwo"), {"empty.kwo", "one.kwo", "small.kwo", "missing.kwo", "plain",
                                          "big.kwo",   "sub/a.kwo", "damaged.kwo", "large.kwo", "sub/deeper/b.kwo"});
const std::vector<std::string> kGoodFrames = join(leadingNames(".kwo"), {"empty.kwo", "one.kwo", "small.kwo", "missing.kwo", "plain",
                                              "big.kwo", "large.kwo", "sub/a.kwo", "sub/deeper/b.kwo"});

struct Row {
  const char* name;
  std::function<void(const std::string&)> setup;
  std::vector<std::string> args;
  std::string input;  // standard input: the answers to the overwrite questions
};

void PrintTo(const Row& row, std::ostream* out) { *out << row.name; }

class SeveralFiles : public ::testing::TestWithParam<Row> {};

TEST_P(SeveralFiles, EightWorkersLeaveWhatOneLeaves) {
  const Row& row = GetParam();
  struct Outcome {
    ProcessResult result;
    std::map<std::string, std::string> tree;
  };
  Outcome outcomes[2];
  const char* const workers[2] = {"-T1", "-T8"};
  for (int i = 0; i < 2; ++i) {
    TempDir dir;
    row.setup(dir.path());
    ASSERT_FALSE(HasFatalFailure());
    std::vector<std::string> args = row.args;
    args.insert(args.begin(), workers[i]);
    outcomes[i].result = kwoRun(args, row.input, dir.path());
    outcomes[i].tree = treeOf(dir.path());
    (void)chmod((dir.path() + "/locked").c_str(), 0600);  // so that the folder can be removed
  }
  const ProcessResult& one = outcomes[0].result;
  const ProcessResult& eight = outcomes[1].result;
  EXPECT_EQ(eight.exitStatus, one.exitStatus);
  EXPECT_EQ(withoutProgress(eight.err), withoutProgress(one.err));
  EXPECT_TRUE(eight.out == one.out);
  EXPECT_EQ(outcomes[1].tree.size(), outcomes[0].tree.size());
  for (const auto& [path, bytes] : outcomes[0].tree) {
    const auto found = outcomes[1].tree.find(path);
    if (found == outcomes[1].tree.end()) {
      ADD_FAILURE() << path << " is left by -T1 only";
    } else {
      EXPECT_TRUE(found->second == bytes) << path << " differs";
    }
  }
  for (const auto& entry : outcomes[1].tree)
    if (outcomes[0].tree.count(entry.first) == 0) ADD_FAILURE() << entry.first << " is left by -T8 only";
}

// A source that opens but cannot be read: the reading process's own memory at address 0.
void makeSourcesWithUnreadableMemory(const std::string& dir) {
  makeSources(dir);
  ASSERT_EQ(symlink("/proc/self/mem", (dir + "/memory").c_str()), 0);
}

// The same, with an older output of every file named after the one that cannot be read.
void makeSourcesWithUnreadableMemoryAndOldOutputs(const std::string& dir) {
  makeSourcesWithUnreadableMemory(dir);
  for (const char* name : {"big", "sub/a", "one"})
    ASSERT_TRUE(writeFile(dir + "/" + name + ".kwo", "an older output\n"));
}

INSTANTIATE_TEST_SUITE_P(
    Runs, SeveralFiles,
    ::testing::Values(
        Row{"compress", makeSources, join({"-m"}, kSources), ""},
        Row{"compressVerbose", makeSources, join({"-v", "-m"}, kSources), "y\n"},
        Row{"compressVerboseDeclined", makeSources, join({"-v", "-m"}, kSources), "n\n"},
        Row{"compressForce", makeSources, join({"-f", "-m"}, kSources), ""},
        Row{"compressRemove", makeSources, join({"--rm", "-m"}, kSources), ""},
        Row{"compressRemoveForce", makeSources, join({"--rm", "-f", "-v", "-m"}, kSources), ""},
        Row{"compressHighLevel", makeSources, join({"-9", "-BX", "--content-size", "-m"}, kSources), ""},
        Row{"recursive", makeSources, {"-r", "lead", "small", "sub", "folder", "mid"}, ""},
        Row{"legacy", makeSources, join({"-l", "-m"}, join(leadingNames(""), {"empty", "one", "small", "big", "mid", "sub/a"})),
            ""},
        Row{"legacyStopsAtAMissingName", makeSources, join({"-l", "-m"}, kSources), ""},
        Row{"compressStopsAtAReadError", makeSourcesWithUnreadableMemory,
            join({"-m"}, join(leadingNames(""), {"small", "mid", "memory", "big", "sub/a", "one"})), ""},
        Row{"compressForceStopsAtAReadError", makeSourcesWithUnreadableMemoryAndOldOutputs,
            join({"-f", "-m"}, join(leadingNames(""), {"small", "mid", "memory", "big", "sub/a", "one"})), ""},
        Row{"compressRemoveStopsAtAReadError", makeSourcesWithUnreadableMemory,
            join({"--rm", "-m"}, join(leadingNames(""), {"small", "mid", "memory", "big", "sub/a", "one"})), ""},
        Row{"decompress", makeFrames, join({"-d", "-m"}, kGoodFrames), ""},
        Row{"decompressVerbose", makeFrames, join({"-d", "-v", "-m"}, kGoodFrames), "y\n"},
        Row{"decompressRemove", makeFrames, join({"-d", "--rm", "-m"}, kGoodFrames), ""},
        Row{"decompressStopsAtDamage", makeFrames, join({"-d", "-m"}, kFrames), ""},
        Row{"decompressRemoveStopsAtDamage", makeFrames, join({"-d", "-f", "--rm", "-m"}, kFrames), ""},
        Row{"test", makeFrames, join({"-t", "-m"}, kGoodFrames), ""},
        Row{"testVerbose", makeFrames, join({"-t", "-v", "-m"}, kGoodFrames), ""},
        Row{"testSparse", makeFrames, join({"-t", "--sparse", "-m"}, kGoodFrames), ""},
        Row{"testStopsAtDamage", makeFrames, join({"-t", "-m"}, kFrames), ""},
        Row{"recursiveDecompress", makeFrames, {"-d", "-r", "lead", "sub", "small.kwo"}, ""}),
    [](const ::testing::TestParamInfo<Row>& row) { return std::string(row.param.name); });

// One list naming one file twice, or one file's output as another's source: handled as one
// worker handles them, one after the other.
TEST(SeveralFilesOverlap, NamesThatMeetAreHandledInTurn) {
  const std::vector<std::pair<std::vector<std::string>, std::vector<std::string>>> lists = {
      {{"-m"}, {"a", "b", "a", "./a", "c"}},
      {{"-m"}, {"a", "a.kwo", "b", "b.kwo"}},
      {{"-m", "--rm"}, {"a", "link", "b"}},
      {{"-d", "-m", "--rm"}, {"x.kwo", "x.kwo.kwo", "y.kwo"}},
  };
  for (const auto& [options, names] : lists) {
    SCOPED_TRACE(options.back() + " " + names[0] + " " + names[1] + " " + names[2]);
    const std::vector<std::string> list = join(options, join(leadingNames(options[0] == "-d" ? ".kwo" : ""), names));
    std::map<std::string, std::string> trees[2];
    ProcessResult results[2];
    const char* const workers[2] = {"-T1", "-T8"};
    for (int i = 0; i < 2; ++i) {
      TempDir dir;
      makeLeadingFiles(dir.path());
      ASSERT_FALSE(HasFatalFailure());
      if (options[0] == "-d") {
        ASSERT_EQ(kwoRun(join({"-T1", "-q", "--rm", "-m"}, leadingNames("")), "", dir.path()).exitStatus, 0);
      }
      ASSERT_TRUE(writeFile(dir.file("a"), textOf(20000, 8)));
      ASSERT_TRUE(writeFile(dir.file("b"), textOf(30000, 9)));
      ASSERT_TRUE(writeFile(dir.file("c"), textOf(40000, 10)));
      ASSERT_EQ(symlink("a", dir.file("link").c_str()), 0);
      ASSERT_TRUE(writeFile(dir.file("x.kwo"), kwoRun({"-T1", "-q", "-c", "c"}, "", dir.path()).out));
      ASSERT_TRUE(writeFile(dir.file("x.kwo.kwo"), kwoRun({"-T1", "-q", "-z", "-c", "x.kwo"}, "", dir.path()).out));
      ASSERT_TRUE(writeFile(dir.file("y.kwo"), kwoRun({"-T1", "-q", "-c", "a"}, "", dir.path()).out));
      std::vector<std::string> args = list;
      args.insert(args.begin(), workers[i]);
      results[i] = kwoRun(args, "", dir.path());
      trees[i] = treeOf(dir.path());
    }
    EXPECT_EQ(results[1].exitStatus, results[0].exitStatus);
    EXPECT_EQ(results[1].err, results[0].err);
    EXPECT_TRUE(trees[1] == trees[0]);
  }
}

// The outputs a run is writing in `dir`: private files beside their names (".sourceN.kwo-
// partial-...") and files without a name that the process holds open ("DIR/#INODE (deleted)"),
// in the descriptors of any of its threads (a worker may have a table of its own).
size_t outputsBeingWritten(const std::string& dir, pid_t pid) {
  size_t writing = 0;
  for (const fs::directory_entry& entry : fs::directory_iterator(dir))
    if (entry.path().filename().string().rfind(".source", 0) == 0) ++writing;
  const std::string unnamed = fs::canonical(dir).string() + "/#";
  std::set<std::string> held;
  std::error_code failed;
  for (const fs::directory_entry& task : fs::directory_iterator("/proc/" + std::to_string(pid) + "/task", failed)) {
    std::error_code gone;
    for (const fs::directory_entry& entry : fs::directory_iterator(task.path() / "fd", gone)) {
      std::error_code unread;
      const std::string target = fs::read_symlink(entry.path(), unread).string();
      if (!unread && target.rfind(unnamed, 0) == 0) held.insert(target);
    }
  }
  return writing + held.size();
}

// Starts kwo with `args` (the program's path first), standard input empty, standard error into
// `errFile`, SIGINT at its default action; the process id, or -1.
pid_t startKwo(std::vector<std::string> args, const std::string& errFile) {
  std::vector<char*> argv;
  for (std::string& a : args) argv.push_back(a.data());
  argv.push_back(nullptr);
  posix_spawn_file_actions_t files;
  posix_spawn_file_actions_init(&files);
  posix_spawn_file_actions_addopen(&files, 0, "/dev/null", O_RDONLY, 0);
  posix_spawn_file_actions_addopen(&files, 2, errFile.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
  posix_spawnattr_t attributes;
  posix_spawnattr_init(&attributes);
  sigset_t defaults;
  sigemptyset(&defaults);
  sigaddset(&defaults, SIGINT);
  posix_spawnattr_setsigdefault(&attributes, &defaults);
  posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETSIGDEF);
  pid_t pid = -1;
  if (posix_spawn(&pid, KWO_BINARY, &files, &attributes, argv.data(), environ) != 0) pid = -1;
  posix_spawn_file_actions_destroy(&files);
  posix_spawnattr_destroy(&attributes);
  return pid;
}

// Polls `seen` every 2 ms, for a minute at most, while process `pid` runs. False when the
// process ended first (its status in `status`).
bool waitWhileRunning(pid_t pid, int* status, const std::function<bool()>& seen) {
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
  while (!seen() && std::chrono::steady_clock::now() < deadline) {
    if (waitpid(pid, status, WNOHANG) == pid) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
  }
  return true;
}

// Eight slow files in flight at once, then an interruption: none of their outputs stays, under
// its own name or any other, and the sources are untouched. New outputs are written as files
// without a name where the system offers them; outputs replacing a file (-f) under private names.
TEST(SeveralFilesInterrupted, ASignalLeavesNoneOfTheFilesBeingWritten) {
  for (const bool replacing : {false, true}) {
    SCOPED_TRACE(replacing ? "outputs replace existing files" : "new outputs");
    TempDir dir;
    makeLeadingFiles(dir.path());
    ASSERT_FALSE(HasFatalFailure());
    std::vector<std::string> args = {KWO_BINARY, "-T8", "-12", "-f", "-m"};
    for (const std::string& name : leadingNames("")) args.push_back(dir.file(name));
    std::map<std::string, std::string> kept;  // every file that must stay as it is
    for (int i = 0; i < 8; ++i) {
      const std::string name = dir.file("source" + std::to_string(i));
      kept[name] = textOf(kStep - 1000, 20 + static_cast<uint64_t>(i));  // one block each: on a worker
      ASSERT_TRUE(writeFile(name, kept[name]));
      if (replacing) {
        kept[name + ".kwo"] = "the old output " + std::to_string(i);
        ASSERT_TRUE(writeFile(name + ".kwo", kept[name + ".kwo"]));
      }
      args.push_back(name);
    }
    const pid_t pid = startKwo(args, dir.file("stderr"));
    ASSERT_GT(pid, 0);

    // Wait until all eight outputs are being written.
    size_t writing = 0;
    int status = 0;
    const bool ended = !waitWhileRunning(pid, &status, [&] {
      writing = outputsBeingWritten(dir.path(), pid);
      return writing >= 8;
    });
    ASSERT_FALSE(ended) << "the run ended before it was interrupted";
    ASSERT_EQ(writing, 8u) << "eight outputs were never written at once";
    ASSERT_EQ(::kill(pid, SIGINT), 0);
    ASSERT_EQ(waitpid(pid, &status, 0), pid);
    EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGINT) << readFile(dir.file("stderr"));
    std::vector<std::string> left;
    for (const fs::directory_entry& entry : fs::directory_iterator(dir.path())) {
      const std::string path = entry.path().string();
      if (kept.count(path) == 0 && path != dir.file("stderr") && path != dir.file("lead")) left.push_back(path);
    }
    EXPECT_TRUE(left.empty()) << left.size() << " files left, the first " << (left.empty() ? "" : left[0]);
    for (const auto& [name, bytes] : kept) EXPECT_TRUE(readFile(name) == bytes) << name << " changed";
  }
}


// A run of -f -d -m that replaces small files while a file named before them is still being
// read: that file is a named pipe, which the test feeds only once every later file is handled
// (its old file exchanged for the output, or waiting for its turn). Then the run ends, by a
// signal or because the pipe brings no frame (a fatal error). Either way the later files are as
// one worker leaves them, which never reached them: each old file whole under its name, no
// output and no private name left.
TEST(SeveralFilesReplacing, AnEndBeforeTheirTurnLeavesTheReplacedFilesWhole) {
  constexpr int kLater = 12;  // fewer than the run's threads, so that all are in flight at once
  for (const bool bySignal : {true, false}) {
    SCOPED_TRACE(bySignal ? "interrupted" : "a fatal error");
    TempDir dir;
    makeLeadingFiles(dir.path());
    ASSERT_FALSE(HasFatalFailure());
    ASSERT_EQ(kwoRun(join({"-T1", "-q", "--rm", "-m"}, leadingNames("")), "", dir.path()).exitStatus, 0);
    std::vector<std::string> later;
    for (int i = 0; i < kLater; ++i) later.push_back("later" + std::to_string(i));
    for (const std::string& name : later) ASSERT_TRUE(writeFile(dir.file(name), textOf(3000, 40)));
    ASSERT_EQ(kwoRun(join({"-T1", "-q", "--rm", "-m"}, later), "", dir.path()).exitStatus, 0);
    std::map<std::string, std::string> kept;  // every file that must stay as it is
    for (const std::string& name : later) {
      kept[dir.file(name)] = "the old " + name;
      ASSERT_TRUE(writeFile(dir.file(name), kept[dir.file(name)]));
      kept[dir.file(name + ".kwo")] = readFile(dir.file(name + ".kwo"));
    }
    ASSERT_EQ(mkfifo(dir.file("pipe.kwo").c_str(), 0600), 0);
    std::vector<std::string> args = {KWO_BINARY, "-T8", "-q", "-d", "-f", "-m"};
    for (const std::string& name : leadingNames(".kwo")) args.push_back(dir.file(name));
    args.push_back(dir.file("pipe.kwo"));
    for (const std::string& name : later) args.push_back(dir.file(name + ".kwo"));
    const pid_t pid = startKwo(args, dir.file("stderr"));
    ASSERT_GT(pid, 0);

    // Wait until every later file has its private name (holding the old file or the output).
    int handled = 0;
    int status = 0;
    const bool ended = !waitWhileRunning(pid, &status, [&] {
      handled = 0;
      for (const fs::directory_entry& entry : fs::directory_iterator(dir.path()))
        if (entry.path().filename().string().rfind(".later", 0) == 0) ++handled;
      return handled >= kLater;
    });
    if (!ended && handled < kLater) ::kill(pid, SIGKILL);
    ASSERT_FALSE(ended) << "the run ended before the pipe was fed";
    ASSERT_EQ(handled, kLater) << "the later files were never all handled";
    if (bySignal) {
      ASSERT_EQ(::kill(pid, SIGINT), 0);
    } else {
      const int pipe = open(dir.file("pipe.kwo").c_str(), O_WRONLY);
      ASSERT_GE(pipe, 0);
      ASSERT_EQ(write(pipe, "not a frame", 11), 11);
      close(pipe);
    }
    ASSERT_EQ(waitpid(pid, &status, 0), pid);
    if (bySignal) {
      EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGINT) << readFile(dir.file("stderr"));
    } else {
      EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 44) << readFile(dir.file("stderr"));
    }
    std::vector<std::string> left;
    for (const fs::directory_entry& entry : fs::directory_iterator(dir.path())) {
      const std::string path = entry.path().string();
      if (kept.count(path) == 0 && path != dir.file("stderr") && path != dir.file("lead") &&
          path != dir.file("pipe.kwo"))
        left.push_back(path);
    }
    EXPECT_TRUE(left.empty()) << left.size() << " files left, the first " << (left.empty() ? "" : left[0]);
    for (const auto& [name, bytes] : kept) EXPECT_TRUE(readFile(name) == bytes) << name << " changed";
  }
}

}  // namespace
}  // namespace kwo::test
