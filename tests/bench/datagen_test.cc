// datagen_test.cc - kwo_datagen writes exactly the generator's stream for its options.
#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <vector>

#include "bench/generator.h"
#include "support/process_runner.h"

namespace {

#ifdef _WIN32
const std::string kDatagen = std::string(KWO_BUILD_DIR) + "/kwo_datagen.exe";
#else
const std::string kDatagen = std::string(KWO_BUILD_DIR) + "/kwo_datagen";
#endif

// Builds the reference bytes by running the generator in-process through a temporary file, so the
// program's output is compared with the same streaming form.
std::string expected(uint64_t size, double match, double literal, unsigned seed) {
  std::FILE* f = std::tmpfile();
  if (f == nullptr) return "tmpfile failed";
  kwo::datagen::writeStreamTo(f, size, match, literal, seed);
  std::rewind(f);
  std::string out(static_cast<size_t>(size), '\0');
  // Shrinks the string to the bytes actually read, so a short stream shows up as a length mismatch
  // and not as trailing zeros.
  out.resize(std::fread(out.data(), 1, out.size(), f));
  std::fclose(f);
  return out;
}

TEST(Datagen, OptionsSelectTheStream) {
  if (!kwo::test::fileExists(kDatagen)) GTEST_SKIP() << "kwo_datagen is not built";
  struct Case {
    std::vector<std::string> args;
    uint64_t size;
    double match, literal;
    unsigned seed;
  };
  // Percentages become fractions (-P 12.5 gives 0.125) and size suffixes are binary (300K is
  // 307200). Values may be attached or separate. Runs without -L expect a literal value of 0.0, so
  // an explicit zero needs the distinct value -1.0.
  const Case cases[] = {
      {{}, 65536, 0.5, 0.0, 0},
      {{"-g300K", "-P30", "-s7"}, 300 * 1024, 0.3, 0.0, 7},
      {{"-g", "1MiB", "-P", "12.5", "-L", "40", "-s", "4294967295"}, 1 << 20, 0.125, 0.4, 4294967295u},
      {{"-g1000", "-L0"}, 1000, 0.5, -1.0, 0},  // an explicit 0 is the flat distribution
      {{"-g0"}, 0, 0.5, 0.0, 0},
  };
  for (const Case& c : cases) {
    const auto r = kwo::test::runProgram(kDatagen, c.args);
    EXPECT_EQ(r.exitStatus, 0) << r.err;
    EXPECT_EQ(r.out, expected(c.size, c.match, c.literal, c.seed)) << (c.args.empty() ? "" : c.args[0]);
  }
}

TEST(Datagen, OutputFileAndUsage) {
  if (!kwo::test::fileExists(kDatagen)) GTEST_SKIP() << "kwo_datagen is not built";
  kwo::test::TempDir dir;
  auto r = kwo::test::runProgram(kDatagen, {"-g5000", "-o", dir.file("out.bin")});
  EXPECT_EQ(r.exitStatus, 0) << r.err;
  EXPECT_EQ(kwo::test::readFile(dir.file("out.bin")), expected(5000, 0.5, 0.0, 0));

  r = kwo::test::runProgram(kDatagen, {"--help"});
  EXPECT_EQ(r.exitStatus, 0);
  EXPECT_NE(r.out.find("-g SIZE"), std::string::npos) << r.out;

  // In order: an unknown option, a missing value, an unknown size suffix, a negative seed and a
  // non-numeric percentage.
  for (const std::vector<std::string>& bad : {std::vector<std::string>{"-x"}, {"-g"}, {"-g12Q"}, {"-s-1"}, {"-Pabc"}}) {
    r = kwo::test::runProgram(kDatagen, bad);
    EXPECT_EQ(r.exitStatus, 1) << bad[0];
    // Standard output carries the data, so a rejected command line must leave it empty and put its
    // hint on standard error.
    EXPECT_EQ(r.out, "") << bad[0];
    EXPECT_NE(r.err.find("--help"), std::string::npos) << r.err;
  }
}

}  // namespace
