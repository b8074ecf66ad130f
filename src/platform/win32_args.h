/*
 * win32_args.h - the program's arguments on Windows: the UTF-16 command line, and the wildcards
 * a Windows program expands itself.
 *
 * On POSIX the shell expands "*.txt" before the program starts. cmd.exe and the other Windows
 * shells do not: the program receives the command line as it was typed and splits it itself
 * (CommandLineToArgvW's rules: blanks separate, double quotes group, backslashes escape quotes),
 * and expanding wildcards is its own job. A user who quotes an argument ("*.txt") asks for it
 * to be left alone, and the quotes are gone once the line is split, so the raw line is read once
 * more here to learn, for each argument, whether a '*' or '?' appeared in it outside quotes. That
 * scan follows the splitter's rules step by step; should it ever count the arguments differently
 * from the system's splitter, no argument is expanded at all.
 *
 * Only the front end knows which arguments are file names (not options, not the value of -D),
 * so it asks for each of those (PLATFORM_fileArgumentNames in platform.h) and the expansion
 * happens here: the last component of a pattern is matched against the entries of its folder,
 * found through the wide-character directory calls, case-insensitively as the file system
 * compares names ('*' any run of characters, '?' exactly one; "." and ".." never match). The
 * matches keep the folder part as the user typed it and come sorted as NTFS lists a folder
 * (case-insensitive code-unit order). A pattern with a wildcard in a folder part is not expanded
 * (as the Windows C runtime's own expansion does not), and one that matches nothing stands for
 * itself, so that it meets the usual message for a missing file.
 *
 * The matcher, the scan and the expansion are declared here for the Windows tests.
 */
#ifndef KWO_PLATFORM_WIN32_ARGS_H
#define KWO_PLATFORM_WIN32_ARGS_H

#include <string>
#include <vector>

namespace kwo::win32 {

/* For each argument of a raw command line (the program's name first), whether a '*' or '?'
 * appears in it outside double quotes. */
std::vector<bool> unquotedWildcards(const wchar_t* commandLine);

/* Whether `name` matches the wildcard pattern (one component; case-insensitive). */
bool wildcardMatches(const std::wstring& pattern, const std::wstring& name);

/* The names a UTF-8 pattern stands for, sorted; the pattern itself when nothing matches. */
std::vector<std::string> expandPattern(const std::string& pattern);

}  // namespace kwo::win32

#endif /* KWO_PLATFORM_WIN32_ARGS_H */
