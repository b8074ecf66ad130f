/*
 * help.cc - the texts the program prints about itself: banner, short usage, advanced usage and
 * long help.
 *
 * The texts are part of the interface (scripts and users compare them), so each line is written
 * by its own call exactly as it reads, trailing spaces included, rather than assembled.
 */
#include <cstdio>

#include "bench/bench.h"
#include "cli/cli.h"
#include "common/report.h"
#include "io/prefs.h"
#include "kwo/kwo.h"
#include "kwo/kwo_hc.h"

namespace kwo::cli {

namespace {

// These three constants are private to this file and reach the texts through %s. The format
// strings leave the program's own name to the caller, so an installed alias appears under the name
// it was started with.
constexpr const char* kProgramDescription = "KWO command line interface";
constexpr const char* kAuthor = "the kwo authors";
// The front end keeps its own copy of this suffix for deriving output names, so both must change
// together. Some texts below, such as the --list line and the first example, spell the suffix out
// and would need the same edit.
constexpr const char* kExtension = ".kwo";

}  // namespace

// The caller picks the stream: -V and --version pass stdout because the banner is the requested
// result, while the help texts pass stderr. The bit count is the pointer size of this build, so
// 8-byte pointers print 64.
void printBanner(std::FILE* stream) {
  std::fprintf(stream, "*** %s %i-bits v%s, by %s ***\n", kProgramDescription,
               static_cast<int>(sizeof(void*) * 8), KWO_libraryVersionText(), kAuthor);
}

// Writes to stderr, which keeps the text out of compressed data on standard output. It does not
// look at the display level; a caller that should stay silent must test that first. programName
// goes straight to %s and must not be null.
void printUsage(const char* programName) {
  std::FILE* e = stderr;
  std::fprintf(e, "Usage : \n");
  std::fprintf(e, "      %s [arg] [input] [output] \n", programName);
  std::fprintf(e, "\n");
  std::fprintf(e, "input   : a filename \n");
  std::fprintf(e, "          with no FILE, or when FILE is - or %s, read standard input\n", "stdin");
  std::fprintf(e, "Arguments : \n");
  // The default is written out here, whereas the -b# line prints kDefaultLevel, so a change of
  // that constant needs an edit here as well.
  std::fprintf(e, " -1     : Fast compression (default) \n");
  std::fprintf(e, " -9     : High compression \n");
  std::fprintf(e, " -d     : decompression (default for %s extension)\n", kExtension);
  std::fprintf(e, " -z     : force compression \n");
  std::fprintf(e, " -D FILE: use FILE as dictionary \n");
  std::fprintf(e, " -f     : overwrite output without prompting \n");
  std::fprintf(e, " -k     : preserve source files(s)  (default) \n");
  std::fprintf(e, "--rm    : remove source file(s) after successful de/compression \n");
  std::fprintf(e, " -T#    : use # worker threads (0: one per usable processor) \n");
  std::fprintf(e, " -h/-H  : display help/long help and exit \n");
}

// Builds on the shorter texts: the banner, then the short usage, then the advanced options. An
// option added to printUsage therefore shows up here and in the long help too.
void printAdvancedUsage(const char* programName, bool legacyShortcuts) {
  std::FILE* e = stderr;
  printBanner(e);
  printUsage(programName);
  std::fprintf(e, "\n");
  std::fprintf(e, "Advanced arguments :\n");
  std::fprintf(e, " -V     : display Version number and exit \n");
  std::fprintf(e, " -v     : verbose mode \n");
  std::fprintf(e, " -q     : suppress warnings; specify twice to suppress errors too\n");
  std::fprintf(e, " -c     : force write to standard output, even if it is the console\n");
  std::fprintf(e, " -t     : test compressed file integrity\n");
  std::fprintf(e, " -m     : multiple input files (implies automatic output filenames)\n");
  std::fprintf(e, " -r     : operate recursively on directories (sets also -m) \n");
  std::fprintf(e, " -l     : compress using Legacy format (Linux kernel compression)\n");
  // The same # takes either a byte count or a small code. The scan rejects codes below
  // kMinBlockCode and numbers that lie between kMaxBlockCode and kMinBlockBytes. The cast makes
  // the argument match %llu whatever the constant's type.
  std::fprintf(e, " -B#    : cut file into blocks of size # bytes [%llu+] \n",
               static_cast<unsigned long long>(io::kMinBlockBytes));
  std::fprintf(e, "                     or predefined block size [%u-%u] (default: %u) \n", io::kMinBlockCode,
               io::kMaxBlockCode, io::kDefaultBlockCode);
  std::fprintf(e, " -BI    : Block Independence (default) \n");
  std::fprintf(e, " -BD    : Block dependency (improves compression ratio) \n");
  std::fprintf(e, " -BX    : enable block checksum (default:disabled) \n");
  std::fprintf(e, "--no-frame-crc : disable stream checksum (default:enabled) \n");
  std::fprintf(e, "--content-size : compressed frame includes original size (default:not present)\n");
  std::fprintf(e, "--list FILE : lists information about .kwo files (useful for files compressed with --content-size flag)\n");
  std::fprintf(e, "--[no-]sparse  : sparse mode (default:enabled on file, disabled on stdout)\n");
  std::fprintf(e, "--favor-decSpeed: compressed files decompress faster, but are less compressed \n");
  // Shown as a positive number, but the scan stores it negated: --fast=3 sets level -3, and
  // --fast=0 is a usage error.
  std::fprintf(e, "--fast[=#]: switch to ultra fast compression level (default: %i)\n", kDefaultFastLevel);
  std::fprintf(e, "--best  : same as -%d\n", KWOHC_LEVEL_MAX);
  // The limit printed here applies only when neither the option nor KWO_NBWORKERS is given. An
  // explicit 0 asks for one worker per usable processor and is held only to the scan's larger
  // limit.
  std::fprintf(e, "--threads=# : same as -T#; default: KWO_NBWORKERS, else one per processor (at most %u)\n",
               kDefaultWorkerLimit);
  std::fprintf(e, "Benchmark arguments : \n");
  // The scan handles -b and its number separately: -b5 selects the benchmark, then reads 5 as an
  // ordinary level, just like -b -5.
  std::fprintf(e, " -b#    : benchmark file(s), using # compression level (default : %d) \n", kDefaultLevel);
  std::fprintf(e, " -e#    : test all compression levels from -bX to # (default : %d)\n", kDefaultLevel);
  std::fprintf(e, " -i#    : minimum evaluation time in seconds (default : %us) \n", bench::kDefaultMinSeconds);
  // The flag is set when the program is started as kwoc, or as kwoc followed by a dot and a
  // suffix. Without it, -c1 means -c followed by level 1; with it, -c1 selects level 9.
  if (legacyShortcuts) {
    std::fprintf(e, "Legacy arguments : \n");
    std::fprintf(e, " -c0    : fast compression \n");
    std::fprintf(e, " -c1    : high compression \n");
    std::fprintf(e, " -c2,-hc: very high compression \n");
    std::fprintf(e, " -y     : overwrite output without prompting \n");
  }
}

// Prints the complete advanced usage first, so the banner and option lists always precede the
// explanations.
void printLongHelp(const char* programName, bool legacyShortcuts) {
  std::FILE* e = stderr;
  printAdvancedUsage(programName, legacyShortcuts);
  std::fprintf(e, "\n");
  std::fprintf(e, "****************************\n");
  std::fprintf(e, "***** Advanced comment *****\n");
  std::fprintf(e, "****************************\n");
  std::fprintf(e, "\n");
  std::fprintf(e, "Which values can [output] have ? \n");
  std::fprintf(e, "---------------------------------\n");
  std::fprintf(e, "[output] : a filename \n");
  std::fprintf(e, "          '%s', or '-' for standard output (pipe mode)\n", "stdout");
  // The scan stores the output argument "null" as "nul", the name that the later steps compare
  // against.
  std::fprintf(e, "          '%s' to discard output (test mode) \n", "null");
  std::fprintf(e, "[output] can be left empty. In this case, it receives the following value :\n");
  std::fprintf(e, "          - if stdout is not the console, then [output] = stdout \n");
  std::fprintf(e, "          - if stdout is console : \n");
  // For example, a.txt becomes a.txt.kwo, and decompressing a.txt.kwo gives a.txt. A file named
  // just .kwo is refused for decompression, since removing the suffix would leave an empty name.
  std::fprintf(e, "               + for compression, output to filename%s \n", kExtension);
  std::fprintf(e, "               + for decompression, output to filename without '%s'\n", kExtension);
  std::fprintf(e, "                    > if input filename has no '%s' extension : error \n", kExtension);
  std::fprintf(e, "\n");
  std::fprintf(e, "Compression levels : \n");
  std::fprintf(e, "---------------------\n");
  // The upper end is derived so that the two ranges meet without a gap: a KWOHC_LEVEL_MIN of 3
  // would print -2 here and start the next line at -3.
  std::fprintf(e, "-0 ... -%d  => Fast compression, all identicals\n", KWOHC_LEVEL_MIN - 1);
  std::fprintf(e, "-%d ... -%d => High compression; higher number == more compression but slower\n", KWOHC_LEVEL_MIN,
               KWOHC_LEVEL_MAX);
  std::fprintf(e, "\n");
  std::fprintf(e, "stdin, stdout and the console : \n");
  std::fprintf(e, "--------------------------------\n");
  std::fprintf(e, "To protect the console from binary flooding (bad argument mistake)\n");
  std::fprintf(e, "%s will refuse to read from console, or write to console \n", programName);
  std::fprintf(e, "except if '-c' command is specified, to force output to console \n");
  std::fprintf(e, "\n");
  std::fprintf(e, "Simple example :\n");
  std::fprintf(e, "----------------\n");
  std::fprintf(e, "1 : compress 'filename' fast, using default output name 'filename.kwo'\n");
  std::fprintf(e, "          %s filename\n", programName);
  std::fprintf(e, "\n");
  std::fprintf(e, "Short arguments can be aggregated. For example :\n");
  std::fprintf(e, "----------------------------------\n");
  std::fprintf(e, "2 : compress 'filename' in high compression mode, overwrite output if exists\n");
  std::fprintf(e, "          %s -9 -f filename \n", programName);
  std::fprintf(e, "    is equivalent to :\n");
  // Aggregation works because reading the level stops at the first character that is not part of
  // the number, and the scan goes on from there with f.
  std::fprintf(e, "          %s -9f filename \n", programName);
  std::fprintf(e, "\n");
  std::fprintf(e, "%s can be used in 'pure pipe mode'. For example :\n", programName);
  std::fprintf(e, "-------------------------------------\n");
  std::fprintf(e, "3 : compress data stream from 'generator', send result to 'consumer'\n");
  std::fprintf(e, "          generator | %s | consumer \n", programName);
  if (legacyShortcuts) {
    std::fprintf(e, "\n");
    std::fprintf(e, "***** Warning  ***** \n");
    std::fprintf(e, "Legacy arguments take precedence. Therefore : \n");
    std::fprintf(e, "--------------------------------- \n");
    // The legacy spellings are compared with the whole rest of the group before single letters are
    // tried, so hc matches before h can end the run with the help text.
    std::fprintf(e, "          %s -hc filename \n", programName);
    std::fprintf(e, "means 'compress filename in high compression mode' \n");
    std::fprintf(e, "It is not equivalent to : \n");
    std::fprintf(e, "          %s -h -c filename \n", programName);
    std::fprintf(e, "which displays help text and exits \n");
  }
}

// Only the text depends on the display level; the caller records the rejection itself, so a
// silenced run still ends with status 1. Arguments are scanned in order, so a -q counts here only
// if it comes before the bad argument.
void printBadUsage(const char* programName) {
  if (report::level() < 1) return;
  std::fprintf(stderr, "Incorrect parameters\n");
  printUsage(programName);
}

}  // namespace kwo::cli
