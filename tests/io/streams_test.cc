// Decoding sources that hold several streams (frames, legacy streams, skippable frames), foreign
// data, and damaged input, through files and through pipes: what is decoded, what is said, and
// the exit status.
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "io/io_test_helpers.h"

namespace kwo::test::io {
namespace {

// Runs the kwo program as a child process on sources assembled in memory and checks its exit
// status, its error text and the bytes it produces. The plain inputs and their compressed forms
// are built once and shared through pieces(). The concatenation cases join them and pair each join
// with the plain text it must give, while the damage tests cut or alter copies. Successful runs
// are compared byte for byte, and failing ones go through isFatal with the expected status and
// message.
struct Pieces {
  std::string a = realData(150000);
  std::string b = mixedData(5000000, 4);
  std::string c = generated(DataKind::Text, 20000, 8);
  // Members are initialised in declaration order, so the plain texts must stay above the
  // compressed forms: moved up, this line would read a before it is constructed.
  std::string frameA = compressPiped(a);
  std::string frameB = compressPiped(b, {"-BD", "-B5"});
  std::string legacyA = compressPiped(a, {"-l"});
  std::string legacyC = compressPiped(c, {"-l"});
  // Block checksums and a stored content size give this frame optional fields that frameA lacks,
  // so the tests built on it cover those too.
  std::string frameC = compressPiped(c, {"-BX", "--content-size"});
};

// The static is built on the first call, which runs the compressor five times, and later calls
// return the same object. It is const because the tests in this process share it; a test that
// damages a stream must copy it first.
const Pieces& pieces() {
  static const Pieces p;
  return p;
}

struct ConcatCase {
  const char* name;
  std::string source;
  std::string decoded;
};

// Skippable frames add nothing to the decoded side, so each expected text is just the plain pieces
// in stream order. In "everything" that is a, c, b and c again, with both skippable frames leaving
// no trace.
std::vector<ConcatCase> concatCases() {
  const Pieces& p = pieces();
  return {
      {"frameSkippableFrame", p.frameA + skippableFrame("meta data") + p.frameB, p.a + p.b},
      {"skippableFirst", skippableFrame(std::string(100000, 'x'), 15) + p.frameC, p.c},
      {"emptySkippableLast", p.frameC + skippableFrame(""), p.c},
      {"twoLegacyStreams", p.legacyA + p.legacyC, p.a + p.c},
      {"legacyThenFrame", p.legacyC + p.frameA, p.c + p.a},
      {"frameThenLegacy", p.frameB + p.legacyC, p.b + p.c},
      {"everything", p.legacyA + skippableFrame("k", 3) + p.frameC + p.frameB + skippableFrame("zz") + p.legacyC,
       p.a + p.c + p.b + p.c},
  };
}

TEST(Concatenation, EveryMixDecodesFromFilesAndPipes) {
  for (const ConcatCase& c : concatCases()) {
    SCOPED_TRACE(c.name);
    TempDir dir;
    ASSERT_TRUE(writeFile(dir.file("in.kwo"), c.source));
    ProcessResult r = kwo({"-d", "-f", dir.file("in.kwo"), dir.file("out")});
    ASSERT_EQ(r.exitStatus, 0) << r.err;
    EXPECT_TRUE(readFile(dir.file("out")) == c.decoded);
    // The summary gives one total for the whole source, not one per stream: twoLegacyStreams must
    // report the size of a plus the size of c.
    char summary[128];
    std::snprintf(summary, sizeof summary, " : decoded %zu bytes \n", c.decoded.size());
    EXPECT_NE(r.err.find(summary), std::string::npos) << r.err;

    // A pipe cannot seek: skippable frames are read and dropped instead.
    r = kwo({"-d", "-c"}, c.source);
    ASSERT_EQ(r.exitStatus, 0) << r.err;
    EXPECT_TRUE(r.out == c.decoded);
  }
}

TEST(TrailingData, IsReportedWithItsPositionAndIsNotAnError) {
  const Pieces& p = pieces();
  TempDir dir;
  ASSERT_TRUE(writeFile(dir.file("in.kwo"), p.frameC + "0123456789"));
  const ProcessResult r = kwo({"-d", "-f", dir.file("in.kwo"), dir.file("out")});
  EXPECT_EQ(r.exitStatus, 0) << r.err;
  EXPECT_TRUE(readFile(dir.file("out")) == p.c);
  // The reported position lies behind the four bytes already read as a possible magic number, not
  // at the first foreign byte. After a frame of 1000 bytes the message says 1004.
  const std::string expected =
      "Stream followed by undecodable data at position " + std::to_string(p.frameC.size() + 4) + " \n";
  EXPECT_NE(r.err.find(expected), std::string::npos) << r.err;
}

TEST(TrailingData, OnAPipeHasNoPosition) {
  const Pieces& p = pieces();
  const ProcessResult r = kwo({"-d", "-c", "-v"}, p.frameC + "0123456789");
  EXPECT_EQ(r.exitStatus, 0) << r.err;
  EXPECT_TRUE(r.out == p.c);
  EXPECT_NE(r.err.find("Stream followed by undecodable data \n"), std::string::npos) << r.err;
}

TEST(PassThrough, ForeignDataIsCopiedOnlyWhenAskedTo) {
  const std::string text = "plain text, not compressed\n" + generated(DataKind::Text, 100000, 3);
  TempDir dir;
  ASSERT_TRUE(writeFile(dir.file("text"), text));
  struct Case {
    std::vector<std::string> args;
    int status;
  };
  // Copying needs decompression, -f and standard output together. Leaving out -f (-dc), naming an
  // output file (-d -f) or testing instead of decoding (-t -cf) each turns the same text into
  // fatal error 44.
  const Case cases[] = {
      {{"-dcf"}, 0},
      {{"-d", "-c", "-f"}, 0},
      {{"-dc"}, 44},
      {{"-d", "-f"}, 44},
      {{"-t", "-cf"}, 44},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(::testing::PrintToString(c.args));
    std::vector<std::string> args = c.args;
    args.push_back(dir.file("text"));
    // Matches only the {"-d", "-f"} row, the one without -c or -t, and gives it a named output.
    // The other -d rows have one or three arguments, or hold -dc in a single one.
    if (c.args[0] == "-d" && c.args.size() == 2) args.push_back(dir.file("out"));
    const ProcessResult r = kwo(args);
    if (c.status == 0) {
      EXPECT_EQ(r.exitStatus, 0) << r.err;
      EXPECT_TRUE(r.out == text);
    } else {
      EXPECT_TRUE(isFatal(r, 44, "Unrecognized header : file cannot be decoded"));
      EXPECT_TRUE(r.out.empty());
    }
  }
}

TEST(PassThrough, KwocatCopiesForeignDataAndDecodesFrames) {
  const Pieces& p = pieces();
  TempDir dir;
  ASSERT_TRUE(writeFile(dir.file("text"), "just some words\n"));
  ASSERT_TRUE(writeFile(dir.file("c.kwo"), p.frameC));
  ProcessOptions options;
  options.program = KWO_BINARY;
  // The program name alone selects this behaviour, as no option is passed. The text file comes
  // again after the frame to show that copying still works once a stream has been decoded.
  options.argv0 = "kwocat";
  options.args = {dir.file("text"), dir.file("c.kwo"), dir.file("text")};
  const ProcessResult r = runProcess(options);
  EXPECT_EQ(r.exitStatus, 0) << r.err;
  EXPECT_TRUE(r.out == "just some words\n" + p.c + "just some words\n");
}

TEST(ShortInput, EmptyDecodesToNothingAndOneToThreeBytesAreFatal) {
  TempDir dir;
  ASSERT_TRUE(writeFile(dir.file("empty.kwo"), ""));
  ProcessResult r = kwo({"-d", "-f", dir.file("empty.kwo"), dir.file("out")});
  EXPECT_EQ(r.exitStatus, 0) << r.err;
  EXPECT_TRUE(fileExists(dir.file("out")));
  EXPECT_TRUE(readFile(dir.file("out")).empty());
  EXPECT_NE(r.err.find(" : decoded 0 bytes \n"), std::string::npos) << r.err;
  // None of these literals contains a zero byte, so the conversion from const char* keeps their
  // full lengths of one, two and three.
  for (const std::string bytes : {"\x04", "\x04\x22", "\x04\x22\x4D"}) {
    ASSERT_TRUE(writeFile(dir.file("short.kwo"), bytes));
    r = kwo({"-d", "-f", dir.file("short.kwo"), dir.file("out")});
    EXPECT_TRUE(isFatal(r, 40, "Unrecognized header : Magic Number unreadable")) << bytes.size();
    // The same after a complete stream.
    ASSERT_TRUE(writeFile(dir.file("short.kwo"), pieces().frameC + bytes));
    r = kwo({"-d", "-f", dir.file("short.kwo"), dir.file("out")});
    EXPECT_TRUE(isFatal(r, 40, "Unrecognized header : Magic Number unreadable")) << bytes.size();
  }
}

TEST(Damage, TruncatedFramesEndWithUnfinishedStream) {
  const Pieces& p = pieces();
  TempDir dir;
  const std::string& frame = p.frameB;
  // Cuts in the header, in a block size word, inside a block, before the end mark and inside the
  // content checksum.
  const std::size_t cuts[] = {5, 7, 9, 12, 5000, frame.size() / 2, frame.size() - 8, frame.size() - 2};
  // Each cut keeps at least five bytes, so the magic number is complete. With only one to three
  // bytes left the program would stop with error 40 instead, as ShortInput shows.
  for (const std::size_t cut : cuts) {
    SCOPED_TRACE(cut);
    ASSERT_TRUE(writeFile(dir.file("cut.kwo"), frame.substr(0, cut)));
    const ProcessResult r = kwo({"-d", "-f", dir.file("cut.kwo"), dir.file("out")});
    EXPECT_TRUE(isFatal(r, 68, "Unfinished stream"));
    // Through a pipe the same.
    const ProcessResult piped = kwo({"-dc"}, frame.substr(0, cut));
    EXPECT_TRUE(isFatal(piped, 68, "Unfinished stream"));
  }
}

struct DamageCase {
  const char* name;
  std::vector<std::string> options;  // compression options of the damaged frame
  std::size_t offsetFromEnd;         // the byte flipped, counted from the end (0: header byte 5)
  const char* errorName;
};

TEST(Damage, CorruptionIsFatalWithTheDecodersErrorName) {
  const std::string data = generated(DataKind::Text, 300000, 12);
  // Offset 1 hits the content checksum, which ends the frame. With --no-frame-crc the last four
  // bytes are the end mark and the block checksum lies just before it, at offsets 5 to 8, so 6
  // falls inside it.
  const DamageCase cases[] = {
      {"contentChecksum", {}, 1, "ERROR_contentChecksum_invalid"},
      {"blockChecksum", {"-BX", "--no-frame-crc"}, 6, "ERROR_blockChecksum_invalid"},
      {"headerCheckByte", {}, 0, "ERROR_headerChecksum_invalid"},
  };
  for (const DamageCase& c : cases) {
    SCOPED_TRACE(c.name);
    std::string frame = compressPiped(data, c.options);
    // Guards the indexing below: on an empty or very short frame the subtraction would wrap around
    // or index 6 would be out of range.
    ASSERT_GT(frame.size(), 20u);
    // Zero cannot be a distance from the end, since it would point one past the last byte, so it
    // selects index 6, the header's check byte.
    const std::size_t at = c.offsetFromEnd == 0 ? 6 : frame.size() - c.offsetFromEnd;
    frame[at] = static_cast<char>(frame[at] ^ 0x10);
    const ProcessResult r = kwo({"-dc"}, frame);
    EXPECT_TRUE(isFatal(r, 66, std::string("Decompression error : ") + c.errorName));
  }
}

// A content checksum that does not match is found only at the end of the frame: a named output
// is removed then (it would look finished), while standard output has already passed every
// decoded byte on.
TEST(Damage, ChecksumMismatchRemovesTheNamedOutput) {
  const std::string data = mixedData(6000000, 21);
  std::string frame = compressPiped(data);
  frame[frame.size() - 1] = static_cast<char>(frame[frame.size() - 1] ^ 1);
  TempDir dir;
  ASSERT_TRUE(writeFile(dir.file("bad.kwo"), frame));
  ProcessResult r = kwo({"-d", "-f", "--no-sparse", "--rm", dir.file("bad.kwo"), dir.file("out")});
  EXPECT_TRUE(isFatal(r, 66, "Decompression error : ERROR_contentChecksum_invalid"));
  EXPECT_FALSE(fileExists(dir.file("out")));
  // Despite --rm the source must survive a failed decode, unchanged.
  EXPECT_TRUE(readFile(dir.file("bad.kwo")) == frame);
  r = kwo({"-dc", "--no-sparse"}, frame);
  EXPECT_TRUE(isFatal(r, 66, "Decompression error : ERROR_contentChecksum_invalid"));
  EXPECT_TRUE(r.out == data);
}

TEST(Damage, CorruptBlocksNeverCrashTheDecoder) {
  const std::string data = mixedData(400000, 31);
  for (const std::vector<std::string>& options :
       {std::vector<std::string>{"--no-frame-crc", "-B4"}, {"--no-frame-crc", "-BD", "-B4"}}) {
    const std::string frame = compressPiped(data, options);
    Rng rng(5);
    for (int trial = 0; trial < 12; ++trial) {
      std::string bad = frame;
      for (int k = 0; k < 4; ++k) {
        // Leaves the first 11 bytes alone: a 7-byte header and the 4-byte size of the first block.
        // Damage therefore lands in block data or later fields, and is not simply rejected at the
        // header.
        const std::size_t at = 11 + rng.below(bad.size() - 11);
        bad[at] = static_cast<char>(rng.byte());
      }
      const ProcessResult r = kwo({"-dc"}, bad);
      EXPECT_EQ(r.signal, 0) << "crashed";
      // A surviving mutation may decode (to wrong bytes); anything else is a reported fatal error.
      if (r.exitStatus != 0) {
        // The number in the message must equal the exit status, so a failure without its own
        // report does not pass.
        EXPECT_NE(r.err.find("Error " + std::to_string(r.exitStatus) + " : "), std::string::npos) << r.err;
      }
    }
  }
}

TEST(Damage, LegacyStreamFaults) {
  const Pieces& p = pieces();
  const std::string& legacy = p.legacyA;
  // Six bytes are the magic number and half of the four-byte block size.
  ProcessResult r = kwo({"-dc"}, legacy.substr(0, 6));
  EXPECT_TRUE(isFatal(r, 52, "Read error : cannot access block size "));
  r = kwo({"-dc"}, legacy.substr(0, legacy.size() - 10));
  EXPECT_TRUE(isFatal(r, 52, "Read error : cannot access compressed block !"));
  // A block that claims far more input than it holds cannot decode. The fixture is fixed data:
  // the other pieces change with the program's own bytes, and a block cut where a run of
  // literals happens to end is a valid block.
  std::string bad = p.legacyC;
  bad.resize(bad.size() - 200);
  // The size word at bytes 4 to 7 is rewritten, low byte first, to match the shortened block. If
  // the stream is 1000 bytes long, 800 remain and the size becomes 792, stored as 18 03 00 00 in
  // hex. With the old size the read would come up short and give error 52, as above, and the
  // decoder would never see the block.
  const auto size = static_cast<std::uint32_t>(bad.size() - 8);
  for (int i = 0; i < 4; ++i) bad[4 + i] = static_cast<char>(size >> (8 * i));
  r = kwo({"-dc"}, bad);
  EXPECT_TRUE(isFatal(r, 53, "Decoding Failed ! Corrupted input detected !"));
}

TEST(TestMode, DecodesEverythingAndWritesNothing) {
  const Pieces& p = pieces();
  TempDir dir;
  ASSERT_TRUE(writeFile(dir.file("x.kwo"), p.frameA + p.legacyC));
  ProcessResult r = kwo({"-t", dir.file("x.kwo")});
  EXPECT_EQ(r.exitStatus, 0) << r.err;
  EXPECT_TRUE(r.out.empty());
  EXPECT_FALSE(fileExists(dir.file("x")));
  r = kwo({"-t", "-m", dir.file("x.kwo"), dir.file("x.kwo")});
  EXPECT_EQ(r.exitStatus, 0) << r.err;
  EXPECT_FALSE(fileExists(dir.file("x")));
  // Testing must still detect damage although it writes nothing.
  ASSERT_TRUE(writeFile(dir.file("bad.kwo"), p.frameA.substr(0, 1000)));
  r = kwo({"-t", dir.file("bad.kwo")});
  EXPECT_TRUE(isFatal(r, 68, "Unfinished stream"));
}

TEST(SeveralFiles, DecodingNeedsTheExtension) {
  const Pieces& p = pieces();
  TempDir dir;
  ASSERT_TRUE(writeFile(dir.file("a.kwo"), p.frameA));
  // The content is a valid frame, so only the name can be the reason for skipping it. It stands
  // between two good files to show that decoding goes on after it.
  ASSERT_TRUE(writeFile(dir.file("b.txt"), p.frameC));
  ASSERT_TRUE(writeFile(dir.file("c.kwo"), p.frameC));
  const ProcessResult r = kwo({"-d", "-m", dir.file("a.kwo"), dir.file("b.txt"), dir.file("c.kwo")});
  EXPECT_EQ(r.exitStatus, 1) << r.err;
  EXPECT_NE(r.err.find("File extension doesn't match expected KWO_EXTENSION (.kwo); will not process file: " +
                       dir.file("b.txt") + "\n"),
            std::string::npos)
      << r.err;
  EXPECT_TRUE(readFile(dir.file("a")) == p.a);
  EXPECT_TRUE(readFile(dir.file("c")) == p.c);
  EXPECT_FALSE(fileExists(dir.file("b")));
}

TEST(Summary, LongSourceNamesAreCutToTwentyCharacters) {
  const Pieces& p = pieces();
  TempDir dir;
  const std::string name = dir.file("a-rather-long-file-name.kwo");
  ASSERT_TRUE(writeFile(name, p.frameC));
  const ProcessResult r = kwo({"-d", "-f", name, dir.file("out")});
  ASSERT_EQ(r.exitStatus, 0) << r.err;
  // The file name alone has 27 characters, so the path exceeds 20 in any directory. The cut keeps
  // the front of the path as given, directory included.
  EXPECT_NE(r.err.find(name.substr(0, 20) + " : decoded " + std::to_string(p.c.size()) + " bytes \n"),
            std::string::npos)
      << r.err;
}

}  // namespace
}  // namespace kwo::test::io
