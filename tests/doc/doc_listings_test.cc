// doc_listings_test.cc - the byte listings and test vectors of doc/ are checked against the code.
//
// The format documents show blocks, frames and streams as fenced listings with the info string
// "hex NAME", each followed by a "text NAME" listing with what it decodes to. These tests read
// the listings out of the markdown files themselves and decode them (block listings with the
// block decoder, frame and stream listings with the frame decoder and with the tool, legacy
// listings with the tool), and they recompute every row of the hash document's vector table, so
// a document cannot drift from what the library does. The code excerpts of the library guide
// must stand word for word in the example programs they name, which the build runs as tests.
#include <gtest/gtest.h>

#include <cstdint>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "kwo/kwo.h"
#include "kwo/kwo_frame.h"
#include "kwo/vrn.h"
#include "support/process_runner.h"

namespace {

std::string readDoc(const std::string& name) {
  std::ifstream in(std::string(KWO_SOURCE_DIR) + "/doc/" + name, std::ios::binary);
  EXPECT_TRUE(in.good()) << "cannot read doc/" << name;
  std::ostringstream s;
  s << in.rdbuf();
  return s.str();
}

std::vector<std::string> lines(const std::string& text) {
  std::vector<std::string> out;
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);) out.push_back(line);
  return out;
}

// The fenced listings of a document in order, each with its info string ("hex frame-compressed",
// ...). A listing's content is its lines joined with "\n", without a final newline.
std::vector<std::pair<std::string, std::string>> fencedListings(const std::string& doc) {
  std::vector<std::pair<std::string, std::string>> listings;
  const std::vector<std::string> all = lines(doc);
  for (size_t i = 0; i < all.size(); i++) {
    if (all[i].rfind("```", 0) != 0 || all[i].size() == 3) continue;
    const std::string info = all[i].substr(3);
    std::string content;
    size_t j = i + 1;
    for (; j < all.size() && all[j].rfind("```", 0) != 0; j++) {
      if (j > i + 1) content += "\n";
      content += all[j];
    }
    EXPECT_LT(j, all.size()) << "unterminated listing " << info;
    listings.emplace_back(info, content);
    i = j;
  }
  return listings;
}

// The bytes of a hex listing: the hex pairs of each line, up to a "#" comment.
std::string hexBytes(const std::string& listing, const std::string& name) {
  std::string bytes;
  for (std::string line : lines(listing)) {
    line = line.substr(0, line.find('#'));
    std::istringstream words(line);
    for (std::string word; words >> word;) {
      EXPECT_EQ(word.size(), 2u) << name << ": not a byte: " << word;
      bytes.push_back(static_cast<char>(std::stoul(word, nullptr, 16)));
    }
  }
  return bytes;
}

struct Example {
  std::string doc;
  std::string name;
  std::string bytes;
  std::string content;
};

// Every "hex NAME" listing of the document, with its "text NAME" listing.
std::vector<Example> examples(const std::string& docName) {
  std::vector<Example> out;
  std::map<std::string, std::string> listings;
  for (const auto& [info, body] : fencedListings(readDoc(docName))) {
    EXPECT_TRUE(listings.emplace(info, body).second) << docName << ": two listings named " << info;
  }
  for (const auto& [info, body] : listings) {
    if (info.rfind("hex ", 0) != 0) continue;
    const std::string name = info.substr(4);
    const auto text = listings.find("text " + name);
    EXPECT_NE(text, listings.end()) << docName << ": listing " << name << " has no text listing";
    if (text == listings.end()) continue;
    out.push_back({docName, name, hexBytes(body, name), text->second});
  }
  return out;
}

bool startsWith(const std::string& s, const char* prefix) { return s.rfind(prefix, 0) == 0; }

// The examples of a document, which must have some; the prefix of each name says how it is
// decoded and must be one of those given.
std::vector<Example> examplesOf(const std::string& docName, const std::vector<const char*>& prefixes) {
  const std::vector<Example> all = examples(docName);
  EXPECT_FALSE(all.empty()) << docName << " has no examples";
  for (const Example& e : all) {
    bool known = false;
    for (const char* prefix : prefixes) known = known || startsWith(e.name, prefix);
    EXPECT_TRUE(known) << docName << ": " << e.name << " is no kind of listing this test decodes";
  }
  return all;
}

