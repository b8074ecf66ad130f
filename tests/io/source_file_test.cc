// source_file_test.cc - a source read through its own descriptor answers every call as a C
// stream over the same file does: the same bytes and counts for reads of any size (below,
// across and beyond its buffer), the same position, the same sticky end, the same seeks, the
// same error; and the open refuses what openSource() refuses, with its message.
#include <fcntl.h>
#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <vector>

#include "common/report.h"
#include "io/endpoints.h"
#include "io/source_file.h"
#include "support/process_runner.h"

namespace kwo::test {
namespace {

using io::SourceFile;

std::string bytesOf(std::size_t size) {
  std::string bytes(size, '\0');
  for (std::size_t i = 0; i < size; ++i) bytes[i] = static_cast<char>((i * 131 + i / 977) & 0xFF);
  return bytes;
}

// One step of a walk through a source, done alike on a stream and on a SourceFile.
struct Step {
  enum Kind { read, seek, tell } kind;
  long long amount; // bytes to read, or the offset of a seek
  int origin = SEEK_SET;
};

TEST(SourceFileReads, AnswerAsAStreamDoes) {
  TempDir dir;
  // A file of a few buffers and one of many.
  for (const std::size_t size : {std::size_t{20000}, std::size_t{200000}}) {
    SCOPED_TRACE(size);
    const std::string name = dir.file("data" + std::to_string(size));
    ASSERT_TRUE(writeFile(name, bytesOf(size)));
    const std::vector<std::vector<Step>> walks = {
        // Small reads through the buffer, then one that crosses it and one past the end.
        {{Step::read, 4}, {Step::read, 3}, {Step::tell, 0}, {Step::read, 4090}, {Step::read, 9000}, {Step::tell, 0},
         {Step::read, 9000}, {Step::tell, 0}, {Step::read, 1}},
        // Reads of whole buffers and more, straight after a partly used buffer.
        {{Step::read, 1}, {Step::read, 8192}, {Step::read, 4096}, {Step::read, 4095}, {Step::tell, 0},
         {Step::read, 100000}},
        // Seeks: relative to what was handed out (not to the buffer's end), from the start, from the end,
        // before the start (refused), and a read after the end seen, which a seek clears.
        {{Step::read, 10}, {Step::seek, 5, SEEK_CUR}, {Step::tell, 0}, {Step::read, 6}, {Step::seek, -3, SEEK_CUR},
         {Step::read, 6}, {Step::seek, 19990, SEEK_SET}, {Step::read, 100}, {Step::read, 5},
         {Step::seek, -10, SEEK_END},
         {Step::read, 4}, {Step::tell, 0}, {Step::seek, -1, SEEK_SET}, {Step::tell, 0}, {Step::read, 2},
         {Step::seek, 30000, SEEK_SET}, {Step::read, 2}, {Step::tell, 0}},
        // Nothing asked.
        {{Step::read, 0}, {Step::tell, 0}, {Step::read, 20000}, {Step::read, 0}},
    };
    for (std::size_t w = 0; w < walks.size(); ++w) {
      SCOPED_TRACE("walk " + std::to_string(w));
      std::FILE* stream = std::fopen(name.c_str(), "rb");
      ASSERT_NE(stream, nullptr);
      SourceFile source;
      ASSERT_TRUE(source.open(name.c_str(), false));
      ASSERT_EQ(source.stream(), nullptr); // read through its descriptor
      for (std::size_t s = 0; s < walks[w].size(); ++s) {
        SCOPED_TRACE("step " + std::to_string(s));
        const Step& step = walks[w][s];
        switch (step.kind) {
          case Step::read: {
            std::string expected(static_cast<std::size_t>(step.amount), '\0');
            std::string got(static_cast<std::size_t>(step.amount), '\0');
            const std::size_t expectedCount = std::fread(expected.data(), 1, expected.size(), stream);
            ASSERT_EQ(source.read(got.data(), got.size()), expectedCount);
            EXPECT_EQ(got.substr(0, expectedCount), expected.substr(0, expectedCount));
            break;
          }
          case Step::seek:
            EXPECT_EQ(source.seek(step.amount, step.origin), PLATFORM_seek(stream, step.amount, step.origin));
            break;
          case Step::tell:
            EXPECT_EQ(source.tell(), PLATFORM_tell(stream));
            break;
        }
        EXPECT_EQ(source.atEnd(), std::feof(stream) != 0);
        EXPECT_EQ(source.failed(), std::ferror(stream) != 0);
      }
      std::fclose(stream);
    }
  }
}

TEST(SourceFileReads, AFailedReadStaysFailedAsOnAStream) {
  // Reading a process's memory at offset 0 fails (nothing is mapped there).
  std::FILE* stream = std::fopen("/proc/self/mem", "rb");
  if (stream == nullptr) GTEST_SKIP() << "no /proc/self/mem";
  SourceFile source;
  ASSERT_TRUE(source.open("/proc/self/mem", false));
  char a[16], b[16];
  EXPECT_EQ(source.read(a, sizeof a), std::fread(b, 1, sizeof b, stream));
  EXPECT_TRUE(std::ferror(stream) != 0);
  EXPECT_TRUE(source.failed());
  EXPECT_EQ(source.read(a, sizeof a), 0u);
  EXPECT_TRUE(source.failed());
  std::fclose(stream);
}

TEST(SourceFileOpens, RefusesWhatAStreamSourceRefusesWithItsMessage) {
  TempDir dir;
  const std::vector<std::string> names = {dir.file("missing"), dir.path()};
  for (const std::string& name : names) {
    SCOPED_TRACE(name);
    std::string streamSaid, sourceSaid;
    {
      const report::Capture capture(&streamSaid);
      EXPECT_EQ(io::openSource(name.c_str()), nullptr);
    }
    SourceFile source;
    {
      const report::Capture capture(&sourceSaid);
      EXPECT_FALSE(source.open(name.c_str(), false));
    }
    EXPECT_FALSE(source.isOpen());
    EXPECT_FALSE(sourceSaid.empty());
    EXPECT_EQ(sourceSaid, streamSaid);
  }
}

TEST(SourceFileOpens, KnowsItsFileAndKeepsStandardInputAStream) {
  TempDir dir;
  const std::string name = dir.file("data");
  ASSERT_TRUE(writeFile(name, bytesOf(100)));
  SourceFile described;
  ASSERT_TRUE(described.open(name.c_str(), false));
  PLATFORM_FileStatus byName, byDescriptor;
  ASSERT_TRUE(PLATFORM_statName(name.c_str(), &byName));
  ASSERT_TRUE(described.status(&byDescriptor));
  EXPECT_TRUE(PLATFORM_sameFile(byName, byDescriptor));
  EXPECT_TRUE(byDescriptor.isRegular);
  EXPECT_EQ(byDescriptor.size, 100u);
  EXPECT_EQ(byDescriptor.modifiedSeconds, byName.modifiedSeconds);
  SourceFile regular;  // a regular file stays on its descriptor; what is not regular is a stream
  ASSERT_TRUE(regular.open(name.c_str(), true));
  EXPECT_EQ(regular.stream(), nullptr);
  SourceFile device;
  ASSERT_TRUE(device.open("/dev/null", true));
  EXPECT_NE(device.stream(), nullptr);
  EXPECT_FALSE(device.isStdin());
  SourceFile plainDevice;
  ASSERT_TRUE(plainDevice.open("/dev/null", false));
  EXPECT_EQ(plainDevice.stream(), nullptr);
  const bool inputWasOpen = fcntl(0, F_GETFD) != -1;
  SourceFile input;
  ASSERT_TRUE(input.open(io::kStdinName, false));
  EXPECT_EQ(input.stream(), stdin);
  EXPECT_TRUE(input.isStdin());
  input.close();
  EXPECT_EQ(fcntl(0, F_GETFD) != -1, inputWasOpen); // standard input is never closed by its source
}

}  // namespace
}  // namespace kwo::test
