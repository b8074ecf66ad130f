// platform_test.cc - the Windows platform layer, in process: UTF-8 names through the wide
// calls, file identity, outputs shared with nobody while written, times, the read-only attribute,
// seeks, the console test, the priority class, the processor clock, sleeping, the counter.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <io.h>
#include <windows.h>

#include <cerrno>
#include <cstdio>
#include <set>
#include <string>

#include "platform/platform.h"
#include "support/process_runner.h"

namespace {

using kwo::test::TempDir;

// The escapes spell out the UTF-8 bytes, so the name does not depend on the character set the
// compiler assumes. A hex escape takes in every hex digit after it; here s, - and . end them, but
// a letter from a to f placed there would be swallowed.
const std::string kUnicodeName = "r\xC3\xA9sum\xC3\xA9-\xE6\x97\xA5\xE6\x9C\xAC.txt";  // résumé-日本.txt

// The first call only measures. Given -1 as the length, it counts the terminating null too, so "a"
// gives 2, and the last resize cuts the string back to 1. Without that cut the null would be part
// of the string and comparisons would fail.
std::wstring wide(const std::string& utf8) {
  const int n = MultiByteToWideChar(CP_UTF8, 0, utf8.c_str(), -1, nullptr, 0);
  std::wstring w(static_cast<size_t>(n), L'\0');
  MultiByteToWideChar(CP_UTF8, 0, utf8.c_str(), -1, w.data(), n);
  w.resize(static_cast<size_t>(n - 1));
  return w;
}

// Creates `name` through the platform layer with `bytes` in it.
bool writeThroughPlatform(const std::string& name, const std::string& bytes) {
  std::FILE* f = PLATFORM_openOutput(name.c_str(), false);
  if (f == nullptr) return false;
  const bool ok = std::fwrite(bytes.data(), 1, bytes.size(), f) == bytes.size();
  // The close comes first in the condition, so the stream is closed even after a short write. Its
  // result counts because buffered bytes may reach the file only then.
  return std::fclose(f) == 0 && ok;
}

TEST(WindowsPlatform, UnicodeNamesAreCreatedReadWalkedAndRemoved) {
  TempDir dir;
  const std::string name = dir.file(kUnicodeName);
  ASSERT_TRUE(writeThroughPlatform(name, "hello"));
  // The system holds the name itself, not its bytes in some code page.
  EXPECT_NE(GetFileAttributesW(wide(name).c_str()), INVALID_FILE_ATTRIBUTES);

  PLATFORM_FileStatus status;
  ASSERT_TRUE(PLATFORM_statName(name.c_str(), &status));
  EXPECT_TRUE(status.isRegular);
  EXPECT_EQ(status.size, 5u);
  std::FILE* f = PLATFORM_openFile(name.c_str(), "rb");
  ASSERT_NE(f, nullptr);
  // Eight zero bytes for a five-byte file: the read shows that nothing follows the text, and the
  // zeros left over end the string compared below.
  char buffer[8] = {};
  EXPECT_EQ(std::fread(buffer, 1, sizeof buffer, f), 5u);
  std::fclose(f);
  EXPECT_EQ(std::string(buffer), "hello");

  ASSERT_TRUE(CreateDirectoryW(wide(dir.file("sub")).c_str(), nullptr));
  PLATFORM_Directory* walk = PLATFORM_openDirectory(dir.path().c_str());
  ASSERT_NE(walk, nullptr);
  // Sets, because the order in which a folder lists its entries is not fixed. Inserting also
  // copies each name before the walk moves on.
  std::set<std::string> regular, directories;
  PLATFORM_EntryKind kind;
  while (const char* entry = PLATFORM_nextEntry(walk, &kind)) {
    if (kind == entry_regular) regular.insert(entry);
    if (kind == entry_directory) directories.insert(entry);
  }
  PLATFORM_closeDirectory(walk);
  EXPECT_EQ(regular, std::set<std::string>{kUnicodeName});
  // The walk reports "." and ".." as directories, so a caller that descends into folders must skip
  // them itself.
  EXPECT_EQ(directories, (std::set<std::string>{".", "..", "sub"}));

  // Exclusive creation refuses the existing name and leaves the file as it was.
  errno = 0;
  EXPECT_EQ(PLATFORM_openOutput(name.c_str(), true), nullptr);
  EXPECT_EQ(errno, EEXIST);
  ASSERT_TRUE(PLATFORM_statName(name.c_str(), &status));
  EXPECT_EQ(status.size, 5u);

  EXPECT_EQ(PLATFORM_removeFile(name.c_str()), 0);
  // Successful calls need not clear errno, so it is zeroed to show that the failing call sets it.
  errno = 0;
  EXPECT_FALSE(PLATFORM_statName(name.c_str(), &status));
  EXPECT_EQ(errno, ENOENT);
  EXPECT_EQ(PLATFORM_removeFile(name.c_str()), -1);
  EXPECT_EQ(errno, ENOENT);
  EXPECT_EQ(PLATFORM_openDirectory(dir.file("missing").c_str()), nullptr);
}

TEST(WindowsPlatform, IdentityIsTheVolumeAndTheFileIndex) {
  TempDir dir;
  const std::string a = dir.file("a"), b = dir.file("b"), link = dir.file("link");
  ASSERT_TRUE(writeThroughPlatform(a, "1"));
  ASSERT_TRUE(writeThroughPlatform(b, "1"));
  // The second name is made before any status is taken, so that a's link count already reads 2.
  // Files a and b hold the same byte, so equal size or content cannot pass for identity.
  ASSERT_TRUE(CreateHardLinkW(wide(link).c_str(), wide(a).c_str(), nullptr));
  PLATFORM_FileStatus sa, sb, sl, open;
  ASSERT_TRUE(PLATFORM_statName(a.c_str(), &sa));
  ASSERT_TRUE(PLATFORM_statName(b.c_str(), &sb));
  ASSERT_TRUE(PLATFORM_statLink(link.c_str(), &sl));
  EXPECT_TRUE(PLATFORM_sameFile(sa, sl));
  EXPECT_FALSE(PLATFORM_sameFile(sa, sb));
  EXPECT_EQ(sa.linkCount, 2u);
  EXPECT_EQ(sb.linkCount, 1u);
  std::FILE* f = PLATFORM_openFile(link.c_str(), "rb");
  ASSERT_NE(f, nullptr);
  ASSERT_TRUE(PLATFORM_statStream(f, &open));
  std::fclose(f);
  EXPECT_TRUE(PLATFORM_sameFile(open, sa));
  // A device has no identity: never the same file, not even as itself.
  std::FILE* nul = PLATFORM_open(PLATFORM_DISCARD_NAME, "wb");
  ASSERT_NE(nul, nullptr);
  PLATFORM_FileStatus device;
  ASSERT_TRUE(PLATFORM_statStream(nul, &device));
  std::fclose(nul);
  EXPECT_FALSE(device.isRegular);
  EXPECT_FALSE(PLATFORM_sameFile(device, device));
}

TEST(WindowsPlatform, AnOutputIsSharedWithNobodyButDeletionWhileWritten) {
  TempDir dir;
  const std::string name = dir.file(kUnicodeName);
  std::FILE* out = PLATFORM_openOutput(name.c_str(), false);
  ASSERT_NE(out, nullptr);
  ASSERT_EQ(std::fwrite("partial", 1, 7, out), 7u);
  // Moves the seven bytes out of the stream's buffer while the handle stays open.
  ASSERT_EQ(std::fflush(out), 0);
  // Nobody can read or write what is being written, however widely the other opener shares.
  const DWORD everything = FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE;
  // Since this opener shares everything, a refusal can come only from the sharing mode of the
  // handle already open. Reading and writing are tried apart because each is shared separately.
  for (const DWORD access : {static_cast<DWORD>(GENERIC_READ), static_cast<DWORD>(GENERIC_WRITE)}) {
    const HANDLE other = CreateFileW(wide(name).c_str(), access, everything, nullptr, OPEN_EXISTING, 0, nullptr);
    EXPECT_EQ(other, INVALID_HANDLE_VALUE) << "access " << access;
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_SHARING_VIOLATION));
    // Reached only when the expectation failed; a handle left open here would disturb the checks
    // that follow.
    if (other != INVALID_HANDLE_VALUE) CloseHandle(other);
  }
  std::FILE* reader = PLATFORM_openFile(name.c_str(), "rb");
  EXPECT_EQ(reader, nullptr);
  if (reader != nullptr) std::fclose(reader);
  EXPECT_TRUE(PLATFORM_outputInUse(name.c_str()));
  // Its status can still be read (the same-file and still-named checks need that).
  PLATFORM_FileStatus named, open;
  ASSERT_TRUE(PLATFORM_statName(name.c_str(), &named));
  ASSERT_TRUE(PLATFORM_statStream(out, &open));
  EXPECT_TRUE(PLATFORM_sameFile(named, open));
  ASSERT_EQ(std::fclose(out), 0);

  // The same question after the close: the answer follows the open handle, not the file's
  // existence. A missing name counts as not in use either.
  EXPECT_FALSE(PLATFORM_outputInUse(name.c_str()));
  std::FILE* in = PLATFORM_openFile(name.c_str(), "rb");
  ASSERT_NE(in, nullptr);
  std::fclose(in);
  EXPECT_FALSE(PLATFORM_outputInUse(dir.file("missing").c_str()));

  // A partial output can be removed while it is still open (what an interruption does).
  out = PLATFORM_openOutput(name.c_str(), false);
  ASSERT_NE(out, nullptr);
  EXPECT_EQ(PLATFORM_removeFile(name.c_str()), 0);
  std::fclose(out);
  // Asked only after the close, since a deleted name can linger until its last handle is gone. A
  // null status makes this a plain test of existence.
  EXPECT_FALSE(PLATFORM_statName(name.c_str(), nullptr));
}

