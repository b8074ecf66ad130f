// platform_test.cc - the POSIX platform layer in-process: which streams are the console, file
// status and identity, times and permission bits, 64-bit seeks, the directory walk's view of
// links, the clocks and the priority request.
#include <gtest/gtest.h>
#include <fcntl.h>
#include <sched.h>
#include <pty.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <map>
#include <string>

#include "platform/platform.h"
#include "support/process_runner.h"

namespace kwo::test {
namespace {

// Each kind of stream is really opened, the terminal being the slave side of a pseudo-terminal.
// The null device matters most: it is a character device just as a terminal is, so a check of the
// device type alone would take it for the console.
TEST(Platform, OnlyATerminalIsTheConsole) {
  TempDir dir;
  std::FILE* file = std::fopen(dir.file("f").c_str(), "w");
  std::FILE* null = std::fopen("/dev/null", "r");
  int fds[2];
  ASSERT_EQ(pipe(fds), 0);
  std::FILE* pipeEnd = fdopen(fds[0], "r");
  int master, slave;
  ASSERT_EQ(openpty(&master, &slave, nullptr, nullptr, nullptr), 0);
  std::FILE* terminal = fdopen(slave, "w");
  EXPECT_FALSE(PLATFORM_isConsole(file));
  EXPECT_FALSE(PLATFORM_isConsole(null));
  EXPECT_FALSE(PLATFORM_isConsole(pipeEnd));
  EXPECT_TRUE(PLATFORM_isConsole(terminal));
  EXPECT_FALSE(PLATFORM_isConsole(nullptr));
  // Closing a stream also closes the descriptor given to fdopen, so only the pipe's write end and
  // the terminal's master side are left to close by hand.
  for (std::FILE* f : {file, null, pipeEnd, terminal}) std::fclose(f);
  close(fds[1]);
  close(master);
}

// Only the exact word "nul" is mapped; a file really called that can still be reached as "./nul".
TEST(Platform, DiscardNameIsTheNullDevice) {
  EXPECT_STREQ(PLATFORM_systemName("nul"), "/dev/null");
  EXPECT_STREQ(PLATFORM_systemName("null"), "null");
  EXPECT_STREQ(PLATFORM_systemName("./nul"), "./nul");
  TempDir dir;
  // With the working directory here, a name that was not mapped would create a file "nul" in this
  // folder, where the check below looks for it.
  ASSERT_EQ(chdir(dir.path().c_str()), 0);
  std::FILE* f = PLATFORM_open("nul", "wb");
  ASSERT_NE(f, nullptr);
  EXPECT_EQ(std::fwrite("x", 1, 1, f), 1u);
  std::fclose(f);
  EXPECT_FALSE(fileExists(dir.file("nul")));
  // The working directory belongs to the whole process, so it must leave the temporary folder
  // before that folder goes away.
  ASSERT_EQ(chdir("/"), 0);
}

TEST(Platform, StatusIdentityTimesAndPermissions) {
  TempDir dir;
  const std::string a = dir.file("a");
  ASSERT_TRUE(writeFile(a, "12345"));
  ASSERT_EQ(link(a.c_str(), dir.file("hard").c_str()), 0);
  ASSERT_EQ(symlink("a", dir.file("soft").c_str()), 0);
  PLATFORM_FileStatus sa, shard, ssoft, slink, sdir;
  ASSERT_TRUE(PLATFORM_statName(a.c_str(), &sa));
  EXPECT_TRUE(sa.isRegular);
  EXPECT_FALSE(sa.isDirectory);
  EXPECT_EQ(sa.size, 5u);
  ASSERT_TRUE(PLATFORM_statName(dir.file("hard").c_str(), &shard));
  ASSERT_TRUE(PLATFORM_statName(dir.file("soft").c_str(), &ssoft));
  // PLATFORM_statLink describes the link itself, while PLATFORM_statName follows it. Hence "soft"
  // is the same file as "a" through one call and a different one through the other.
  ASSERT_TRUE(PLATFORM_statLink(dir.file("soft").c_str(), &slink));
  EXPECT_TRUE(PLATFORM_sameFile(sa, shard));
  EXPECT_TRUE(PLATFORM_sameFile(sa, ssoft));
  EXPECT_TRUE(slink.isSymbolicLink);
  EXPECT_FALSE(PLATFORM_sameFile(sa, slink));
  ASSERT_TRUE(PLATFORM_statName(dir.path().c_str(), &sdir));
  EXPECT_TRUE(sdir.isDirectory);
  EXPECT_FALSE(PLATFORM_statName(dir.file("missing").c_str(), &sdir));

  std::FILE* f = std::fopen(a.c_str(), "rb");
  PLATFORM_FileStatus sf;
  ASSERT_TRUE(PLATFORM_statStream(f, &sf));
  EXPECT_TRUE(PLATFORM_sameFile(sa, sf));
  std::fclose(f);

  ASSERT_EQ(PLATFORM_setModificationTime(a.c_str(), 1000000000, 123456789), 0);
  // The mode carries the regular-file type bit as well as permissions: 0100640 | 04000 is 0104640,
  // and masking with 07777 leaves 04640, so the set-user-ID bit must survive.
  ASSERT_EQ(PLATFORM_setPermissions(a.c_str(), 0100640 | 04000), 0);
  ASSERT_TRUE(PLATFORM_statName(a.c_str(), &sa));
  EXPECT_EQ(sa.modifiedSeconds, 1000000000);
  EXPECT_EQ(sa.modifiedNanoseconds, 123456789);
  EXPECT_EQ(sa.mode & 07777, 04640u);

  EXPECT_EQ(PLATFORM_removeFile(dir.file("hard").c_str()), 0);
  EXPECT_FALSE(fileExists(dir.file("hard")));
  EXPECT_EQ(PLATFORM_removeFile(dir.file("hard").c_str()), -1);
}

TEST(Platform, SeeksBeyondFourGigabytes) {
  TempDir dir;
  std::FILE* f = std::fopen(dir.file("big").c_str(), "w+b");
  ASSERT_NE(f, nullptr);
  // This is 5368709123, above 2^32; an offset cut to 32 bits would come back as 1073741827 and
  // fail the comparison.
  const int64_t far = (int64_t{5} << 30) + 3;
  ASSERT_EQ(PLATFORM_seek(f, far, SEEK_SET), 0);
  EXPECT_EQ(PLATFORM_tell(f), far);
  ASSERT_EQ(std::fwrite("z", 1, 1, f), 1u);
  // Writing one byte moved the position to far + 1, so a step of -1 returns to far. It also shows
  // that negative offsets keep their sign.
  ASSERT_EQ(PLATFORM_seek(f, -1, SEEK_CUR), 0);
  EXPECT_EQ(PLATFORM_tell(f), far);
  std::fclose(f);
  PLATFORM_FileStatus s;
  ASSERT_TRUE(PLATFORM_statName(dir.file("big").c_str(), &s));
  EXPECT_EQ(s.size, static_cast<uint64_t>(far) + 1);
  // A pipe has no position.
  int fds[2];
  ASSERT_EQ(pipe(fds), 0);
  std::FILE* p = fdopen(fds[0], "r");
  EXPECT_EQ(PLATFORM_tell(p), -1);
  std::fclose(p);
  close(fds[1]);
}

TEST(Platform, DirectoryEntriesNeverPresentLinksAsDirectories) {
  TempDir dir;
  ASSERT_EQ(mkdir(dir.file("sub").c_str(), 0755), 0);
  ASSERT_TRUE(writeFile(dir.file("file"), "x"));
  ASSERT_EQ(symlink("file", dir.file("to_file").c_str()), 0);
  ASSERT_EQ(symlink("sub", dir.file("to_sub").c_str()), 0);
  ASSERT_EQ(symlink("none", dir.file("dangling").c_str()), 0);
  ASSERT_EQ(mkfifo(dir.file("fifo").c_str(), 0644), 0);
  PLATFORM_Directory* d = PLATFORM_openDirectory(dir.path().c_str());
  ASSERT_NE(d, nullptr);
  std::map<std::string, PLATFORM_EntryKind> kinds;
  PLATFORM_EntryKind kind;
  while (const char* name = PLATFORM_nextEntry(d, &kind)) kinds[name] = kind;
  PLATFORM_closeDirectory(d);
  // A link to a file takes its target's kind, but a link to a folder is entry_other, which keeps a
  // walk from entering it. The entries "." and ".." do come back as directories, so a caller that
  // descends must skip them itself.
  const std::map<std::string, PLATFORM_EntryKind> expected = {
      {".", entry_directory},  {"..", entry_directory},  {"sub", entry_directory},
      {"file", entry_regular}, {"to_file", entry_regular}, {"to_sub", entry_other},
      {"dangling", entry_other}, {"fifo", entry_other}};
  EXPECT_EQ(kinds, expected);
  EXPECT_EQ(PLATFORM_openDirectory(dir.file("file").c_str()), nullptr);
  EXPECT_EQ(PLATFORM_openDirectory(dir.file("missing").c_str()), nullptr);
  PLATFORM_closeDirectory(nullptr);
}

TEST(Platform, Clocks) {
  EXPECT_EQ(PLATFORM_counterFrequency(), 1000000000u);
  const uint64_t wallStart = PLATFORM_counter();
  const uint64_t cpuStart = PLATFORM_cpuTimeMs();
  PLATFORM_sleepMs(30);
  const uint64_t wallEnd = PLATFORM_counter();
  EXPECT_GE(PLATFORM_counterElapsedNs(wallStart, wallEnd), 30000000u);
  // With the readings swapped the result is 0, not the huge value an unsigned subtraction would
  // wrap to.
  EXPECT_EQ(PLATFORM_counterElapsedNs(wallEnd, wallStart), 0u);
  // Burn a little processor time: the processor clock moves, and never backwards.
  volatile uint64_t sink = 0;
  uint64_t cpuNow = cpuStart;
  // The cap on rounds ends the loop even if the processor clock stands still, so the test fails
  // below instead of hanging.
  for (int round = 0; round < 1000 && cpuNow < cpuStart + 20; ++round) {
    for (int i = 0; i < 1000000; ++i) sink = sink + static_cast<uint64_t>(i);
    cpuNow = PLATFORM_cpuTimeMs();
  }
  EXPECT_GE(cpuNow, cpuStart + 20);
}

TEST(Platform, RaisingPriorityNeverFailsAndNeverLowersIt) {
  // In a child, so the test process keeps its own priority.
  pid_t child = fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    // A higher nice value means a lower priority. Starting from 5 leaves room to move in both
    // directions.
    setpriority(PRIO_PROCESS, 0, 5);
    const int before = getpriority(PRIO_PROCESS, 0);
    PLATFORM_raisePriority();
    const int after = getpriority(PRIO_PROCESS, 0);
    const bool privileged = geteuid() == 0;
    // An ordinary process cannot go below its start; the superuser reaches the top.
    _exit(after > before ? 1 : (privileged && after != -20) ? 2 : 0);
  }
  int status = 0;
  ASSERT_EQ(waitpid(child, &status, 0), child);
  ASSERT_TRUE(WIFEXITED(status));
  // The child reports through its exit status, since a failed expectation there would be lost to
  // this process: 1 means its priority was lowered, 2 that the superuser did not reach -20.
  EXPECT_EQ(WEXITSTATUS(status), 0);
  EXPECT_GT(PLATFORM_posixVersion(), 0);
  EXPECT_EQ(PLATFORM_fileOffsetBits(), 64);
}

}  // namespace
}  // namespace kwo::test
