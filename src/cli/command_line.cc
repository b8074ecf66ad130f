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
#include <cerrno>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "bench/bench.h"
#include "cli/cli.h"
#include "common/report.h"
#include "io/endpoints.h"
#include "io/file_ops.h"
#include "io/legacy.h"
#include "io/prefs.h"
#include "kwo/kwo_hc.h"
#include "kwo/kwo_parallel.h"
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

// The expansion of -r, released with the run.
struct ExpandedList {
  InputList list;
  ExpandedList() = default;
  ExpandedList(const ExpandedList&) = delete;
  ExpandedList& operator=(const ExpandedList&) = delete;
  ~ExpandedList() { freeInputList(&list); }
};

struct CliState {
  const char* programName = nullptr;
  Mode mode = Mode::automatic;
  const char* inputPath = nullptr;
  const char* outputPath = nullptr;
  const char** inputPaths = nullptr; /* the names of a list: into `listedNames` or `expanded` */
  unsigned inputPathCount = 0;
  std::vector<const char*> listedNames;
  ExpandedList expanded;
  std::string derivedName;
  const char* dictionaryPath = nullptr;
  int level = kDefaultLevel;
  int lastBenchLevel = -10000;
  bool filesOnly = false;
  bool manyInputs = false;
  bool walkDirectories = false;
  bool legacyOutput = false;
  bool toStdout = false;
  bool pauseBeforeExit = false;
  bool legacyShortcuts = false;
  unsigned long long shownBlockBytes = io::kMaxBlockBytes;
  // -T# / --threads=#: the number of workers asked for (0: one per usable processor).
  bool workersGiven = false;
  unsigned workers = 0;
  // Every file name argument in order: what --list lists without -m, where a second name is no
  // output name. The names that are neither input nor output are warned about after the scan,
  // unless the mode turned out to be --list.
  std::vector<const char*> fileNames;
  std::vector<const char*> unusedNames;
  bool rejected = false; /* a usage error or a refusal was reported: status 1, and no pause */
};

enum class ScanResult { proceed, endEarly, rejected };

// A usage error: "Incorrect parameters" and the short usage, then the run ends with status 1.
ScanResult reject(CliState& cli) {
  printBadUsage(cli.programName);
  cli.rejected = true;
  return ScanResult::rejected;
}

// A level number (-#, --fast=#, -e#). The reader wraps modulo 2^32; a value no int holds (above
// 2147483647) is a bad number, like --fast=0, rather than a level of the opposite sign.
int readLevelNumber(const char** cursor, CliState& cli) {
  const unsigned n = readNumber(cursor);
  if (n > static_cast<unsigned>(INT_MAX)) {
    reject(cli);
    return 0;
  }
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
// them, which the short-option loop takes as its next option; null after a usage error.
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
      if (n < io::kMinBlockCode || (n > io::kMaxBlockCode && n < io::kMinBlockBytes)) {
        reject(cli);
        return nullptr;
      }
      const std::size_t size = n <= io::kMaxBlockCode ? io::setBlockSizeCode(prefs, n) : io::setBlockBytes(prefs, n);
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
// processor, but at most kDefaultWorkerLimit (cli.h); no count goes above kWorkerLimit.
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

// The workers of the run: the option, else KWO_NBWORKERS, else the default; 0 after a usage
// error (reported).
unsigned settleWorkers(CliState& cli) {
  unsigned n = 0;
  if (cli.workersGiven) {
    n = cli.workers;
  } else if (const char* env = std::getenv("KWO_NBWORKERS"); env != nullptr) {
    const char* p = env;
    if (!readWorkerCount(&p, &n) || *p != '\0') {
      display(1, "KWO_NBWORKERS : not a number of workers : %s \n", env);
      reject(cli);
      return 0;
    }
  } else {
    const unsigned usable = KWOP_resolveWorkers(0);
    return usable < kDefaultWorkerLimit ? usable : kDefaultWorkerLimit;
  }
  // 0 is the library's count for 0 workers.
  n = KWOP_resolveWorkers(n);
  return n > kWorkerLimit ? kWorkerLimit : n;
}

// A long option (the argument begins with "--").
ScanResult scanLongOption(const char* arg, CliState& cli, io::IoPrefs* prefs) {
  if (std::strncmp(arg, "--fast", 6) == 0) {
    if (arg[6] == '\0') {
      cli.level = -kDefaultFastLevel;
    } else if (arg[6] == '=') {
      const char* cursor = arg + 7;
      const int n = readLevelNumber(&cursor, cli);
      if (cli.rejected) return ScanResult::rejected;
      if (n == 0) return reject(cli);
      cli.level = -n;
    } else {
      return reject(cli);
    }
    return ScanResult::proceed;
  }
  if (std::strncmp(arg, "--threads=", 10) == 0) {
    const char* cursor = arg + 10;
    if (!readWorkerCount(&cursor, &cli.workers) || *cursor != '\0') return reject(cli);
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
    cli.level = KWOHC_LEVEL_MAX;
  } else {
    return reject(cli);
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
      if (cli.rejected) return ScanResult::rejected;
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
        if (cli.rejected) return ScanResult::rejected;
        continue;
      case 'i':
        ++p;
        bench::setMinSeconds(readNumber(&p));
        continue;
      case 'D':
        if (p[1] != '\0') {
          cli.dictionaryPath = p + 1;
        } else {
          if (argi + 1 >= argc || argv[argi + 1] == nullptr) return reject(cli);
          cli.dictionaryPath = argv[++argi];
        }
        return ScanResult::proceed;
      case 'B':
        p = scanBlockOptions(p + 1, cli, prefs);
        if (p == nullptr) return ScanResult::rejected;
        continue;
      case 'T':
        ++p;
        if (!readWorkerCount(&p, &cli.workers)) return reject(cli);
        cli.workersGiven = true;
        continue;
      default:
        return reject(cli);
    }
    ++p;
  }
  return ScanResult::proceed;
}

