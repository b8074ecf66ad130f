/*
 * win32_names.h - the names kwo hands to Windows: UTF-8 above the platform layer, UTF-16 below,
 * and the extended-length form for a path that is too long for the system's legacy limit.
 *
 * Windows refuses a path of MAX_PATH (260) characters or more in most calls unless the program
 * declares itself long-path aware (kwo.exe's manifest does) *and* the machine has long paths
 * enabled, which is off by default. The one form every call accepts whatever the settings is the
 * extended-length form "\\?\C:\dir\file" (or "\\?\UNC\server\share\file"), which the system
 * passes on without parsing: no "." or ".." is resolved there, "/" is not a separator and no
 * relative path is completed. So a name whose full path reaches the limit is first made full by
 * the system's own rules (GetFullPathNameW, a string operation that knows no limit), and then
 * given the prefix. Shorter names go to the system exactly as they were given, so nothing changes
 * for them (the reserved device names such as "nul" among them). The limit used is MAX_PATH less
 * 12, the limit of a directory's name (room for an 8.3 name inside it), so that a directory walk
 * can add "\*" to any name it gets.
 *
 * These functions are the platform layer's own (the other platform_*.cc and win32_*.cc files),
 * declared here so that the Windows tests can check the forms they build.
 */
#ifndef KWO_PLATFORM_WIN32_NAMES_H
#define KWO_PLATFORM_WIN32_NAMES_H

#include <string>

namespace kwo::win32 {

/* A full path from this length on is given to the system in the extended-length form. */
inline constexpr std::size_t kLongPathFrom = 260 - 12;

/* UTF-8 to UTF-16 and back, for text that is not a path (an fopen mode, a message). */
std::wstring widenText(const char* utf8);
std::string narrowText(const wchar_t* wide);

/* The extended-length form of a full path: "C:\x" becomes "\\?\C:\x", "\\server\share\x"
 * becomes "\\?\UNC\server\share\x"; a path already in the "\\?\" or device ("\\.\") namespace,
 * or one that is not full (relative, drive-relative, rooted without a drive), is returned as it
 * is. */
std::wstring extendedLengthForm(const std::wstring& fullPath);

/* The name to give the system for a UTF-8 name: its UTF-16 form, or, when its full path is
 * kLongPathFrom characters or longer, the extended-length form of its full path. */
std::wstring systemPath(const char* utf8);

}  // namespace kwo::win32

#endif /* KWO_PLATFORM_WIN32_NAMES_H */
