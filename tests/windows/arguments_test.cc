// arguments_test.cc - the Windows command line: which arguments the user left unquoted with a
// wildcard in them (the scan must split the line as the system's splitter does), the matcher,
// and the expansion of a pattern against a real folder.
#include <gtest/gtest.h>

#include <windows.h>
#include <shellapi.h>

#include <string>
#include <vector>

#include "platform/platform.h"
#include "platform/win32_args.h"
#include "support/process_runner.h"

namespace {

using kwo::test::TempDir;

// Creates a file through the platform layer (the wide calls: any name).
bool createFile(const std::string& name) {
  std::FILE* f = PLATFORM_openOutput(name.c_str(), true);
  return f != nullptr && std::fclose(f) == 0;
}

struct LineCase {
  const wchar_t* line;
  std::vector<bool> patterns;  // one per argument, the program's name first
};

TEST(WindowsArguments, UnquotedWildcardsAreFoundWhereTheSystemSplits) {
  const LineCase cases[] = {
      {L"kwo.exe -m *.txt", {false, false, true}},
      {L"kwo.exe -m \"*.txt\"", {false, false, false}},
      {L"kwo.exe \"my folder\"\\*.kwo a?.dat", {false, true, true}},
      {L"kwo.exe \"a b*\" c", {false, false, false}},
      {L"\"C:\\Program Files\\kwo.exe\" x*", {false, true}},
      {L"C:\\k?o\\kwo.exe x", {false, false}},
      {L"kwo.exe \\\"*.txt \\\\\"*.txt\"", {false, true, false}},  // escaped quote, then a real one
      {L"kwo.exe \"\"\"*\" *", {false, true}},  // three quotes: a literal one, then outside; the last opens
      {L"kwo.exe  \t *.a   \t", {false, true}},
      {L"kwo.exe -D *.dict", {false, false, true}},  // the scan marks it; the front end skips -D's value
  };
  for (std::size_t i = 0; i < std::size(cases); ++i) {
    const LineCase& c = cases[i];
    SCOPED_TRACE("case " + std::to_string(i));
    int count = 0;
    LPWSTR* split = CommandLineToArgvW(c.line, &count);
    ASSERT_NE(split, nullptr);
    LocalFree(split);
    const std::vector<bool> found = kwo::win32::unquotedWildcards(c.line);
    EXPECT_EQ(found.size(), static_cast<std::size_t>(count)) << "the system splits this differently";
    EXPECT_EQ(found, c.patterns);
  }
}

TEST(WindowsArguments, WildcardsMatchAsTheFileSystemComparesNames) {
  struct MatchCase {
    const wchar_t* pattern;
    const wchar_t* name;
    bool matches;
  };
  const MatchCase cases[] = {
      {L"*.txt", L"a.txt", true},       {L"*.txt", L"A.TXT", true},       {L"*.txt", L"a.txt.kwo", false},
      {L"*.txt", L".txt", true},        {L"?.dat", L"x.dat", true},       {L"?.dat", L"xy.dat", false},
      {L"a*b*c", L"aXXbYYc", true},     {L"a*b*c", L"aXXbYY", false},     {L"*", L"anything", true},
      {L"*.*", L"noextension", true},   {L"r*.*", L"readme", true},       {L"*.*", L"a.b", true},
      {L"?", L"\xD83D\xDE00", true},  // one character outside the BMP is one '?'
      {L"r\x00C9sum\x00C9*", L"r\x00E9sum\x00E9.txt", true},  // case folds beyond ASCII
      {L"**x", L"x", true},             {L"x?", L"x", false},
  };
  for (std::size_t i = 0; i < std::size(cases); ++i)
    EXPECT_EQ(kwo::win32::wildcardMatches(cases[i].pattern, cases[i].name), cases[i].matches) << "case " << i;
}

TEST(WindowsArguments, APatternStandsForItsSortedMatchesOrItself) {
  TempDir dir;
  const std::string unicode = "r\xC3\xA9sum\xC3\xA9.txt";  // résumé.txt
  for (const std::string& name : {std::string("b.txt"), std::string("A.txt"), std::string("c.dat"), unicode,
                                  std::string("sub.txt")})
    ASSERT_TRUE(name == "sub.txt" ? CreateDirectoryA(dir.file(name).c_str(), nullptr) != 0
                                  : createFile(dir.file(name)));
  ASSERT_TRUE(createFile(dir.file("sub.txt/inner.txt")));

  using Names = std::vector<std::string>;
  const std::string at = dir.path() + "/";
  // Folders match too, as they do in a POSIX shell; the folder part stays as it was typed.
  EXPECT_EQ(kwo::win32::expandPattern(at + "*.txt"), (Names{at + "A.txt", at + "b.txt", at + unicode, at + "sub.txt"}));
  EXPECT_EQ(kwo::win32::expandPattern(at + "?.dat"), Names{at + "c.dat"});
  EXPECT_EQ(kwo::win32::expandPattern(at + "sub.txt\\*"), Names{at + "sub.txt\\inner.txt"});
  EXPECT_EQ(kwo::win32::expandPattern(at + "none*.txt"), Names{at + "none*.txt"});
  EXPECT_EQ(kwo::win32::expandPattern(at + "s*/inner.txt"), Names{at + "s*/inner.txt"});  // not in a folder part
  EXPECT_EQ(kwo::win32::expandPattern(at + "missing-folder/*.txt"), Names{at + "missing-folder/*.txt"});
}

TEST(WindowsArguments, OnlyArgumentsTheSystemGaveCanBePatterns) {
  // An argument vector made by a caller (not PLATFORM_systemArguments) is taken as it is.
  char pattern[] = "*.txt";
  const std::vector<const char*> names = PLATFORM_fileArgumentNames(1, pattern);
  ASSERT_EQ(names.size(), 1u);
  EXPECT_EQ(names[0], pattern);
}

}  // namespace
