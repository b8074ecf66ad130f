// doc_statements_test.cc - what the documents promise a library user or a reader of the formats,
// held to what the code does.
//
// The listings test checks the bytes the documents show; this one checks sentences that users
// relied on and found missing: how a legacy reader ends at a value that is no stream, that the
// whole-buffer calls record the real content size, which shared library a program loads, and
// where the manual and the parallel calls' fallback are described. Where a sentence states a
// behaviour, the behaviour is run; where it only points the way (a package to install), the test
// checks that the document says it.
#include <gtest/gtest.h>

#include <cstdint>
#include <fstream>
#include <regex>
#include <sstream>
#include <string>
#include <vector>

#include "kwo/kwo.h"
#include "kwo/kwo_frame.h"
#include "kwo/kwo_parallel.h"
#include "support/process_runner.h"

namespace {

std::string readSource(const std::string& relative) {
  return kwo::test::readFile(std::string(KWO_SOURCE_DIR) + "/" + relative);
}

// The documents' words with line breaks and runs of spaces read as one space.
std::string prose(const std::string& relative) {
  return std::regex_replace(readSource(relative), std::regex("[ \n]+"), " ");
}

const std::string kText = "kwo kwo kwo kwo kwo kwo kwo kwo kwo kwo kwo kwo!\n";

TEST(DocStatements, ALegacyStreamEndsAtAValueThatIsNoMagic) {
  const std::string doc = prose("doc/legacy-format.md");
  std::smatch said;
  ASSERT_TRUE(std::regex_search(doc, said, std::regex("none of those magic numbers[^\"]*says \"([^\"]+)\"")))
      << "doc/legacy-format.md does not say what a reader does with a value that is no magic";
  const kwo::test::ProcessResult legacy = kwo::test::runProgram(KWO_BINARY, {"-l", "-c", "-q"}, kText);
  ASSERT_EQ(legacy.exitStatus, 0) << legacy.err;
  const std::string stream = legacy.out + std::string("\xff\xff\xff\x7f", 4) + "not a stream";

  const kwo::test::ProcessResult piped = kwo::test::runProgram(KWO_BINARY, {"-d", "-c", "-v"}, stream);
  EXPECT_EQ(piped.exitStatus, 0) << piped.err;
  EXPECT_EQ(piped.out, kText);
  EXPECT_NE(piped.err.find(said[1].str()), std::string::npos) << piped.err;

  kwo::test::TempDir dir;
  ASSERT_TRUE(kwo::test::writeFile(dir.file("mixed.kwo"), stream));
  const kwo::test::ProcessResult removing =
      kwo::test::runProgram(KWO_BINARY, {"-d", "-f", "--rm", dir.file("mixed.kwo"), dir.file("mixed")});
  EXPECT_EQ(removing.exitStatus, 0) << removing.err;
  EXPECT_NE(removing.err.find(said[1].str()), std::string::npos) << removing.err;
  EXPECT_EQ(kwo::test::readFile(dir.file("mixed")), kText);
  EXPECT_TRUE(kwo::test::fileExists(dir.file("mixed.kwo"))) << "--rm must keep such a source";
}

TEST(DocStatements, WholeBufferCallsRecordTheRealContentSize) {
  for (const char* where : {"doc/library.md", "include/kwo/kwo_frame.h", "include/kwo/kwo_parallel.h"}) {
    EXPECT_NE(prose(where).find("replaced by"), std::string::npos) << where << " does not say it";
  }
  KWOF_CompressionContext* c;
  KWOF_DecompressionContext* d;
  ASSERT_EQ(KWOF_createCompressionContext(&c, KWOF_VERSION), 0u);
  ASSERT_EQ(KWOF_createDecompressionContext(&d, KWOF_VERSION), 0u);
  using Whole = size_t (*)(KWOF_CompressionContext*, void*, size_t, const void*, size_t, const KWOF_Preferences*);
  const struct {
    const char* call;
    Whole run;
  } calls[] = {
      {"KWOF_encodeWholeFrame",
       [](KWOF_CompressionContext* cc, void* dst, size_t cap, const void* src, size_t n, const KWOF_Preferences* p) {
         return KWOF_encodeWholeFrame(cc, dst, cap, src, n, nullptr, p);
       }},
      {"KWOF_encodeFrameStandalone",
       [](KWOF_CompressionContext*, void* dst, size_t cap, const void* src, size_t n, const KWOF_Preferences* p) {
         return KWOF_encodeFrameStandalone(dst, cap, src, n, p);
       }},
      {"KWOP_compressFrame",
       [](KWOF_CompressionContext*, void* dst, size_t cap, const void* src, size_t n, const KWOF_Preferences* p) {
         return KWOP_compressFrame(dst, cap, src, n, nullptr, p, 2);
       }},
  };
  for (const auto& call : calls) {
    for (uint64_t asked : {uint64_t{1}, uint64_t{1} << 40}) {
      for (size_t n : {kText.size(), size_t{0}}) {
        KWOF_Preferences prefs{};
        prefs.info.contentSize = asked;
        std::vector<char> frame(KWOF_frameBound(n, &prefs));
        const size_t size = call.run(c, frame.data(), frame.size(), kText.data(), n, &prefs);
        ASSERT_FALSE(KWOF_isError(size)) << call.call << ": " << KWOF_errorName(size);
        KWOF_FrameInfo info{};
        size_t read = size;
        KWOF_resetDecompression(d);
        ASSERT_FALSE(KWOF_isError(KWOF_readFrameInfo(d, &info, frame.data(), &read))) << call.call;
        EXPECT_EQ(info.contentSize, n) << call.call << " asked " << asked;
      }
    }
  }
  KWOF_freeCompressionContext(c);
  KWOF_freeDecompressionContext(d);
}

#ifndef _WIN32
// The README names the shared object a program loads, in the message of a loader that cannot
// find it; that is the name the build gives it.
TEST(DocStatements, TheReadmeNamesTheSharedLibraryTheBuildMakes) {
  const std::string soname = "libkwo.so." + std::to_string(KWO_VERSION_MAJOR);
  const std::string readme = prose("README.md");
  EXPECT_NE(readme.find("error while loading shared libraries: " + soname), std::string::npos);
  std::ifstream built(std::string(KWO_BUILD_DIR) + "/" + soname);
  EXPECT_TRUE(built.good()) << soname << " is not in the build";
  for (const char* way : {"-Wl,-rpath,DIR/lib", "CMAKE_INSTALL_RPATH", "LD_LIBRARY_PATH=DIR/lib"}) {
    EXPECT_NE(readme.find(way), std::string::npos) << way;
  }
}
#endif

TEST(DocStatements, TheDocumentsPointTheWay) {
  const struct {
    const char* where;
    const char* says;
  } rows[] = {
      {"README.md", "`man -l doc/kwo.1` in the source tree (`man` comes with the man-db package"},
      {"doc/library.md", "with none of them on the calling thread alone"},
      {"include/kwo/kwo_parallel.h", "with none of them on the caller's thread alone"},
  };
  for (const auto& row : rows) EXPECT_NE(prose(row.where).find(row.says), std::string::npos) << row.where << ": " << row.says;
}

}  // namespace
