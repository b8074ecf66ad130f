// outputs_platform_test.cc - the POSIX platform layer's part in keeping outputs safe, in-process:
// the table of outputs being written (several threads at once), the handler that removes every
// one of them when a signal ends the process, the rename that gives a complete output its name
// (refusing to replace, or replacing in one step), and the lock an output written in place takes.
#include <gtest/gtest.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdio>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "platform/output_registry.h"
#include "platform/platform.h"
#include "support/process_runner.h"
#include "support/test_data.h"

namespace kwo::test {
namespace {

using kwo::platform::OutputRegistry;

// Writers on many threads add and remove outputs at once: no slot is ever given to two of them,
// and a full table says so instead of overwriting a slot.
TEST(OutputRegistry, SeveralThreadsAddAndRemoveAtOnce) {
  static OutputRegistry registry;  // as the program's own: static storage
  std::vector<std::atomic<int>> owners(OutputRegistry::kSlots);
  std::atomic<int> clashes{0}, full{0};
  std::vector<std::thread> writers;
  for (int t = 0; t < 8; ++t) {
    writers.emplace_back([&, t] {
      const std::string name = "output" + std::to_string(t);
      for (int i = 0; i < 20000; ++i) {
        const int slot = registry.add(name.c_str(), 1, static_cast<std::uint64_t>(t));
        if (slot < 0) {
          ++full;
          continue;
        }
        if (owners[slot].fetch_add(1) != 0) ++clashes;
        owners[slot].fetch_sub(1);
        registry.remove(slot, [] {});
      }
    });
  }
  for (std::thread& w : writers) w.join();
  EXPECT_EQ(clashes.load(), 0);
  EXPECT_EQ(full.load(), 0);

  std::vector<int> slots;
  for (int i = 0; i < OutputRegistry::kSlots; ++i) slots.push_back(registry.add("x", 0, 0));
  for (int slot : slots) EXPECT_GE(slot, 0);
  EXPECT_EQ(registry.add("one too many", 0, 0), -1);
  for (int slot : slots) registry.remove(slot, [] {});
  EXPECT_GE(registry.add("room again", 0, 0), 0);
}

// The handler's walk sees every output registered and nothing taken out before it.
TEST(OutputRegistry, TheWalkSeesEveryOutputStillRegistered) {
  static OutputRegistry registry;
  const std::vector<std::string> names = {"a", "b", "c", "d", "e"};
  std::vector<int> slots;
  for (std::size_t i = 0; i < names.size(); ++i) slots.push_back(registry.add(names[i].c_str(), 7, i));
  registry.remove(slots[1], [] {});
  std::multiset<std::string> seen;
  registry.claimAll([&](const char* name, std::uint64_t device, std::uint64_t inode) {
    seen.insert(name);
    EXPECT_EQ(device, 7u);
    EXPECT_EQ(names[inode], name);
  });
  EXPECT_EQ(seen, (std::multiset<std::string>{"a", "c", "d", "e"}));
  int again = 0;
  registry.claimAll([&](const char*, std::uint64_t, std::uint64_t) { ++again; });
  EXPECT_EQ(again, 0) << "an output is claimed once";
}

// A signal that ends the process removes every output registered, from whichever thread,
// while its name still refers to the file registered; a file put at such a name meanwhile and
// every other file stay.
TEST(OutputRegistry, ASignalRemovesEveryOutputBeingWritten) {
  TempDir dir;
  const pid_t child = fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    PLATFORM_installInterruptHandlers();
    std::vector<std::string> names;
    for (int i = 0; i < 8; ++i) names.push_back(dir.file("out" + std::to_string(i)));
    std::vector<std::thread> writers;
    std::atomic<int> registered{0};
    for (const std::string& name : names) {
      writers.emplace_back([&] {
        std::FILE* stream = PLATFORM_openOutput(name.c_str(), true);
        if (stream != nullptr && std::fputs("partial", stream) >= 0 && std::fflush(stream) == 0 &&
            PLATFORM_registerOutput(name.c_str(), stream) >= 0)
          ++registered;
      });
    }
    for (std::thread& w : writers) w.join();
    // The last one's name now holds another file, which must stay.
    const std::string other = dir.file("other");
    if (!writeFile(other, "not this run's") || ::rename(other.c_str(), names.back().c_str()) != 0) _exit(3);
    if (registered.load() != 8) _exit(2);
    ::kill(::getpid(), SIGTERM);
    _exit(4);  // not reached: the signal ends the process
  }
  int status = 0;
  ASSERT_EQ(::waitpid(child, &status, 0), child);
  ASSERT_TRUE(WIFSIGNALED(status)) << "exit status " << (WIFEXITED(status) ? WEXITSTATUS(status) : -1);
  EXPECT_EQ(WTERMSIG(status), SIGTERM);
  for (int i = 0; i < 7; ++i) EXPECT_FALSE(fileExists(dir.file("out" + std::to_string(i)))) << i;
  EXPECT_EQ(readFile(dir.file("out7")), "not this run's");
}

// Without replacing, a rename onto a name that exists fails with EEXIST and changes nothing;
// with replacing, the new file takes the name in one step whether the name exists or not, and
// an existing folder of that name is never exchanged away.
TEST(OutputRename, RefusesOrReplacesInOneStep) {
  TempDir dir;
  const std::string from = dir.file("new"), to = dir.file("final");
  ASSERT_TRUE(writeFile(from, "new"));
  ASSERT_TRUE(writeFile(to, "old"));
  errno = 0;
  EXPECT_EQ(PLATFORM_renameOutput(from.c_str(), to.c_str(), false), -1);
  EXPECT_EQ(errno, EEXIST);
  EXPECT_EQ(readFile(from), "new");
  EXPECT_EQ(readFile(to), "old");

  EXPECT_EQ(PLATFORM_renameOutput(from.c_str(), to.c_str(), true), 0);
  EXPECT_EQ(readFile(to), "new");
  EXPECT_FALSE(fileExists(from));

  for (const bool replace : {false, true}) {
    SCOPED_TRACE(replace ? "replacing" : "refusing");
    const std::string free = dir.file(replace ? "free1" : "free2");
    ASSERT_TRUE(writeFile(from, "fresh"));
    EXPECT_EQ(PLATFORM_renameOutput(from.c_str(), free.c_str(), replace), 0);
    EXPECT_EQ(readFile(free), "fresh");
    EXPECT_FALSE(fileExists(from));
  }

  const std::string folder = dir.file("folder");
  ASSERT_EQ(::mkdir(folder.c_str(), 0700), 0);
  ASSERT_TRUE(writeFile(from, "new"));
  EXPECT_EQ(PLATFORM_renameOutput(from.c_str(), folder.c_str(), true), -1);
  struct stat st {};
  EXPECT_TRUE(::stat(folder.c_str(), &st) == 0 && S_ISDIR(st.st_mode));
  EXPECT_EQ(readFile(from), "new");
}

// An existing file opened to be written in place is taken for this run before it is truncated:
// while another run holds it, the open fails with EBUSY and the file keeps every byte.
TEST(OutputLock, AFileHeldByAnotherRunIsNotTruncated) {
  TempDir dir;
  const std::string name = dir.file("held");
  ASSERT_TRUE(writeFile(name, "another run's output"));
  const int holder = ::open(name.c_str(), O_RDONLY);
  ASSERT_GE(holder, 0);
  ASSERT_EQ(::flock(holder, LOCK_EX | LOCK_NB), 0);
  EXPECT_TRUE(PLATFORM_outputInUse(name.c_str()));
  errno = 0;
  EXPECT_EQ(PLATFORM_openOutput(name.c_str(), false), nullptr);
  EXPECT_EQ(errno, EBUSY);
  EXPECT_EQ(readFile(name), "another run's output");
  ::close(holder);

  std::FILE* stream = PLATFORM_openOutput(name.c_str(), false);
  ASSERT_NE(stream, nullptr);
  EXPECT_EQ(readFile(name), "") << "truncated once it is this run's";
  EXPECT_TRUE(PLATFORM_outputInUse(name.c_str()));
  std::fclose(stream);
  EXPECT_FALSE(PLATFORM_outputInUse(name.c_str()));
}

}  // namespace
}  // namespace kwo::test