// Decodes a whole stream of frames with the library: fed at once, and one byte per call.
std::string frameDecode(const std::string& stream, bool bytePerCall) {
  KWOF_DecompressionContext* context = nullptr;
  EXPECT_FALSE(KWOF_isError(KWOF_createDecompressionContext(&context, KWOF_VERSION)));
  std::string out;
  size_t pos = 0;
  size_t hint = 1;
  char buffer[256];
  int idle = 0;
  while (pos < stream.size() || hint != 0) {
    size_t srcSize = bytePerCall ? std::min<size_t>(1, stream.size() - pos) : stream.size() - pos;
    size_t dstSize = sizeof buffer;
    hint = KWOF_decodeChunk(context, buffer, &dstSize, stream.data() + pos, &srcSize, nullptr);
    if (KWOF_isError(hint)) {
      ADD_FAILURE() << "frame decoder: " << KWOF_errorName(hint);
      break;
    }
    pos += srcSize;
    out.append(buffer, dstSize);
    idle = (srcSize == 0 && dstSize == 0) ? idle + 1 : 0;
    if (idle > 2) {
      ADD_FAILURE() << "frame decoder stopped with " << stream.size() - pos << " bytes left, hint " << hint;
      break;
    }
  }
  EXPECT_EQ(KWOF_freeDecompressionContext(context), 0u) << "the stream did not end on a frame boundary";
  return out;
}

TEST(DocListings, BlockExamplesDecodeToTheirText) {
  for (const Example& e : examplesOf("block-format.md", {"block-"})) {
    SCOPED_TRACE(e.name);
    const int size = static_cast<int>(e.content.size());
    for (const int capacity : {size, size + 100}) {
      std::vector<char> out(static_cast<size_t>(capacity) + 1);
      const int r = KWO_decodeSafe(e.bytes.data(), out.data(), static_cast<int>(e.bytes.size()), capacity);
      ASSERT_EQ(r, size) << "capacity " << capacity;
      EXPECT_EQ(std::string(out.data(), static_cast<size_t>(r)), e.content);
    }
    // The listing is what the fast compressor writes for that text.
    std::vector<char> packed(static_cast<size_t>(KWO_maxCompressedSize(size)));
    const int n = KWO_encode(e.content.data(), packed.data(), size, static_cast<int>(packed.size()));
    EXPECT_EQ(std::string(packed.data(), static_cast<size_t>(n)), e.bytes);
  }
}

TEST(DocListings, FrameExamplesDecodeToTheirText) {
  for (const Example& e : examplesOf("frame-format.md", {"frame-", "stream-"})) {
    SCOPED_TRACE(e.name);
    EXPECT_EQ(frameDecode(e.bytes, false), e.content);
    EXPECT_EQ(frameDecode(e.bytes, true), e.content);
  }
}

// The frame listings that stand alone are what the whole-buffer compressor writes, given the
// header fields the listing shows.
TEST(DocListings, FrameExamplesAreWhatTheCompressorWrites) {
  for (const Example& e : examples("frame-format.md")) {
    if (!startsWith(e.name, "frame-")) continue;
    SCOPED_TRACE(e.name);
    KWOF_DecompressionContext* context = nullptr;
    ASSERT_FALSE(KWOF_isError(KWOF_createDecompressionContext(&context, KWOF_VERSION)));
    KWOF_Preferences prefs{};
    size_t consumed = e.bytes.size();
    ASSERT_FALSE(KWOF_isError(KWOF_readFrameInfo(context, &prefs.info, e.bytes.data(), &consumed)));
    KWOF_freeDecompressionContext(context);
    std::vector<char> frame(KWOF_frameBound(e.content.size(), &prefs));
    const size_t n = KWOF_encodeFrameStandalone(frame.data(), frame.size(), e.content.data(), e.content.size(), &prefs);
    ASSERT_FALSE(KWOF_isError(n)) << KWOF_errorName(n);
    EXPECT_EQ(std::string(frame.data(), n), e.bytes);
  }
}

