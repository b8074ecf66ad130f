// The sparse writer: which zeros become holes, how the skipping carries over from one piece to
// the next, and that decoded files really have holes (and the right length) while --no-sparse and
// standard output get every byte.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "io/io_test_helpers.h"
#include "io/prefs.h"
#include "io/sparse_writer.h"

namespace kwo::test::io {
namespace {

// A temporary file opened for writing, read back after closing.
struct Output {
  TempDir dir;
  std::string path = dir.file("out");
  std::FILE* stream = std::fopen(path.c_str(), "wb");
  std::string finish() {
    std::fclose(stream);
    stream = nullptr;
    return readFile(path);
  }
  ~Output() {
    if (stream != nullptr) std::fclose(stream);
  }
};

TEST(SparseWriter, ZeroPiecesAreCountedNotWritten) {
  Output out;
  const std::string zeros(13, '\0');
  std::uint32_t pending = 0;
  EXPECT_EQ(kwo::io::writeSparse(out.stream, zeros.data(), zeros.size(), kwo::io::SparseMode::automatic, &pending),
            kwo::report::Exit::success);
  EXPECT_EQ(pending, 13u);
  EXPECT_EQ(std::ftell(out.stream), 0);
  // Data that follows first skips the pending zeros.
  EXPECT_EQ(kwo::io::writeSparse(out.stream, "abc", 3, kwo::io::SparseMode::automatic, &pending),
            kwo::report::Exit::success);
  EXPECT_EQ(pending, 0u);
  EXPECT_EQ(out.finish(), zeros + "abc");
  // More than a gigabyte of zeros pending: a gigabyte is skipped at once, then the rest.
  Output far;
  pending = (1u << 30) + 5;
  EXPECT_EQ(kwo::io::writeSparse(far.stream, "abc", 3, kwo::io::SparseMode::automatic, &pending),
            kwo::report::Exit::success);
  EXPECT_EQ(pending, 0u);
  EXPECT_EQ(std::ftell(far.stream), (1L << 30) + 8);
}

TEST(SparseWriter, OnlyLeadingWordsOfASegmentAreSkipped) {
  struct Case {
    const char* name;
    std::string piece;
    std::uint32_t pendingAfter;  // zeros left pending after the piece
  };
  const std::string segment(32768, '\0');
  const Case cases[] = {
      // Zeros after the first non-zero word of a segment are written, not skipped.
      {"zerosAfterData", std::string(16, '\0') + "12345678" + std::string(4096, '\0'), 0},
      // A whole zero segment, then a segment with data in its middle word.
      {"zeroSegmentThenData", segment + std::string(800, '\0') + "data0000" + std::string(100, 'x'), 0},
      // The trailing partial word: its leading zero bytes are skipped.
      {"partialWordZeros", "abcdefgh" + std::string(5, '\0'), 5},
      {"partialWordData", "abcdefgh" + std::string(3, '\0') + "yz", 0},
      // A piece ending in a zero segment leaves those zeros pending.
      {"endsWithZeroSegment", std::string(100, 'q') + std::string(32768 - 100, 'r') + segment, 32768},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Output out;
    std::uint32_t pending = 0;
    EXPECT_EQ(kwo::io::writeSparse(out.stream, c.piece.data(), c.piece.size(), kwo::io::SparseMode::automatic, &pending),
              kwo::report::Exit::success);
    EXPECT_EQ(pending, c.pendingAfter);
    if (pending != 0) kwo::io::finishSparse(out.stream, pending);
    EXPECT_TRUE(out.finish() == c.piece);
  }
}

TEST(SparseWriter, OffAndStandardOutputWriteEverything) {
  Output out;
  const std::string zeros(70000, '\0');
  std::uint32_t pending = 0;
  EXPECT_EQ(kwo::io::writeSparse(out.stream, zeros.data(), zeros.size(), kwo::io::SparseMode::off, &pending),
            kwo::report::Exit::success);
  EXPECT_EQ(pending, 0u);
  EXPECT_EQ(std::ftell(out.stream), 70000);
}

TEST(SparseWriter, FinishingGivesTheFullLength) {
  Output out;
  const std::string zeros(1 << 20, '\0');
  std::uint32_t pending = 0;
  for (int i = 0; i < 3; ++i)
    EXPECT_EQ(kwo::io::writeSparse(out.stream, zeros.data(), zeros.size(), kwo::io::SparseMode::forced, &pending),
              kwo::report::Exit::success);
  EXPECT_EQ(pending, 3u << 20);
  EXPECT_EQ(kwo::io::finishSparse(out.stream, pending), kwo::report::Exit::success);
  EXPECT_EQ(out.finish(), std::string(3u << 20, '\0'));
}

// Decoded through the real program: holes for zeros, bytes for everything else.
TEST(SparseOutput, ZerosBecomeHolesUnlessSparseIsOff) {
  TempDir dir;
  const std::string zeros(1 << 20, '\0');
  const std::string withData = std::string(1 << 20, '\0') + "middle" + std::string(1 << 20, '\0') + "end";
  for (const std::string* data : {&zeros, &withData}) {
    ASSERT_TRUE(writeFile(dir.file("z"), *data));
    ASSERT_EQ(kwo({"-f", dir.file("z"), dir.file("z.kwo")}).exitStatus, 0);

    ProcessResult r = kwo({"-d", "-f", dir.file("z.kwo"), dir.file("sparse")});
    ASSERT_EQ(r.exitStatus, 0) << r.err;
    const struct stat sparse = statOf(dir.file("sparse"));
    EXPECT_EQ(static_cast<std::size_t>(sparse.st_size), data->size());
    EXPECT_LT(static_cast<std::size_t>(sparse.st_blocks) * 512, data->size() / 8) << "no holes";
    EXPECT_TRUE(readFile(dir.file("sparse")) == *data);

    r = kwo({"-d", "-f", "--no-sparse", dir.file("z.kwo"), dir.file("full")});
    ASSERT_EQ(r.exitStatus, 0) << r.err;
    const struct stat full = statOf(dir.file("full"));
    EXPECT_EQ(static_cast<std::size_t>(full.st_size), data->size());
    EXPECT_GE(static_cast<std::size_t>(full.st_blocks) * 512, data->size()) << "--no-sparse left holes";
    EXPECT_TRUE(readFile(dir.file("full")) == *data);
  }
}

// Where a file's data and holes lie, as the system reports them: offsets where each changes.
std::vector<off_t> layoutOf(const std::string& path) {
  std::vector<off_t> changes;
  const int fd = ::open(path.c_str(), O_RDONLY);
  EXPECT_GE(fd, 0) << path;
  if (fd < 0) return changes;
  const off_t end = ::lseek(fd, 0, SEEK_END);
  for (off_t at = 0; at < end;) {
    const off_t data = ::lseek(fd, at, SEEK_DATA);
    if (data < 0) break;
    const off_t hole = ::lseek(fd, data, SEEK_HOLE);
    changes.push_back(data);
    changes.push_back(hole);
    at = hole;
  }
  ::close(fd);
  return changes;
}

// A frame of several 4 MB blocks, whose output is written behind (on a thread of its own) by
// one worker and by several: the same bytes, and the holes in the same places, ending in one.
TEST(SparseOutput, HolesAreTheSameWithOneWorkerAndWithSeveral) {
  TempDir dir;
  std::string data;
  for (int i = 0; i < 4; ++i) data += generated(DataKind::Text, 1500000, i + 1) + std::string(2500000, '\0');
  data += std::string(3000000, '\0');
  ASSERT_TRUE(writeFile(dir.file("z"), data));
  ASSERT_EQ(kwo({"-q", "-f", "-T1", dir.file("z"), dir.file("z.kwo")}).exitStatus, 0);
  std::vector<off_t> layouts[2];
  const char* workers[2] = {"-T1", "-T4"};
  for (int i = 0; i < 2; ++i) {
    SCOPED_TRACE(workers[i]);
    const std::string out = dir.file(std::string("out") + workers[i]);
    const ProcessResult r = kwo({"-q", "-d", "-f", workers[i], dir.file("z.kwo"), out});
    ASSERT_EQ(r.exitStatus, 0) << r.err;
    EXPECT_TRUE(readFile(out) == data);
    EXPECT_LT(static_cast<std::size_t>(statOf(out).st_blocks) * 512, data.size() / 2) << "no holes";
    layouts[i] = layoutOf(out);
  }
  EXPECT_EQ(layouts[1], layouts[0]);
}

TEST(SparseOutput, StandardOutputGetsEveryByte) {
  const std::string data = std::string(300000, '\0') + "x" + std::string(300000, '\0');
  const std::string compressed = compressPiped(data);
  EXPECT_TRUE(decompressPiped(compressed) == data);
  // Forcing holes onto a pipe cannot work, and says so.
  const ProcessResult r = kwo({"-dc", "--sparse"}, compressed);
  EXPECT_TRUE(isFatal(r, 72, "Sparse skip error(29): Illegal seek ; try --no-sparse"));
}

TEST(SparseOutput, LegacyAndCopiedStreamsAreSparseToo) {
  TempDir dir;
  const std::string zeros(2 << 20, '\0');
  ASSERT_TRUE(writeFile(dir.file("z.kwo"), compressPiped(zeros, {"-l"})));
  ASSERT_EQ(kwo({"-d", "-f", dir.file("z.kwo"), dir.file("z")}).exitStatus, 0);
  struct stat st = statOf(dir.file("z"));
  EXPECT_EQ(static_cast<std::size_t>(st.st_size), zeros.size());
  EXPECT_LT(static_cast<std::size_t>(st.st_blocks) * 512, zeros.size() / 8);

  // Unrecognised data copied with -dcf; standard output is a file here, so --sparse applies.
  const std::string foreign = "FOREIGN!" + std::string(1 << 20, '\0');
  ASSERT_TRUE(writeFile(dir.file("foreign"), foreign));
  for (const bool forced : {true, false}) {
    SCOPED_TRACE(forced);
    ProcessOptions options;
    options.program = KWO_BINARY;
    options.args = {"-dcf", dir.file("foreign")};
    if (forced) options.args.push_back("--sparse");
    options.stdoutKind = StreamKind::File;
    options.stdoutPath = dir.file("copied");
    const ProcessResult r = runProcess(options);
    ASSERT_EQ(r.exitStatus, 0) << r.err;
    st = statOf(dir.file("copied"));
    EXPECT_TRUE(readFile(dir.file("copied")) == foreign);
    if (forced) {
      EXPECT_LT(static_cast<std::size_t>(st.st_blocks) * 512, foreign.size() / 8);
    } else {
      EXPECT_GE(static_cast<std::size_t>(st.st_blocks) * 512, foreign.size()) << "standard output is written in full";
    }
  }
}

}  // namespace
}  // namespace kwo::test::io
