/*
 * win32_args.cc - the program's arguments on Windows: the UTF-16 command line converted to UTF-8
 * once, and the expansion of wildcards in file-name arguments (see win32_args.h for the rules and
 * why the raw command line is read a second time).
 */
#include "platform/win32_args.h"

#include <windows.h>
#include <shellapi.h>

#include <algorithm>
#include <cwchar>
#include <deque>

#include "platform/platform.h"
#include "platform/win32_names.h"

namespace kwo::win32 {

namespace {

bool isBlank(wchar_t c) { return c == L' ' || c == L'\t'; }

bool isWildcard(wchar_t c) { return c == L'*' || c == L'?'; }

std::wstring upper(const std::wstring& text) {
  std::wstring out = text;
  if (!out.empty()) CharUpperBuffW(out.data(), static_cast<DWORD>(out.size()));
  return out;
}

/* A character is one code unit, or two for a surrogate pair: '?' takes a whole character. */
std::size_t characterLength(const std::wstring& text, std::size_t at) {
  return at + 1 < text.size() && IS_HIGH_SURROGATE(text[at]) && IS_LOW_SURROGATE(text[at + 1]) ? 2 : 1;
}

bool matchesExactly(const std::wstring& pattern, const std::wstring& name) {
  constexpr std::size_t kNone = static_cast<std::size_t>(-1);
  std::size_t p = 0, n = 0, star = kNone, resume = 0;
  while (n < name.size()) {
    if (p < pattern.size() && pattern[p] == L'*') {
      star = p++;
      resume = n;
    } else if (p < pattern.size() && pattern[p] == L'?') {
      n += characterLength(name, n);
      ++p;
    } else if (p < pattern.size() && pattern[p] == name[n]) {
      ++p;
      ++n;
    } else if (star != kNone) {
      /* The last '*' takes one more character and the rest is tried again. */
      p = star + 1;
      resume += characterLength(name, resume);
      n = resume;
    } else {
      return false;
    }
  }
  while (p < pattern.size() && pattern[p] == L'*') ++p;
  return p == pattern.size();
}

/* Sorted as NTFS keeps a folder: case-insensitive, then by code units to keep the order total. */
bool listedBefore(const std::wstring& a, const std::wstring& b) {
  const int order = CompareStringOrdinal(a.c_str(), static_cast<int>(a.size()), b.c_str(),
                                         static_cast<int>(b.size()), TRUE);
  if (order != CSTR_EQUAL) return order == CSTR_LESS_THAN;
  return a < b;
}

}  // namespace

std::vector<bool> unquotedWildcards(const wchar_t* commandLine) {
  std::vector<bool> found;
  if (commandLine == nullptr) return found;
  const wchar_t* s = commandLine;
  /* The program's name: to the next quote when it starts with one, else to the next blank; no
   * escapes and no wildcards there. */
  found.push_back(false);
  if (*s == L'"') {
    ++s;
    while (*s != L'\0')
      if (*s++ == L'"') break;
  } else {
    while (*s != L'\0' && !isBlank(*s)) ++s;
  }
  while (isBlank(*s)) ++s;
  if (*s != L'\0') found.push_back(false);
  /* `quotes` is the splitter's own state: 0 outside quotes, 1 inside, and a third quote in a row
   * is a literal one. An odd number of backslashes before a quote escapes it. */
  unsigned quotes = 0;
  unsigned backslashes = 0;
  while (*s != L'\0') {
    if (isBlank(*s) && quotes == 0) {
      while (isBlank(*s)) ++s;
      if (*s != L'\0') found.push_back(false);
      backslashes = 0;
    } else if (*s == L'\\') {
      ++backslashes;
      ++s;
    } else if (*s == L'"') {
      if ((backslashes & 1u) == 0) ++quotes;
      ++s;
      backslashes = 0;
      while (*s == L'"') {
        ++quotes;
        ++s;
      }
      quotes %= 3;
      if (quotes == 2) quotes = 0;
    } else {
      if (isWildcard(*s) && quotes == 0) found.back() = true;
      backslashes = 0;
      ++s;
    }
  }
  return found;
}

bool wildcardMatches(const std::wstring& pattern, const std::wstring& name) {
  const std::wstring p = upper(pattern);
  const std::wstring n = upper(name);
  if (matchesExactly(p, n)) return true;
  /* As in every Windows program, "NAME.*" also takes a name that has no extension at all
   * ("*.*" is everything). */
  if (p.size() >= 2 && p.compare(p.size() - 2, 2, L".*") == 0 && n.find(L'.') == std::wstring::npos)
    return matchesExactly(p.substr(0, p.size() - 2), n);
  return false;
}

std::vector<std::string> expandPattern(const std::string& pattern) {
  const std::size_t cut = pattern.find_last_of("\\/:");
  const std::string folder = cut == std::string::npos ? std::string() : pattern.substr(0, cut + 1);
  const std::string last = pattern.substr(folder.size());
  if (last.find_first_of("*?") == std::string::npos || folder.find_first_of("*?") != std::string::npos)
    return {pattern};
  /* The folder part is the system's to interpret ("C:" is the current folder of drive C). */
  const std::wstring search = systemPath(folder.c_str()) + L"*";
  WIN32_FIND_DATAW entry;
  const HANDLE find = FindFirstFileExW(search.c_str(), FindExInfoBasic, &entry, FindExSearchNameMatch, nullptr, 0);
  if (find == INVALID_HANDLE_VALUE) return {pattern};
  const std::wstring wideLast = widenText(last.c_str());
  std::vector<std::wstring> matches;
  do {
    const wchar_t* name = entry.cFileName;
    if (std::wcscmp(name, L".") == 0 || std::wcscmp(name, L"..") == 0) continue;
    if (wildcardMatches(wideLast, name)) matches.emplace_back(name);
  } while (FindNextFileW(find, &entry));
  FindClose(find);
  if (matches.empty()) return {pattern};
  std::sort(matches.begin(), matches.end(), listedBefore);
  std::vector<std::string> names;
  names.reserve(matches.size());
  for (const std::wstring& match : matches) names.push_back(folder + narrowText(match.c_str()));
  return names;
}

}  // namespace kwo::win32

