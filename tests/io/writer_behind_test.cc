// The writer behind given whole blocks where they lie (the parallel decoder's slots): written now
// while a stream's output is small or goes to a character device, else on the writer's thread,
// in order, and a block's memory is the caller's again only once it is written.
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "io/io_test_helpers.h"
#include "io/writer_behind.h"

namespace kwo::test::io {
namespace {

using kwo::io::SparseMode;
using kwo::io::WriterBehind;
using kwo::report::Exit;

constexpr std::size_t kBlock = std::size_t{3} << 19;  // 1.5 MB: the first block fills a chunk

// Each block is overwritten as soon as the writer says it is written: the file still holds what
// the blocks held, so nothing was read from a block after that.
TEST(WriterBehind, BlocksAreWrittenInOrderBeforeTheirMemoryIsGivenBack) {
  TempDir dir;
  const std::string path = dir.file("out");
  std::FILE* out = std::fopen(path.c_str(), "wb");
  ASSERT_NE(out, nullptr);
  WriterBehind writer;
  writer.begin(out, SparseMode::off);
  std::vector<std::string> blocks;
  for (std::uint64_t i = 0; i < 6; ++i) blocks.push_back(generated(DataKind::Text, kBlock, i + 1));
  const std::string expected = blocks[0] + blocks[1] + blocks[2] + blocks[3] + blocks[4] + blocks[5];

  std::vector<std::uint64_t> turns;
  for (std::string& block : blocks) {
    std::uint64_t turn = 99;
    ASSERT_EQ(writer.putBlock(block.data(), block.size(), 65536, &turn), Exit::success);
    turns.push_back(turn);
    if (turns.size() >= 3) {
      /* Two blocks back: the caller may take its memory once the writer is done with it. */
      std::string& old = blocks[turns.size() - 3];
      writer.waitWritten(turns[turns.size() - 3]);
      EXPECT_TRUE(writer.written(turns[turns.size() - 3]));
      old.assign(old.size(), '#');
    }
  }
  EXPECT_EQ(turns[0], 0u) << "the first block of a stream is written as it comes";
  for (std::size_t i = 1; i < turns.size(); ++i) EXPECT_GT(turns[i], turns[i - 1]) << "block " << i;
  ASSERT_EQ(writer.finish(), Exit::success);
  ASSERT_EQ(std::fclose(out), 0);
  EXPECT_TRUE(readFile(path) == expected);
}

// A character device gets every block as it comes: there is nothing to wait for.
TEST(WriterBehind, BlocksToACharacterDeviceAreWrittenNow) {
  std::FILE* out = std::fopen("/dev/null", "wb");
  ASSERT_NE(out, nullptr);
  EXPECT_FALSE(WriterBehind::writesBehind(out));
  WriterBehind writer;
  writer.begin(out, SparseMode::off);
  const std::string block = generated(DataKind::Text, kBlock, 5);
  for (int i = 0; i < 4; ++i) {
    std::uint64_t turn = 99;
    ASSERT_EQ(writer.putBlock(block.data(), block.size(), 65536, &turn), Exit::success);
    EXPECT_EQ(turn, 0u) << "block " << i;
  }
  EXPECT_EQ(writer.finish(), Exit::success);
  std::fclose(out);
}

}  // namespace
}  // namespace kwo::test::io
