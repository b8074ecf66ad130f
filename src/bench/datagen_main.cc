// datagen_main.cc - kwo_datagen, a generator of reproducible compressible test data.
//
// Tests, benchmarks and bug reports need inputs that anyone can rebuild exactly: "64 MiB of
// match probability 30%, seed 7" is a shorter attachment than the file. This program streams
// the benchmark's synthetic data (the same generator that `kwo -b` uses without files) to
// standard output or a file, in constant memory, for any size. The same options always give
// the same bytes, and a shorter output is always a prefix of a longer one with the same
// options, so one command line can serve tests of many sizes.
#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "bench/generator.h"
#include "platform/platform.h"

namespace {

const char* g_program = "kwo_datagen";

void printHelp(std::FILE* out) {
  std::fprintf(out,
               "Usage: %s [options]\n"
               "Writes reproducible compressible data: literal runs drawn from a skewed set of\n"
               "printable characters, interleaved with copies of earlier bytes (up to 32 KB back).\n"
               "\n"
               "Options:\n"
               "  -g SIZE      number of bytes to write (default 65536); SIZE takes the\n"
               "               suffixes K, M and G (KiB, MiB, GiB; KB, MB, GB mean the same)\n"
               "  -P PERCENT   match probability, the share of steps that copy earlier data\n"
               "               (default 50); 100 and above give long zero runs with sparse\n"
               "               marker bytes\n"
               "  -L PERCENT   literal probability: how steeply the character frequencies fall\n"
               "               (default: the match probability divided by 4.5); 0 or below\n"
               "               with an explicit -L makes every byte value equally likely\n"
               "  -s SEED      seed, an unsigned 32-bit number (default 0)\n"
               "  -o FILE      write to FILE instead of standard output\n"
               "  -h, --help   this text\n"
               "\n"
               "Values may follow their option directly (-g10M) or as the next argument (-g 10M).\n"
               "PERCENT may have a fraction (-P12.5). The same options always produce the same\n"
               "bytes; a smaller -g gives a prefix of the output of a larger one.\n"
               "\n"
               "Examples:\n"
               "  %s -g100M -P30 -s7 > input.bin\n"
               "  %s -g1G | kwo -c > /dev/null\n",
               g_program, g_program, g_program);
}

// A usage error: its message and the hint; the status main returns.
int usageError(const char* message, const char* argument) {
  std::fprintf(stderr, "%s: %s: %s\n", g_program, message, argument);
  std::fprintf(stderr, "Try '%s --help'.\n", g_program);
  return 1;
}

bool parseSize(const char* text, uint64_t* size) {
  errno = 0;
  char* end = nullptr;
  if (*text < '0' || *text > '9') return false;
  unsigned long long value = std::strtoull(text, &end, 10);
  if (errno != 0) return false;
  unsigned shift = 0;
  switch (*end) {
    case 'K': shift = 10; end++; break;
    case 'M': shift = 20; end++; break;
    case 'G': shift = 30; end++; break;
    default: break;
  }
  if (shift != 0) {
    if (*end == 'i') end++;
    if (*end == 'B') end++;
    if (value > (UINT64_MAX >> shift)) return false;
    value <<= shift;
  }
  if (*end != '\0') return false;
  *size = value;
  return true;
}

bool parsePercent(const char* text, double* probability) {
  errno = 0;
  char* end = nullptr;
  const double value = std::strtod(text, &end);
  if (end == text || *end != '\0' || errno != 0) return false;
  *probability = value / 100.0;
  return true;
}

bool parseSeed(const char* text, unsigned* seed) {
  errno = 0;
  char* end = nullptr;
  if (*text < '0' || *text > '9') return false;
  const unsigned long long value = std::strtoull(text, &end, 10);
  if (*end != '\0' || errno != 0 || value > 0xFFFFFFFFULL) return false;
  *seed = static_cast<unsigned>(value);
  return true;
}

}  // namespace

int main(int argc, char** argv) {
  PLATFORM_systemArguments(&argc, &argv);
  uint64_t size = 65536;
  double matchProbability = 0.5;
  double literalProbability = 0.0;  // 0.0 asks the generator to derive it
  bool literalGiven = false;
  unsigned seed = 0;
  const char* outputName = nullptr;

  for (int i = 1; i < argc; i++) {
    const char* arg = argv[i];
    if (std::strcmp(arg, "-h") == 0 || std::strcmp(arg, "--help") == 0) {
      printHelp(stdout);
      return 0;
    }
    if (arg[0] != '-' || arg[1] == '\0' || std::strchr("gPLso", arg[1]) == nullptr) {
      return usageError("unknown argument", arg);
    }
    const char option = arg[1];
    const char* value = arg + 2;
    if (*value == '\0') {
      if (i + 1 >= argc) return usageError("missing value for", arg);
      value = argv[++i];
    }
    switch (option) {
      case 'g':
        if (!parseSize(value, &size)) return usageError("bad size", value);
        break;
      case 'P':
        if (!parsePercent(value, &matchProbability)) return usageError("bad match probability", value);
        break;
      case 'L':
        if (!parsePercent(value, &literalProbability)) return usageError("bad literal probability", value);
        literalGiven = true;
        break;
      case 's':
        if (!parseSeed(value, &seed)) return usageError("bad seed", value);
        break;
      case 'o':
        outputName = value;
        break;
      default:
        return usageError("unknown argument", arg);
    }
  }
  // The generator reads a literal probability of exactly 0 as "derive it"; an explicit -L0
  // asks for the flat distribution, which any value at or below 0 gives.
  if (literalGiven && literalProbability == 0.0) literalProbability = -1.0;

  if (outputName == nullptr) {
    if (kwo::datagen::writeStream(size, matchProbability, literalProbability, seed) != 0) {
      std::fprintf(stderr, "%s: cannot write to standard output: %s\n", g_program, std::strerror(errno));
      return 1;
    }
    return 0;
  }
  std::FILE* const out = PLATFORM_openFile(outputName, "wb");
  if (out == nullptr) {
    std::fprintf(stderr, "%s: cannot open %s: %s\n", g_program, outputName, std::strerror(errno));
    return 1;
  }
  const int failed = kwo::datagen::writeStreamTo(out, size, matchProbability, literalProbability, seed);
  if (std::fclose(out) != 0 || failed != 0) {
    std::fprintf(stderr, "%s: cannot write %s: %s\n", g_program, outputName, std::strerror(errno));
    return 1;
  }
  return 0;
}