TEST(WindowsPlatform, TimesAndTheReadOnlyAttribute) {
  TempDir dir;
  const std::string name = dir.file("t");
  ASSERT_TRUE(writeThroughPlatform(name, "x"));
  struct Case {
    std::int64_t seconds, nanoseconds;
  };
  // File times keep 100 ns: these survive exactly.
  for (const Case& c : {Case{1234567890, 123456700}, Case{0, 0}, Case{4102444800, 999999900}}) {
    // In units of 100 ns the fractions are 1234567, 0 and 9999999, the last being the largest
    // below a full second. 4102444800 seconds is above 2147483647, so a signed 32-bit count would
    // not hold it.
    ASSERT_EQ(PLATFORM_setModificationTime(name.c_str(), c.seconds, c.nanoseconds), 0);
    PLATFORM_FileStatus status;
    ASSERT_TRUE(PLATFORM_statName(name.c_str(), &status));
    EXPECT_EQ(status.modifiedSeconds, c.seconds);
    EXPECT_EQ(status.modifiedNanoseconds, c.nanoseconds);
  }

  ASSERT_EQ(PLATFORM_setPermissions(name.c_str(), 0444), 0);
  PLATFORM_FileStatus status;
  ASSERT_TRUE(PLATFORM_statName(name.c_str(), &status));
  EXPECT_EQ(status.mode & 0777u, 0444u);
  EXPECT_NE(GetFileAttributesW(wide(name).c_str()) & FILE_ATTRIBUTE_READONLY, 0u);
  ASSERT_EQ(PLATFORM_setPermissions(name.c_str(), 0644), 0);
  ASSERT_TRUE(PLATFORM_statName(name.c_str(), &status));
  // Windows keeps one read-only attribute, not separate bits for owner, group and others, so 0644
  // is read back as writable by all, 0666.
  EXPECT_EQ(status.mode & 0777u, 0666u);
  EXPECT_EQ(PLATFORM_setPermissions(dir.file("missing").c_str(), 0644), -1);
}

