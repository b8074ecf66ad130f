/*
 * cli.h - the command-line front end: the entry point and the services it is built from.
 *
 * The front end turns the process arguments into exactly one operation (compress, decompress or
 * test, list, benchmark), runs it and returns its result as the exit status. It owns the IoPrefs
 * record and the input list for the whole run; everything that touches file contents is in io/,
 * the benchmark in bench/.
 *
 * Everything but the two-line main() lives in the kwo_program library, so the pieces that are
 * pure functions (the number reader, the alias test, the extension test) can be tested in-process
 * and the whole program through the real binary.
 */
#ifndef KWO_CLI_CLI_H
#define KWO_CLI_CLI_H

#include <cstdio>

/* The whole program: scans argv, runs one operation, returns the exit status: 1 after a usage
 * error or a console refusal, the failed-input count or the fatal error's own status after an
 * operation. Nothing else in the program ends the process. */
int CLI_main(int argc, char** argv);

namespace kwo::cli {

/* Without -T#, --threads=# or KWO_NBWORKERS a run takes one worker per usable processor, at most
 * this many (the help text says so). */
inline constexpr unsigned kDefaultWorkerLimit = 8;
/* The level --fast stands for without a number, and the fast levels' number (1). */
inline constexpr int kDefaultFastLevel = 1;
/* The level of a run that names none, also the benchmark's first and last level (-b#, -e#). */
inline constexpr int kDefaultLevel = 1;

/* The operation a run performs; `automatic` until an option or the input name decides. */
enum class Mode { automatic, compress, decompress, test, bench, list };

/* Reads an unsigned decimal number at *cursor (wrapping modulo 2^32) with an optional K/M
 * suffix (K, KB, Ki, KiB, M, MB, Mi, MiB: times 1024 or 1048576) and advances *cursor past what
 * it consumed. No digit gives 0 (a suffix alone is still consumed). */
unsigned readNumber(const char** cursor);

/* Mode::decompress when the name ends in ".kwo", else Mode::compress. */
Mode modeFromExtension(const char* name);

/* The last component of a program path: after the last '/', then after the last '\\'. */
const char* lastComponent(const char* path);

/* Whether the program name is the alias: it begins with the alias, followed by its end or '.'
 * (kwocat.exe is kwocat; kwocatx is not, nor is kwocat the alias kwoc). */
bool nameMatches(const char* programName, const char* alias);

/* Whether a standard stream is the console. */
bool isConsole(std::FILE* stream);

/* ---- Help texts (help.cc); written to standard error whatever the display level, except the
 * banner of --version / -V, which goes to standard output. ---------------------------------- */

void printBanner(std::FILE* stream);
void printUsage(const char* programName);
void printAdvancedUsage(const char* programName, bool legacyShortcuts);
void printLongHelp(const char* programName, bool legacyShortcuts);

/* "Incorrect parameters\n" and the short usage at display level 1 and above. */
void printBadUsage(const char* programName);

/* ---- Input lists (input_list.cc) ---------------------------------------------------------- */

/* An expanded input list: `names` points into `storage`; both come from malloc. */
struct InputList {
  const char** names = nullptr;
  unsigned count = 0;
  char* storage = nullptr;
};

/* Replaces every directory among `names` by the regular files under it, recursively and in
 * enumeration order; other names keep their place. Directories reached through symbolic links
 * are not entered. False (and `out` untouched) when memory runs out or nothing but empty
 * directories was named. At verbosity 4 and above prints the new list, "%u %s\n" per name.
 * With `workers` above 1 the folders are listed on up to that many threads; the list and the
 * lines printed are the same. */
bool expandDirectories(const char* const* names, unsigned count, int verbosity, unsigned workers,
                       InputList* out);

void freeInputList(InputList* list);

}  // namespace kwo::cli

#endif /* KWO_CLI_CLI_H */
