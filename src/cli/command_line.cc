/*
 * command_line.cc - the argument scan, the checks before an operation and the dispatch.
 *
 * The run has four phases: start (the io::IoPrefs record with the front end's own defaults, then the
 * program-name aliases), the scan (every argument in order; later settings override earlier
 * ones, except the switches that can only be turned on), the checks (console refusals, regular
 * input, derived output names) and one operation, whose result is the exit status. The options
 * that only print something (--version, -V, --help, -h, -H) end the scan at once with status 0.
 *
 * Reserved names are compared as whole strings with exact case: "stdin" (standard input),
 * "stdout" (standard output), "-" (standard input, or standard output once an input is named),
 * "nul" (the discard destination; an output argument "null" is stored as "nul"), and the
 * placeholder "*\dummy^!//" for "no single output name", which no real file name equals.
 *
 * The console refusals protect the user from binary data on the terminal and from a program that
 * waits silently for typed input: compressed data is never read from or written to the console
 * unless -c asks for it.
 */
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "bench/bench.h"
#include "cli/cli.h"
#include "io/report.h"
#include "io/endpoints.h"
#include "io/file_ops.h"
#include "io/legacy.h"
#include "io/prefs.h"
#include "platform/platform.h"

namespace kwo::cli {

namespace {

constexpr const char* kStdin = "stdin";
constexpr const char* kStdout = "stdout";
constexpr const char* kDiscard = "nul";
constexpr const char* kNoOutput = "*\\dummy^!//";
constexpr const char* kExtension = ".kwo";

bool same(const char* a, const char* b) { return std::strcmp(a, b) == 0; }

bool isDigit(char c) { return c >= '0' && c <= '9'; }

using report::display;

void louder() { report::setLevel(report::level() + 1); }
void quieter() {
  if (report::level() > 0) report::setLevel(report::level() - 1);
}

struct CliState {
  const char* programName = nullptr;
  Mode mode = Mode::automatic;
  const char* inputPath = nullptr;
  const char* outputPath = nullptr;
  const char** inputPaths = nullptr;
  unsigned inputPathCount = 0;
  const char* dictionaryPath = nullptr;
  int level = 1;
  int lastBenchLevel = -10000;
  bool filesOnly = false;
  bool manyInputs = false;
  bool walkDirectories = false;
  bool legacyOutput = false;
  bool toStdout = false;
  bool pauseBeforeExit = false;
  bool legacyShortcuts = false;
  unsigned long long shownBlockBytes = 4194304;
  // -T# / --threads=#: the number of workers asked for (0: one per usable processor).
  bool workersGiven = false;
  unsigned workers = 0;
  // Every file name argument in order: what --list lists without -m, where a second name is no
  // output name. The names that are neither input nor output are warned about after the scan,
  // unless the mode turned out to be --list.
  std::vector<const char*> fileNames;
  std::vector<const char*> unusedNames;
};

// A level number (-#, --fast=#, -e#). The reader wraps modulo 2^32; a value no int holds (above
// 2147483647) is a bad number, like --fast=0, rather than a level of the opposite sign.
int readLevelNumber(const char** cursor, const CliState& cli) {
  const unsigned n = readNumber(cursor);
  if (n > static_cast<unsigned>(INT_MAX)) badUsage(cli.programName);
  return static_cast<int>(n);
}

// Prints the block size chosen by -B#.
void reportBlockSize(std::size_t bytes) {
  if (bytes >= 1024) {
    display(2, "using blocks of size %u KB \n", static_cast<unsigned>(bytes / 1024));
  } else {
    display(2, "using blocks of size %u bytes \n", static_cast<unsigned>(bytes));
  }
}

// The block options after "-B". Returns the cursor at the first character that is not one of
// them, which the short-option loop takes as its next option.
const char* scanBlockOptions(const char* p, CliState& cli, io::IoPrefs* prefs) {
  while (true) {
    if (*p == 'D') {
      io::setIndependentBlocks(prefs, 0);
      ++p;
    } else if (*p == 'I') {
      io::setIndependentBlocks(prefs, 1);
      ++p;
    } else if (*p == 'X') {
      io::setChecksumBlocks(prefs, 1);
      ++p;
    } else if (isDigit(*p)) {
      const unsigned n = readNumber(&p);
      if (n < 4 || (n > 7 && n < 32)) badUsage(cli.programName);
      const std::size_t size = n <= 7 ? io::setBlockSizeCode(prefs, n) : io::setBlockBytes(prefs, n);
      cli.shownBlockBytes = size;
      bench::setBlockBytes(size);
      reportBlockSize(size);
    } else {
      return p;
    }
  }
}

// Worker counts: -T#, --threads=# and KWO_NBWORKERS take a plain decimal number; 0 means one
// worker per processor the process may use. Without any of them the run uses one per usable
// processor, but at most kDefaultWorkerLimit; no count goes above kWorkerLimit.
constexpr unsigned kDefaultWorkerLimit = 8;
constexpr unsigned kWorkerLimit = 256;

// Reads the digits at *cursor (at least one) into a worker count, clamped to kWorkerLimit;
// false when there is no digit.
bool readWorkerCount(const char** cursor, unsigned* workers) {
  const char* p = *cursor;
  if (!isDigit(*p)) return false;
  unsigned long long n = 0;
  while (isDigit(*p)) {
    if (n <= kWorkerLimit) n = n * 10 + static_cast<unsigned>(*p - '0');
    ++p;
  }
  *workers = n > kWorkerLimit ? kWorkerLimit : static_cast<unsigned>(n);
  *cursor = p;
  return true;
}

// The workers of the run: the option, else KWO_NBWORKERS, else the default.
unsigned settleWorkers(const CliState& cli) {
  unsigned n = 0;
  if (cli.workersGiven) {
    n = cli.workers;
  } else if (const char* env = std::getenv("KWO_NBWORKERS"); env != nullptr) {
    const char* p = env;
    if (!readWorkerCount(&p, &n) || *p != '\0') {
      display(1, "KWO_NBWORKERS : not a number of workers : %s \n", env);
      badUsage(cli.programName);
    }
  } else {
    const unsigned usable = PLATFORM_usableProcessors();
    return usable < kDefaultWorkerLimit ? usable : kDefaultWorkerLimit;
  }
  if (n == 0) n = PLATFORM_usableProcessors();
  return n > kWorkerLimit ? kWorkerLimit : n;
}

enum class ScanResult { proceed, endEarly };

// A long option (the argument begins with "--").
ScanResult scanLongOption(const char* arg, CliState& cli, io::IoPrefs* prefs) {
  if (std::strncmp(arg, "--fast", 6) == 0) {
    if (arg[6] == '\0') {
      cli.level = -1;
    } else if (arg[6] == '=') {
      const char* cursor = arg + 7;
      const int n = readLevelNumber(&cursor, cli);
      if (n == 0) badUsage(cli.programName);
      cli.level = -n;
    } else {
      badUsage(cli.programName);
    }
    return ScanResult::proceed;
  }
  if (std::strncmp(arg, "--threads=", 10) == 0) {
    const char* cursor = arg + 10;
    if (!readWorkerCount(&cursor, &cli.workers) || *cursor != '\0') badUsage(cli.programName);
    cli.workersGiven = true;
    return ScanResult::proceed;
  }
  if (same(arg, "--")) {
    cli.filesOnly = true;
  } else if (same(arg, "--compress")) {
    cli.mode = Mode::compress;
  } else if (same(arg, "--decompress") || same(arg, "--uncompress")) {
    cli.mode = Mode::decompress;
  } else if (same(arg, "--multiple")) {
    cli.manyInputs = true;
  } else if (same(arg, "--test")) {
    cli.mode = Mode::test;
  } else if (same(arg, "--force")) {
    io::setAllowOverwrite(prefs, 1);
  } else if (same(arg, "--no-force")) {
    io::setAllowOverwrite(prefs, 0);
  } else if (same(arg, "--stdout") || same(arg, "--to-stdout")) {
    cli.toStdout = true;
    cli.outputPath = kStdout;
  } else if (same(arg, "--frame-crc")) {
    io::setChecksumContent(prefs, 1);
  } else if (same(arg, "--no-frame-crc")) {
    io::setChecksumContent(prefs, 0);
  } else if (same(arg, "--content-size")) {
    io::setStoreContentSize(prefs, 1);
  } else if (same(arg, "--no-content-size")) {
    io::setStoreContentSize(prefs, 0);
  } else if (same(arg, "--list")) {
    cli.mode = Mode::list;
  } else if (same(arg, "--sparse")) {
    io::setSparseMode(prefs, 1);
  } else if (same(arg, "--no-sparse")) {
    io::setSparseMode(prefs, 0);
  } else if (same(arg, "--favor-decSpeed")) {
    io::setPreferDecodeSpeed(prefs, 1);
  } else if (same(arg, "--verbose")) {
    louder();
  } else if (same(arg, "--quiet")) {
    quieter();
  } else if (same(arg, "--version")) {
    printBanner(stdout);
    return ScanResult::endEarly;
  } else if (same(arg, "--help")) {
    printAdvancedUsage(cli.programName, cli.legacyShortcuts);
    return ScanResult::endEarly;
  } else if (same(arg, "--keep")) {
    io::setRemoveSource(prefs, 0);
  } else if (same(arg, "--rm")) {
    io::setRemoveSource(prefs, 1);
  } else if (same(arg, "--best")) {
    cli.level = 12;
  } else {
    badUsage(cli.programName);
  }
  return ScanResult::proceed;
}

// A group of short options (the argument begins with one "-"). `argi` is advanced when -D takes
// the next argument as its name.
ScanResult scanShortOptions(const char* arg, int argc, char** argv, int& argi, CliState& cli,
                            io::IoPrefs* prefs) {
  const char* p = arg + 1;
  while (*p != '\0') {
    if (cli.legacyShortcuts) {
      if (same(p, "c0")) {
        cli.level = 0;
        return ScanResult::proceed;
      }
      if (same(p, "c1")) {
        cli.level = 9;
        return ScanResult::proceed;
      }
      if (same(p, "c2") || same(p, "hc")) {
        cli.level = 12;
        return ScanResult::proceed;
      }
      if (same(p, "y")) {
        io::setAllowOverwrite(prefs, 1);
        return ScanResult::proceed;
      }
    }
    if (isDigit(*p)) {
      cli.level = readLevelNumber(&p, cli);
      continue;
    }
    switch (*p) {
      case 'V':
        printBanner(stdout);
        return ScanResult::endEarly;
      case 'h':
        printAdvancedUsage(cli.programName, cli.legacyShortcuts);
        return ScanResult::endEarly;
      case 'H':
        printLongHelp(cli.programName, cli.legacyShortcuts);
        return ScanResult::endEarly;
      case 'z':
        cli.mode = Mode::compress;
        break;
      case 'd':
        cli.mode = Mode::decompress;
        break;
      case 't':
        cli.mode = Mode::test;
        break;
      case 'c':
        io::setCopyUnrecognised(prefs, 1);
        cli.toStdout = true;
        cli.outputPath = kStdout;
        break;
      case 'f':
        io::setAllowOverwrite(prefs, 1);
        break;
      case 'k':
        io::setRemoveSource(prefs, 0);
        break;
      case 'v':
        louder();
        break;
      case 'q':
        quieter();
        break;
      case 'm':
        cli.manyInputs = true;
        break;
      case 'r':
        cli.walkDirectories = true;
        cli.manyInputs = true;
        break;
      case 'b':
        cli.mode = Mode::bench;
        cli.manyInputs = true;
        break;
      case 'l':
        cli.legacyOutput = true;
        cli.shownBlockBytes = kwo::io::kLegacyBlockBytes;
        break;
      case 'p':
        cli.pauseBeforeExit = true;
        break;
      case 'S':
        bench::setSeparateFiles(1);
        break;
      case 'e':
        ++p;
        cli.lastBenchLevel = readLevelNumber(&p, cli);
        continue;
      case 'i':
        ++p;
        bench::setMinSeconds(readNumber(&p));
        continue;
      case 'D':
        if (p[1] != '\0') {
          cli.dictionaryPath = p + 1;
        } else {
          if (argi + 1 >= argc || argv[argi + 1] == nullptr) badUsage(cli.programName);
          cli.dictionaryPath = argv[++argi];
        }
        return ScanResult::proceed;
      case 'B':
        p = scanBlockOptions(p + 1, cli, prefs);
        continue;
      case 'T':
        ++p;
        if (!readWorkerCount(&p, &cli.workers)) badUsage(cli.programName);
        cli.workersGiven = true;
        continue;
      default:
        badUsage(cli.programName);
    }
    ++p;
  }
  return ScanResult::proceed;
}

// A file name argument.
void takeFileName(const char* arg, CliState& cli) {
  cli.fileNames.push_back(arg);
  if (cli.manyInputs) {
    cli.inputPaths[cli.inputPathCount++] = arg;
  } else if (cli.inputPath == nullptr) {
    cli.inputPath = arg;
  } else if (cli.outputPath == nullptr) {
    cli.outputPath = same(arg, "null") ? kDiscard : arg;
  } else {
    cli.unusedNames.push_back(arg);
  }
}

[[noreturn]] void refuse(const char* message) {
  display(1, "%s", message);
  std::exit(1);
}

// "name" + ".kwo", or "name" without its final ".kwo"; from malloc.
char* deriveName(const char* input, bool compress, const char* programName) {
  const std::size_t length = std::strlen(input);
  const std::size_t extension = std::strlen(kExtension);
  char* name = static_cast<char*>(std::malloc(length + extension + 1));
  if (name == nullptr) {
    std::perror(programName);
    std::exit(1);
  }
  std::memcpy(name, input, length + 1);
  if (compress) {
    std::memcpy(name + length, kExtension, extension + 1);
  } else {
    name[length - extension] = '\0';
  }
  return name;
}

bool endsWithExtension(const char* name) {
  const std::size_t length = std::strlen(name);
  const std::size_t extension = std::strlen(kExtension);
  return length >= extension && same(name + length - extension, kExtension);
}

}  // namespace

unsigned readNumber(const char** cursor) {
  const char* p = *cursor;
  unsigned value = 0;
  while (isDigit(*p)) {
    value = value * 10u + static_cast<unsigned>(*p - '0');
    ++p;
  }
  if (*p == 'K' || *p == 'M') {
    value <<= *p == 'K' ? 10 : 20;
    ++p;
    if (*p == 'i') ++p;
    if (*p == 'B') ++p;
  }
  *cursor = p;
  return value;
}

Mode modeFromExtension(const char* name) {
  return endsWithExtension(name) ? Mode::decompress : Mode::compress;
}

const char* lastComponent(const char* path) {
  const char* name = path;
  if (const char* slash = std::strrchr(name, '/')) name = slash + 1;
  if (const char* backslash = std::strrchr(name, '\\')) name = backslash + 1;
  return name;
}

bool nameMatches(const char* programName, const char* alias) {
  const std::size_t length = std::strlen(alias);
  if (std::strncmp(programName, alias, length) != 0) return false;
  return programName[length] == '\0' || programName[length] == '.';
}

bool isConsole(std::FILE* stream) { return PLATFORM_isConsole(stream); }

int run(int argc, char** argv) {
  CliState cli;
  int result = 0;
  char* derivedName = nullptr;
  InputList expanded;

  // 1. Start.
  cli.inputPaths = static_cast<const char**>(std::calloc(argc > 0 ? argc : 1, sizeof(const char*)));
  if (cli.inputPaths == nullptr) {
    std::fprintf(stderr, "Allocation error : not enough memory \n");
    return 1;
  }
  cli.programName = lastComponent(argc > 0 && argv[0] != nullptr ? argv[0] : "kwo");
  io::IoPrefs* prefs = io::createPrefs();
  cli.shownBlockBytes = io::setBlockSizeCode(prefs, 7);
  cli.inputPaths[0] = kStdin;
  io::setAllowOverwrite(prefs, 0);

  if (nameMatches(cli.programName, "kwocat")) {
    io::setAllowOverwrite(prefs, 1);
    io::setCopyUnrecognised(prefs, 1);
    io::setRemoveSource(prefs, 0);
    report::setLevel(1);
    cli.toStdout = true;
    cli.manyInputs = true;
    cli.mode = Mode::decompress;
    cli.outputPath = kStdout;
  }
  if (nameMatches(cli.programName, "unkwo")) cli.mode = Mode::decompress;
  if (nameMatches(cli.programName, "kwoc")) cli.legacyShortcuts = true;

  // 2. The argument scan.
  for (int i = 1; i < argc; ++i) {
    const char* arg = argv[i];
    if (arg == nullptr) continue;
    if (cli.filesOnly || arg[0] != '-') {
      takeFileName(arg, cli);
      continue;
    }
    if (same(arg, "-")) {
      if (cli.inputPath == nullptr) {
        cli.inputPath = kStdin;
      } else {
        cli.outputPath = kStdout;
      }
      continue;
    }
    ScanResult scan = arg[1] == '-' ? scanLongOption(arg, cli, prefs)
                                    : scanShortOptions(arg, argc, argv, i, cli, prefs);
    if (scan == ScanResult::endEarly) goto end;
  }
  io::setWorkers(prefs, settleWorkers(cli));
  if (cli.mode != Mode::list) {
    for (const char* name : cli.unusedNames)
      display(1, "Warning : %s won't be used ! Do you want multiple input files (-m) ? \n", name);
  }

  // 4. Reports.
  if (report::level() >= 3) printBanner(stderr);
  display(4, "PLATFORM_POSIX_VERSION defined: %ldL\n", PLATFORM_posixVersion());
  display(4, "_FILE_OFFSET_BITS defined: %ldL\n", PLATFORM_fileOffsetBits());
  if ((cli.mode == Mode::compress || cli.mode == Mode::bench) && report::level() >= 4) {
    display(4, "Blocks size : %u KB\n", static_cast<unsigned>(cli.shownBlockBytes >> 10));
  }

  // 5. The input list.
  if (cli.manyInputs) {
    cli.inputPath = cli.inputPaths[0];
    if (cli.walkDirectories &&
        expandDirectories(cli.inputPaths, cli.inputPathCount, report::level(), &expanded)) {
      std::free(cli.inputPaths);
      cli.inputPaths = expanded.names;
      cli.inputPathCount = expanded.count;
      expanded.names = nullptr;
    }
  }

  // 6. The dictionary.
  if (cli.dictionaryPath != nullptr) {
    if (same(cli.dictionaryPath, kStdin) && isConsole(stdin)) {
      refuse("refusing to read from a console\n");
    }
    io::setDictionaryPath(prefs, cli.dictionaryPath);
  }

  // 7. The benchmark takes none of the checks below.
  if (cli.mode == Mode::bench) {
    result = bench::run(cli.inputPaths, cli.inputPathCount, cli.level, cli.lastBenchLevel,
                       cli.dictionaryPath);
    goto end;
  }

  // 8. Names, then dispatch.
  if (cli.mode == Mode::test) {
    io::setTestOnly(prefs, 1);
    cli.mode = Mode::decompress;
    cli.outputPath = kDiscard;
  }
  if (cli.inputPath == nullptr) cli.inputPath = kStdin;
  if (same(cli.inputPath, kStdin) && isConsole(stdin)) refuse("refusing to read from a console\n");
  if (same(cli.inputPath, kStdin)) {
    if (cli.outputPath == nullptr) cli.outputPath = kStdout;
  } else if (!cli.walkDirectories && !cli.manyInputs && cli.mode != Mode::list &&
             !io::isRegularFile(cli.inputPath, nullptr)) {
    // Of a list, and of --list, every name is tested in its turn: one that cannot be used gets
    // its message there and the others are still processed.
    display(1, "%s: is not a regular file \n", cli.inputPath);
    std::exit(1);
  }

  if (cli.outputPath == nullptr && !cli.manyInputs) {
    if (isConsole(stdout)) {
      if (cli.mode == Mode::automatic) cli.mode = modeFromExtension(cli.inputPath);
      if (cli.mode == Mode::compress) {
        derivedName = deriveName(cli.inputPath, true, cli.programName);
        cli.outputPath = derivedName;
        display(2, "Compressed filename will be : %s \n", cli.outputPath);
      } else if (cli.mode == Mode::decompress) {
        if (std::strlen(cli.inputPath) < 5 || !endsWithExtension(cli.inputPath)) {
          display(1, "Cannot determine an output filename\n");
          badUsage(cli.programName);
        }
        derivedName = deriveName(cli.inputPath, false, cli.programName);
        cli.outputPath = derivedName;
        display(2, "Decoding file %s \n", cli.outputPath);
      }
    } else if (cli.mode != Mode::list) {
      display(1,
                  "Warning : using stdout as default output. Do not rely on this behavior: use "
                  "explicit `-c` instead ! \n");
      cli.outputPath = kStdout;
    }
  }

  if (cli.mode == Mode::list) {
    if (same(cli.inputPath, kStdin)) refuse("refusing to read from standard input in --list mode\n");
  }

  {
    const char* output = cli.outputPath != nullptr ? cli.outputPath : kNoOutput;
    const bool toStdoutStream = same(output, kStdout);
    if (toStdoutStream && isConsole(stdout) && !cli.toStdout) {
      refuse("refusing to write to console without -c \n");
    }
    if ((toStdoutStream || cli.manyInputs) && report::level() == 2) report::setLevel(1);
    if (cli.mode == Mode::automatic) cli.mode = modeFromExtension(cli.inputPath);

    const char* suffix = toStdoutStream ? kStdout : kExtension;
    const int count = static_cast<int>(cli.inputPathCount);
    if (cli.mode == Mode::decompress) {
      result = cli.manyInputs && count > 0 ? io::decompressFiles(cli.inputPaths, count, suffix, prefs)
                                           : io::decompressFile(cli.inputPath, output, prefs);
    } else if (cli.mode == Mode::list) {
      result = cli.manyInputs ? io::listFiles(cli.inputPaths, cli.inputPathCount)
                              : io::listFiles(cli.fileNames.data(), static_cast<unsigned>(cli.fileNames.size()));
    } else if (cli.legacyOutput) {
      display(3, "! Generating KWO Legacy format (deprecated) ! \n");
      if (cli.manyInputs && count > 0) {
        io::compressFilesLegacy(cli.inputPaths, count, suffix, cli.level, prefs);
      } else {
        io::compressFileLegacy(cli.inputPath, output, cli.level, prefs);
      }
      result = 0;
    } else if (cli.manyInputs && count > 0) {
      result = io::compressFiles(cli.inputPaths, count, suffix, cli.level, prefs);
    } else {
      result = io::compressFile(cli.inputPath, output, cli.level, prefs);
    }
  }

end:
  // 9. The end.
  if (cli.pauseBeforeExit) {
    std::fprintf(stderr, "Press enter to continue...\n");
    (void)std::getchar();
  }
  std::free(derivedName);
  if (expanded.storage != nullptr) {
    std::free(expanded.storage);  // the names array became cli.inputPaths
  }
  std::free(cli.inputPaths);
  io::freePrefs(prefs);
  // An exit status keeps only 8 bits: 256 failed inputs must not read as success.
  return result > 255 ? 255 : result;
}

}  // namespace kwo::cli

int CLI_main(int argc, char** argv) { return kwo::cli::run(argc, argv); }