TEST(WindowsPlatform, SeeksAre64BitAndPipesCannotSeek) {
  TempDir dir;
  const std::string name = dir.file("s");
  ASSERT_TRUE(writeThroughPlatform(name, "abc"));
  std::FILE* f = PLATFORM_openFile(name.c_str(), "rb");
  ASSERT_NE(f, nullptr);
  // This is 5368709120; cut to 32 bits it would become 1073741824, and the position read back
  // would show it. Seeking past the end of the three-byte file does not make it longer.
  const std::int64_t beyond4GB = 5LL << 30;
  EXPECT_EQ(PLATFORM_seek(f, beyond4GB, SEEK_SET), 0);
  EXPECT_EQ(PLATFORM_tell(f), beyond4GB);
  EXPECT_EQ(PLATFORM_seek(f, -1, SEEK_END), 0);
  EXPECT_EQ(std::fgetc(f), 'c');
  std::fclose(f);

  int ends[2];
  ASSERT_EQ(_pipe(ends, 4096, _O_BINARY), 0);
  // The stream takes over the reading end, so fclose closes it; the writing end stays a bare
  // descriptor and needs its own _close.
  std::FILE* reader = _fdopen(ends[0], "rb");
  ASSERT_NE(reader, nullptr);
  errno = 0;
  EXPECT_EQ(PLATFORM_seek(reader, 10, SEEK_CUR), -1);
  EXPECT_EQ(errno, ESPIPE);
  EXPECT_EQ(PLATFORM_tell(reader), -1);
  EXPECT_FALSE(PLATFORM_isConsole(reader));
  std::fclose(reader);
  _close(ends[1]);
}

