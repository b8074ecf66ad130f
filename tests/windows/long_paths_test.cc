// long_paths_test.cc - the form in which the platform layer gives a long path to the system, and
// a file far below the legacy limit of 260 characters created, walked, examined and removed
// through the platform layer. Wine does not enforce that limit, so only the form, and that the
// system takes it, can be shown here, not that a plain path would have been refused.
#include <gtest/gtest.h>

#include <windows.h>

#include <string>

#include "platform/platform.h"
#include "platform/win32_names.h"
#include "support/process_runner.h"

namespace {

using kwo::win32::extendedLengthForm;
using kwo::win32::systemPath;

std::wstring wide(const std::string& text) { return kwo::win32::widenText(text.c_str()); }

TEST(WindowsLongPaths, TheExtendedFormOfAFullPath) {
  EXPECT_EQ(extendedLengthForm(L"C:\\a\\b"), L"\\\\?\\C:\\a\\b");
  EXPECT_EQ(extendedLengthForm(L"\\\\server\\share\\a"), L"\\\\?\\UNC\\server\\share\\a");
  EXPECT_EQ(extendedLengthForm(L"\\\\?\\C:\\a"), L"\\\\?\\C:\\a");
  EXPECT_EQ(extendedLengthForm(L"\\\\.\\nul"), L"\\\\.\\nul");
  EXPECT_EQ(extendedLengthForm(L"a\\b"), L"a\\b");      // not full: left alone
  EXPECT_EQ(extendedLengthForm(L"C:a"), L"C:a");
}

TEST(WindowsLongPaths, OnlyANameWhoseFullPathIsLongChangesForm) {
  const std::string component(60, 'd');
  std::string deep = "C:\\top";
  while (deep.size() < 300) deep += "\\" + component;
  // Made full first: separators, "." and ".." as the system reads them, then the prefix.
  const std::string typed = "C:/top/./x/../" + deep.substr(7);
  EXPECT_EQ(systemPath(typed.c_str()), L"\\\\?\\" + wide(deep));
  EXPECT_EQ(systemPath(("\\\\server\\share" + deep.substr(2)).c_str()),
            L"\\\\?\\UNC\\server\\share" + wide(deep.substr(2)));
  EXPECT_EQ(systemPath(("\\\\?\\" + deep).c_str()), L"\\\\?\\" + wide(deep));
  // Short names go as they were given, reserved device names with them.
  EXPECT_EQ(systemPath("C:/top/./x"), L"C:/top/./x");
  EXPECT_EQ(systemPath("nul"), L"nul");
  EXPECT_EQ(systemPath("relative.txt"), L"relative.txt");
  // A relative name is long when its full path is.
  wchar_t current[MAX_PATH];
  ASSERT_GT(GetCurrentDirectoryW(MAX_PATH, current), 0u);
  std::string relative = component;
  while (relative.size() < 300) relative += "\\" + component;
  const std::wstring separator = current[wcslen(current) - 1] == L'\\' ? L"" : L"\\";
  const std::wstring expected = std::wstring(current) + separator + wide(relative);
  EXPECT_EQ(systemPath(relative.c_str()), extendedLengthForm(expected));
}

TEST(WindowsLongPaths, AFileBeyondTheLimitIsWrittenWalkedAndRemoved) {
  kwo::test::TempDir dir;
  std::string deep = dir.path();
  std::vector<std::string> folders;
  while (deep.size() < 400) {
    deep += "/" + std::string(50, 'f');
    folders.push_back(deep);
    ASSERT_TRUE(CreateDirectoryW(systemPath(deep.c_str()).c_str(), nullptr));
  }
  const std::string file = deep + "/data.bin";
  ASSERT_GT(file.size(), 260u);
  std::FILE* out = PLATFORM_openOutput(file.c_str(), true);
  ASSERT_NE(out, nullptr);
  ASSERT_EQ(std::fwrite("12345", 1, 5, out), 5u);
  ASSERT_EQ(std::fclose(out), 0);

  PLATFORM_FileStatus status;
  ASSERT_TRUE(PLATFORM_statName(file.c_str(), &status));
  EXPECT_EQ(status.size, 5u);
  PLATFORM_Directory* walk = PLATFORM_openDirectory(deep.c_str());
  ASSERT_NE(walk, nullptr);
  bool seen = false;
  PLATFORM_EntryKind kind = entry_other;
  while (const char* name = PLATFORM_nextEntry(walk, &kind))
    seen = seen || (std::string(name) == "data.bin" && kind == entry_regular);
  PLATFORM_closeDirectory(walk);
  EXPECT_TRUE(seen);
  std::FILE* in = PLATFORM_openFile(file.c_str(), "rb");
  ASSERT_NE(in, nullptr);
  std::fclose(in);
  EXPECT_EQ(PLATFORM_removeFile(file.c_str()), 0);
  EXPECT_FALSE(PLATFORM_statName(file.c_str(), nullptr));
  for (auto it = folders.rbegin(); it != folders.rend(); ++it) RemoveDirectoryW(systemPath(it->c_str()).c_str());
}

}  // namespace