// A file name argument.
void takeFileName(const char* arg, CliState& cli) {
  cli.fileNames.push_back(arg);
  if (cli.manyInputs) {
    // A wildcard argument may stand for more names than there are arguments.
    if (cli.inputPathCount == cli.listedNames.size()) {
      cli.listedNames.push_back(nullptr);
      cli.inputPaths = cli.listedNames.data();
    }
    cli.inputPaths[cli.inputPathCount++] = arg;
  } else if (cli.inputPath == nullptr) {
    cli.inputPath = arg;
  } else if (cli.outputPath == nullptr) {
    cli.outputPath = same(arg, "null") ? kDiscard : arg;
  } else {
    cli.unusedNames.push_back(arg);
  }
}

// A refusal: the message, then the run ends with status 1.
int refuse(CliState& cli, const char* message) {
  display(1, "%s", message);
  cli.rejected = true;
  return 1;
}

// "name" + ".kwo", or "name" without its final ".kwo".
std::string deriveName(const char* input, bool compress) {
  std::string name(input);
  if (compress) {
    name += kExtension;
  } else {
    name.resize(name.size() - std::strlen(kExtension));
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

namespace {

// 1. Start: the front end's own defaults, then the program-name aliases.
void startRun(int argc, char** argv, CliState& cli, io::IoPrefs* prefs) {
  cli.listedNames.assign(argc > 0 ? static_cast<std::size_t>(argc) : 1, nullptr);
  cli.inputPaths = cli.listedNames.data();
  cli.programName = lastComponent(argc > 0 && argv[0] != nullptr ? argv[0] : "kwo");
  cli.shownBlockBytes = io::setBlockSizeCode(prefs, io::kDefaultBlockCode);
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
}

// 2. The argument scan: every argument in order.
ScanResult scanArguments(int argc, char** argv, CliState& cli, io::IoPrefs* prefs) {
  for (int i = 1; i < argc; ++i) {
    const char* arg = argv[i];
    if (arg == nullptr) continue;
    if (cli.filesOnly || arg[0] != '-') {
      // On Windows a wildcard pattern stands for the names it matches.
      for (const char* name : PLATFORM_fileArgumentNames(i, arg)) takeFileName(name, cli);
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
    const ScanResult scan =
        arg[1] == '-' ? scanLongOption(arg, cli, prefs) : scanShortOptions(arg, argc, argv, i, cli, prefs);
    if (scan != ScanResult::proceed) return scan;
  }
  const unsigned workers = settleWorkers(cli);
  if (cli.rejected) return ScanResult::rejected;
  io::setWorkers(prefs, workers);
  if (cli.mode != Mode::list) {
    for (const char* name : cli.unusedNames)
      display(1, "Warning : %s won't be used ! Do you want multiple input files (-m) ? \n", name);
  }
  return ScanResult::proceed;
}

// 3. Reports of the settings, at the higher display levels.
void reportSettings(const CliState& cli) {
  if (report::level() >= 3) printBanner(stderr);
  display(4, "PLATFORM_POSIX_VERSION defined: %ldL\n", PLATFORM_posixVersion());
  display(4, "_FILE_OFFSET_BITS defined: %ldL\n", PLATFORM_fileOffsetBits());
  if ((cli.mode == Mode::compress || cli.mode == Mode::bench) && report::level() >= 4) {
    display(4, "Blocks size : %u KB\n", static_cast<unsigned>(cli.shownBlockBytes >> 10));
  }
}

// 4. The input list of -m and -r, with directories expanded for -r.
void settleInputList(CliState& cli, const io::IoPrefs& prefs) {
  if (!cli.manyInputs) return;
  cli.inputPath = cli.inputPaths[0];
  if (cli.walkDirectories && expandDirectories(cli.inputPaths, cli.inputPathCount, report::level(),
                                               prefs.workers, &cli.expanded.list)) {
    cli.inputPaths = cli.expanded.list.names;
    cli.inputPathCount = cli.expanded.list.count;
  }
}

// 5. The names: test mode, the input checks and the derived output name. Returns -1 to go on,
// or the exit status after a refusal.
int settleNames(CliState& cli, io::IoPrefs* prefs) {
  if (cli.mode == Mode::test) {
    io::setTestOnly(prefs, 1);
    cli.mode = Mode::decompress;
    cli.outputPath = kDiscard;
  }
  if (cli.inputPath == nullptr) cli.inputPath = kStdin;
  if (same(cli.inputPath, kStdin) && isConsole(stdin)) return refuse(cli, "refusing to read from a console\n");
  if (same(cli.inputPath, kStdin)) {
    if (cli.outputPath == nullptr) cli.outputPath = kStdout;
  } else if (!cli.walkDirectories && !cli.manyInputs && cli.mode != Mode::list &&
             !io::isRegularFile(cli.inputPath, nullptr)) {
    // Of a list, and of --list, every name is tested in its turn: one that cannot be used gets
    // its message there and the others are still processed.
    display(1, "%s: is not a regular file \n", cli.inputPath);
    cli.rejected = true;
    return 1;
  }

  if (cli.outputPath == nullptr && !cli.manyInputs) {
    if (isConsole(stdout)) {
      if (cli.mode == Mode::automatic) cli.mode = modeFromExtension(cli.inputPath);
      if (cli.mode == Mode::compress) {
        cli.derivedName = deriveName(cli.inputPath, true);
        cli.outputPath = cli.derivedName.c_str();
        display(2, "Compressed filename will be : %s \n", cli.outputPath);
      } else if (cli.mode == Mode::decompress) {
        if (std::strlen(cli.inputPath) < 5 || !endsWithExtension(cli.inputPath)) {
          display(1, "Cannot determine an output filename\n");
          reject(cli);
          return 1;
        }
        cli.derivedName = deriveName(cli.inputPath, false);
        cli.outputPath = cli.derivedName.c_str();
        display(2, "Decoding file %s \n", cli.outputPath);
      }
    } else if (cli.mode != Mode::list) {
      display(1,
              "Warning : using stdout as default output. Do not rely on this behavior: use "
              "explicit `-c` instead ! \n");
      cli.outputPath = kStdout;
    }
  }

  if (cli.mode == Mode::list && same(cli.inputPath, kStdin))
    return refuse(cli, "refusing to read from standard input in --list mode\n");
  return -1;
}

// 6. The one operation, and its result as the exit status.
int dispatch(CliState& cli, io::IoPrefs* prefs) {
  const char* output = cli.outputPath != nullptr ? cli.outputPath : kNoOutput;
  const bool toStdoutStream = same(output, kStdout);
  if (toStdoutStream && isConsole(stdout) && !cli.toStdout) return refuse(cli, "refusing to write to console without -c \n");
  if ((toStdoutStream || cli.manyInputs) && report::level() == 2) report::setLevel(1);
  if (cli.mode == Mode::automatic) cli.mode = modeFromExtension(cli.inputPath);
  // What went to standard output is in the hands of whoever reads it: the source is all that is
  // sure to be left of the data, so --rm keeps it.
  if (toStdoutStream && prefs->removeSource && cli.mode != Mode::list) {
    display(1, "Warning : the output is stdout, so --rm keeps the source \n");
    io::setRemoveSource(prefs, 0);
  }
  // Nor is anything left of it when it is thrown away ("null"); test mode keeps sources anyway.
  if (same(output, kDiscard) && prefs->removeSource && prefs->testOnly == 0 && cli.mode != Mode::list) {
    display(1, "Warning : the output is discarded, so --rm keeps the source \n");
    io::setRemoveSource(prefs, 0);
  }

  const char* suffix = toStdoutStream ? kStdout : kExtension;
  const int count = static_cast<int>(cli.inputPathCount);
  const bool several = cli.manyInputs && count > 0;
  if (cli.mode == Mode::decompress) {
    return several ? io::decompressFiles(cli.inputPaths, count, suffix, prefs)
                   : io::decompressFile(cli.inputPath, output, prefs);
  }
  if (cli.mode == Mode::list) {
    return cli.manyInputs ? io::listFiles(cli.inputPaths, cli.inputPathCount)
                          : io::listFiles(cli.fileNames.data(), static_cast<unsigned>(cli.fileNames.size()));
  }
  if (cli.legacyOutput) {
    display(3, "! Generating KWO Legacy format (deprecated) ! \n");
    return several ? io::compressFilesLegacy(cli.inputPaths, count, suffix, cli.level, prefs)
                   : io::compressFileLegacy(cli.inputPath, output, cli.level, prefs);
  }
  return several ? io::compressFiles(cli.inputPaths, count, suffix, cli.level, prefs)
                 : io::compressFile(cli.inputPath, output, cli.level, prefs);
}

// Everything after the scan: the checks, then the benchmark or one file operation.
int operate(CliState& cli, io::IoPrefs* prefs) {
  reportSettings(cli);
  settleInputList(cli, *prefs);
  if (cli.dictionaryPath != nullptr) {
    if (same(cli.dictionaryPath, kStdin) && isConsole(stdin)) return refuse(cli, "refusing to read from a console\n");
    io::setDictionaryPath(prefs, cli.dictionaryPath);
  }
  // The benchmark takes none of the checks below.
  if (cli.mode == Mode::bench)
    return bench::run(cli.inputPaths, cli.inputPathCount, cli.level, cli.lastBenchLevel, cli.dictionaryPath);
  const int refused = settleNames(cli, prefs);
  if (refused >= 0) return refused;
  return dispatch(cli, prefs);
}

// The last step of every run: standard output is flushed and must have taken everything it was
// given (a full disk, a closed pipe). A run that failed already keeps its own status.
int finishStandardOutput(int status) {
  const bool flushed = std::fflush(stdout) == 0;
  const int error = errno;
  if (flushed && !std::ferror(stdout)) return status;
  PLATFORM_endIfReaderGone(stdout);
  if (status != 0) return status;
  if (!flushed) {
    display(1, "Write error : cannot write to stdout: %s \n", std::strerror(error));
  } else {
    display(1, "Write error : cannot write to stdout \n");
  }
  return 1;
}

struct FreePrefs {
  void operator()(io::IoPrefs* prefs) const { io::freePrefs(prefs); }
};

}  // namespace

int run(int argc, char** argv) {
  PLATFORM_guardStandardDescriptors();
  PLATFORM_installInterruptHandlers();
  const std::unique_ptr<io::IoPrefs, FreePrefs> prefs(io::createPrefs());
  if (prefs == nullptr) return report::statusCode(report::Exit::prefsNoMemory);
  CliState cli;
  startRun(argc, argv, cli, prefs.get());
  int result = 0;
  switch (scanArguments(argc, argv, cli, prefs.get())) {
    case ScanResult::proceed:
      result = operate(cli, prefs.get());
      break;
    case ScanResult::endEarly:
      break;
    case ScanResult::rejected:
      return finishStandardOutput(1);
  }
  if (cli.pauseBeforeExit && !cli.rejected) {
    std::fprintf(stderr, "Press enter to continue...\n");
    (void)std::getchar();
  }
  // An exit status keeps only 8 bits: 256 failed inputs must not read as success.
  return finishStandardOutput(result > 255 ? 255 : result);
}

}  // namespace kwo::cli

int CLI_main(int argc, char** argv) { return kwo::cli::run(argc, argv); }