TEST(WindowsPlatform, FilesAndTheNullDeviceAreNotTheConsole) {
  TempDir dir;
  const std::string name = dir.file("c");
  ASSERT_TRUE(writeThroughPlatform(name, ""));
  std::FILE* file = PLATFORM_openFile(name.c_str(), "rb");
  std::FILE* nul = PLATFORM_open(PLATFORM_DISCARD_NAME, "rb");
  ASSERT_NE(file, nullptr);
  ASSERT_NE(nul, nullptr);
  EXPECT_FALSE(PLATFORM_isConsole(file));
  // _isatty is nonzero for any character device, and the null device is one.
  EXPECT_NE(_isatty(_fileno(nul)), 0);  // the terminal test alone would take it for the console
  EXPECT_FALSE(PLATFORM_isConsole(nul));
  std::fclose(file);
  std::fclose(nul);
  EXPECT_FALSE(PLATFORM_isConsole(nullptr));
}

TEST(WindowsPlatform, PriorityIsRaisedToTheHighClassNeverRealTime) {
  // The class applies to the whole process, later tests included, so it is set back to normal at
  // the end.
  PLATFORM_raisePriority();
  EXPECT_EQ(GetPriorityClass(GetCurrentProcess()), static_cast<DWORD>(HIGH_PRIORITY_CLASS));
  (void)SetPriorityClass(GetCurrentProcess(), NORMAL_PRIORITY_CLASS);
}

// The processor clock counts this process's milliseconds (not the system's 100 ns ticks): spinning
// until it moves, it moves by no more than the time that passed. A sleep lasts at least as long
// as asked (less one tick of the system clock).
TEST(WindowsPlatform, ProcessorTimeIsInMillisecondsAndSleepWaits) {
  const std::uint64_t frequency = PLATFORM_counterFrequency();
  ASSERT_GT(frequency, 0u);
  const std::uint64_t cpuStart = PLATFORM_cpuTimeMs();
  const std::uint64_t wallStart = PLATFORM_counter();
  std::uint64_t cpu = cpuStart;
  // Volatile, so the compiler cannot drop the additions and leave the loop without work.
  volatile std::uint64_t sink = 0;
  // Ends at the first step of the processor clock, or after ten seconds if it never moves.
  while (cpu == cpuStart && PLATFORM_counterElapsedNs(wallStart, PLATFORM_counter()) < 10000000000u) {
    for (int i = 0; i < 100000; ++i) sink = sink + static_cast<std::uint64_t>(i);
    cpu = PLATFORM_cpuTimeMs();
  }
  const std::uint64_t wallMs = PLATFORM_counterElapsedNs(wallStart, PLATFORM_counter()) / 1000000u;
  EXPECT_GT(cpu, cpuStart) << "the processor clock never moved";
  // The clock advances in coarse steps, and the first may include time spent before the start,
  // hence the 20 ms of slack. Ticks of 100 ns taken for milliseconds would still fail: a 16 ms
  // step would read as 160000.
  EXPECT_LE(cpu - cpuStart, wallMs + 20) << "more processor time than time passed";

  const std::uint64_t before = PLATFORM_counter();
  PLATFORM_sleepMs(50);
  // 34 ms is the 50 asked for less 16, about one system clock tick.
  EXPECT_GE(PLATFORM_counterElapsedNs(before, PLATFORM_counter()), 34000000u);
}

TEST(WindowsPlatform, CounterTicksConvertToNanoseconds) {
  const std::uint64_t frequency = PLATFORM_counterFrequency();
  ASSERT_GT(frequency, 0u);
  const std::uint64_t start = PLATFORM_counter();
  // As many ticks as the frequency make one second, whatever the frequency is on this machine.
  EXPECT_EQ(PLATFORM_counterElapsedNs(start, start + frequency), 1000000000u);
  EXPECT_EQ(PLATFORM_counterElapsedNs(start, start + 3 * frequency), 3000000000u);
  // An end before the start gives 0; a plain unsigned subtraction would wrap to a huge time.
  EXPECT_EQ(PLATFORM_counterElapsedNs(start + 1, start), 0u);
  EXPECT_GE(PLATFORM_counter(), start);
}

}  // namespace