namespace {

/* The arguments as UTF-8, whether each may be expanded, and the pointers main() is given. All
 * live until the process ends, as the arguments the system passes do. The expansions are kept
 * in a deque, whose elements never move. */
std::vector<std::string> gTexts;
std::vector<bool> gPatterns;
std::vector<char*> gPointers;
std::deque<std::string> gExpanded;

}  // namespace

void PLATFORM_systemArguments(int* argc, char*** argv) {
  int count = 0;
  LPWSTR* wide = CommandLineToArgvW(GetCommandLineW(), &count);
  if (wide == nullptr) return;
  gTexts.clear();
  for (int i = 0; i < count; ++i) gTexts.push_back(kwo::win32::narrowText(wide[i]));
  LocalFree(wide);
  gPatterns = kwo::win32::unquotedWildcards(GetCommandLineW());
  /* A scan that disagrees with the system's splitter expands nothing. */
  if (gPatterns.size() != gTexts.size()) gPatterns.assign(gTexts.size(), false);
  gPointers.clear();
  for (std::string& text : gTexts) gPointers.push_back(text.data());
  gPointers.push_back(nullptr);
  *argc = count;
  *argv = gPointers.data();
}

std::vector<const char*> PLATFORM_fileArgumentNames(int index, const char* argument) {
  /* Only an argument PLATFORM_systemArguments gave, at its own place, can be a pattern. */
  const bool given = index >= 0 && static_cast<std::size_t>(index) < gTexts.size() &&
                     argument == gPointers[static_cast<std::size_t>(index)];
  if (!given || !gPatterns[static_cast<std::size_t>(index)]) return {argument};
  std::vector<const char*> names;
  for (std::string& name : kwo::win32::expandPattern(argument)) {
    gExpanded.push_back(std::move(name));
    names.push_back(gExpanded.back().c_str());
  }
  return names;
}
