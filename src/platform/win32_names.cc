/*
 * win32_names.cc - UTF-8 and UTF-16, and the extended-length form of long paths (see
 * win32_names.h for why and when).
 */
#include "platform/win32_names.h"

#include <windows.h>

namespace kwo::win32 {

// The first MultiByteToWideChar call only measures: -1 makes it read up to the terminator and
// count it, so "ab" measures 3, three units are filled and the last is cut off. Null, empty text
// and a failed conversion (0) all end as an empty string.
std::wstring widenText(const char* utf8) {
  if (utf8 == nullptr || *utf8 == '\0') return std::wstring();
  const int length = MultiByteToWideChar(CP_UTF8, 0, utf8, -1, nullptr, 0);
  if (length <= 1) return std::wstring();
  std::wstring wide(static_cast<std::size_t>(length), L'\0');
  MultiByteToWideChar(CP_UTF8, 0, utf8, -1, wide.data(), length);
  wide.resize(static_cast<std::size_t>(length - 1));
  return wide;
}

// Measures, fills and trims in the same two passes as widenText, with the length counted in bytes.
std::string narrowText(const wchar_t* wide) {
  if (wide == nullptr || *wide == L'\0') return std::string();
  const int length = WideCharToMultiByte(CP_UTF8, 0, wide, -1, nullptr, 0, nullptr, nullptr);
  if (length <= 1) return std::string();
  std::string utf8(static_cast<std::size_t>(length), '\0');
  WideCharToMultiByte(CP_UTF8, 0, wide, -1, utf8.data(), length, nullptr, nullptr);
  utf8.resize(static_cast<std::size_t>(length - 1));
  return utf8;
}

namespace {

bool isSeparator(wchar_t c) { return c == L'\\' || c == L'/'; }

bool isDriveLetter(wchar_t c) { return (c >= L'A' && c <= L'Z') || (c >= L'a' && c <= L'z'); }

}  // namespace

std::wstring extendedLengthForm(const std::wstring& fullPath) {
  const std::wstring& p = fullPath;
  if (p.size() >= 3 && isDriveLetter(p[0]) && p[1] == L':' && isSeparator(p[2])) return L"\\\\?\\" + p;
  if (p.size() >= 3 && isSeparator(p[0]) && isSeparator(p[1])) {
    /* "\\?\..." and "\\.\..." are in the system's own namespaces already. */
    if ((p[2] == L'?' || p[2] == L'.') && (p.size() == 3 || isSeparator(p[3]))) return p;
    // The two leading separators are dropped because the prefix brings its own: "\\srv\a" becomes
    // "\\?\UNC\srv\a".
    return L"\\\\?\\UNC\\" + p.substr(2);
  }
  return p;
}

std::wstring systemPath(const char* utf8) {
  std::wstring wide = widenText(utf8);
  if (wide.empty()) return wide;
  /* GetFullPathNameW gives the length it needs (with the terminator) when the room is short. */
  wchar_t room[MAX_PATH];
  DWORD length = GetFullPathNameW(wide.c_str(), MAX_PATH, room, nullptr);
  if (length == 0 || length < kLongPathFrom) return wide;
  std::wstring full(length, L'\0');
  // The stack buffer was too short, so `length` counts the terminator: a 300-character path
  // reports 301. The second call then returns 300, and a result that is not below full.size()
  // means it did not fit, so the name goes out as given.
  if (length >= MAX_PATH) {
    length = GetFullPathNameW(wide.c_str(), length, full.data(), nullptr);
    if (length == 0 || length >= full.size()) return wide;
    full.resize(length);
  } else {
    full.assign(room, length);
  }
  return extendedLengthForm(full);
}

}  // namespace kwo::win32