// Frames, streams and legacy containers, as files of the tool: `kwo -d` decodes each listing.
TEST(DocListings, TheToolDecodesEveryStreamListing) {
  const std::vector<std::pair<const char*, std::vector<const char*>>> docs = {
      {"frame-format.md", {"frame-", "stream-"}}, {"legacy-format.md", {"legacy-"}}};
  for (const auto& [doc, prefixes] : docs) {
    for (const Example& e : examplesOf(doc, prefixes)) {
      SCOPED_TRACE(e.name);
      const kwo::test::ProcessResult tool = kwo::test::runProgram(KWO_BINARY, {"-d", "-c", "-q"}, e.bytes);
      EXPECT_EQ(tool.exitStatus, 0) << tool.err;
      EXPECT_EQ(tool.out, e.content);
    }
  }
}

// An input cell of the vector table: `"text"` is those bytes, `00..0E` a run of byte values.
std::string vectorInput(const std::string& cell) {
  EXPECT_GE(cell.size(), 4u) << cell;
  const std::string inner = cell.substr(1, cell.size() - 2);  // without the backticks
  if (inner.front() == '"') return inner.substr(1, inner.size() - 2);
  const unsigned first = static_cast<unsigned>(std::stoul(inner.substr(0, 2), nullptr, 16));
  const unsigned last = static_cast<unsigned>(std::stoul(inner.substr(4, 2), nullptr, 16));
  std::string bytes;
  for (unsigned b = first; b <= last; b++) bytes.push_back(static_cast<char>(b));
  return bytes;
}

std::vector<std::string> tableCells(const std::string& row) {
  std::vector<std::string> cells;
  std::istringstream in(row.substr(1));
  for (std::string cell; std::getline(in, cell, '|');) {
    const size_t a = cell.find_first_not_of(' ');
    const size_t b = cell.find_last_not_of(' ');
    cells.push_back(a == std::string::npos ? "" : cell.substr(a, b - a + 1));
  }
  return cells;
}

TEST(DocListings, HashVectorsMatchTheLibrary) {
  int rows = 0;
  for (const std::string& line : lines(readDoc("hashes.md"))) {
    if (!startsWith(line, "| `")) continue;
    const std::vector<std::string> cells = tableCells(line);
    ASSERT_EQ(cells.size(), 5u) << line;
    SCOPED_TRACE(line);
    const std::string input = vectorInput(cells[0]);
    EXPECT_EQ(input.size(), std::stoul(cells[1]));
    const uint64_t seed = std::stoull(cells[2]);
    const uint32_t want32 = static_cast<uint32_t>(std::stoul(cells[3], nullptr, 16));
    const uint64_t want64 = std::stoull(cells[4], nullptr, 16);
    EXPECT_EQ(VRN32_hash(input.data(), input.size(), static_cast<uint32_t>(seed)), want32);
    EXPECT_EQ(VRN64_hash(input.data(), input.size(), seed), want64);
    // Streaming, in pieces of 7 bytes, gives the same values.
    VRN32_State s32;
    VRN64_State s64;
    VRN32_reset(&s32, static_cast<uint32_t>(seed));
    VRN64_reset(&s64, seed);
    for (size_t i = 0; i < input.size(); i += 7) {
      const size_t n = std::min<size_t>(7, input.size() - i);
      VRN32_update(&s32, input.data() + i, n);
      VRN64_update(&s64, input.data() + i, n);
    }
    EXPECT_EQ(VRN32_digest(&s32), want32);
    EXPECT_EQ(VRN64_digest(&s64), want64);
    rows++;
  }
  EXPECT_GT(rows, 0) << "no vector rows found in doc/hashes.md";
}

TEST(DocListings, LibraryGuideExcerptsStandInTheirPrograms) {
  int excerpts = 0;
  for (const auto& [info, body] : fencedListings(readDoc("library.md"))) {
    if (!startsWith(info, "c ")) continue;
    const std::string file = info.substr(2);
    SCOPED_TRACE(file);
    ASSERT_TRUE(startsWith(file, "examples/"));
    std::ifstream in(std::string(KWO_SOURCE_DIR) + "/" + file, std::ios::binary);
    ASSERT_TRUE(in.good()) << "no program " << file;
    std::ostringstream program;
    program << in.rdbuf();
    EXPECT_NE(program.str().find(body + "\n"), std::string::npos) << "excerpt not in " << file << ":\n" << body;
    excerpts++;
  }
  EXPECT_GT(excerpts, 0) << "no excerpts found in doc/library.md";
}

}  // namespace
