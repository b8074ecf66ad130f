/*
 * list.cc - `--list`: which streams a compressed file holds, without decoding any of them.
 *
 * A file is walked stream by stream from its magic numbers, whose kind the frame codec tells
 * (KWOF_streamKind). For a KWO frame only the header (at most 19 bytes) is read and parsed by
 * the frame codec; then the block size words are read one after another and the codec says how
 * far each one reaches (KWOF_blockSpan: the block's data and checksum, or the trailer after the
 * end mark), which is skipped by seeking, so listing costs time in proportion to the number of
 * blocks, not to the size of the data.
 * Legacy streams are walked the same way over their size fields, and skippable frames are
 * seeked over as a whole.
 *
 * At the default level each file gets one summary line on standard output, under a header: the
 * number of streams, their kind and block layout when all streams agree, the compressed size and,
 * when every frame stores its content size, the total content size and the ratio. At level 3 and
 * above a table with one line per stream goes to standard error instead.
 *
 * A file that is not a regular file, cannot be opened or cannot be parsed to its end gets its
 * message and no line, and the listing goes on with the next name; the result then says that
 * not every name could be listed.
 */
#include <cstring>

#include "common/report.h"
#include "io/endpoints.h"
#include "io/file_ops.h"
#include "common/owned.h"
#include "kwo/kwo_frame.h"
#include "platform/platform.h"

namespace kwo::io {

using report::Exit;

namespace {

constexpr std::int64_t kSkipStep = 1073741824;

enum class StreamKind : unsigned { frame = 0, legacy = 1, skippable = 2 };
const char* const kKindLabels[] = {"KWOFrame", "LegacyFrame", "SkippableFrame"};

const char* labelOf(StreamKind kind) { return kKindLabels[static_cast<unsigned>(kind)]; }

struct ListedFrame {
  KWOF_FrameInfo info;
  StreamKind kind;
};

struct ListedFile {
  const char* displayName = nullptr;
  std::uint64_t fileBytes = 0;
  std::uint64_t frameTotal = 0;
  ListedFrame lastFrame{};
  bool kindsAgree = true;
  bool blocksAgree = true;
  bool sizesKnown = true;
  std::uint64_t contentBytes = 0;
  Exit fatal = Exit::success; /* set with Walk::fatal */
};

/* How reading one stream (or one file) ended: listed, not listable (the file counts as failed),
 * or a fatal error whose status is in ListedFile::fatal. */
enum class Walk { listed, failed, fatal };

std::uint32_t readLE32(const unsigned char* p) {
  return static_cast<std::uint32_t>(p[0]) | static_cast<std::uint32_t>(p[1]) << 8 |
         static_cast<std::uint32_t>(p[2]) << 16 | static_cast<std::uint32_t>(p[3]) << 24;
}

const char* displayNameOf(const char* name) {
  if (const char* slash = std::strrchr(name, '/')) return slash + 1;
  if (const char* backslash = std::strrchr(name, '\\')) return backslash + 1;
  return name;
}

/* B, the block size code's digit, and I (independent) or D (linked). */
struct BlockText {
  char text[4];
};
BlockText blockText(unsigned code, unsigned mode) {
  BlockText t{{'B', static_cast<char>('0' + code % 10), mode == 1 ? 'I' : 'D', '\0'}};
  return t;
}

struct HumanSize {
  char text[32];
};
HumanSize humanSize(std::uint64_t value) {
  static const char kUnits[] = {'\0', 'K', 'M', 'G', 'T', 'P', 'E', 'Z', 'Y'};
  long double size = static_cast<long double>(value);
  unsigned steps = 0;
  while (size >= 1024 && steps + 1 < sizeof kUnits) {
    size *= 1.0L / 1024;
    ++steps;
  }
  HumanSize h;
  /* No unit letter for plain bytes: the terminator written by %c ends the text there. */
  std::snprintf(h.text, sizeof h.text, "%.2Lf%c", size, kUnits[steps]);
  return h;
}

bool readExactly(std::FILE* file, void* bytes, std::size_t size) {
  return std::fread(bytes, 1, size, file) == size;
}

/* A KWO frame whose magic number (at `magic`) was read. */
Walk listFrame(std::FILE* file, const char* name, const unsigned char* magic, ListedFile& listed, ListedFrame& frame) {
  frame.kind = StreamKind::frame;
  if (listed.frameTotal != 0 && listed.lastFrame.kind != StreamKind::frame) listed.kindsAgree = false;

  unsigned char header[KWOF_HEADER_MAX_BYTES];
  std::memcpy(header, magic, KWOF_MAGIC_BYTES);
  constexpr std::size_t kShortest = KWOF_HEADER_MIN_BYTES;
  if (std::fread(header + KWOF_MAGIC_BYTES, 1, kShortest - KWOF_MAGIC_BYTES, file) == 0 || std::ferror(file)) {
    listed.fatal = report::fail(Exit::listReadFailed, "Error reading %s", name);
    return Walk::fatal;
  }
  const std::size_t headerLength = KWOF_headerSize(header, kShortest);
  if (KWOF_isError(headerLength)) return Walk::failed;
  if (headerLength > kShortest &&
      (std::fread(header + kShortest, 1, headerLength - kShortest, file) == 0 || std::ferror(file))) {
    listed.fatal = report::fail(Exit::listHeaderReadFailed, "Error reading %s", name);
    return Walk::fatal;
  }

  KWOF_DecompressionContext* context = nullptr;
  if (KWOF_isError(KWOF_createDecompressionContext(&context, KWOF_VERSION))) return Walk::failed;
  std::size_t size = headerLength;
  const std::size_t read = KWOF_readFrameInfo(context, &frame.info, header, &size);
  KWOF_freeDecompressionContext(context);
  if (KWOF_isError(read)) return Walk::failed;

  if (listed.frameTotal != 0 && (frame.info.blockSizeCode != listed.lastFrame.info.blockSizeCode ||
                                 frame.info.blockMode != listed.lastFrame.info.blockMode))
    listed.blocksAgree = false;

  /* The blocks are stepped over by their size words, the trailer after the end mark too. */
  std::uint64_t counted = 0;
  for (unsigned endMark = 0; endMark == 0;) {
    unsigned char word[KWOF_BLOCK_WORD_BYTES];
    if (!readExactly(file, word, sizeof word)) {
      if (std::feof(file)) break;
      return Walk::failed;
    }
    const std::size_t span = KWOF_blockSpan(&frame.info, word, &endMark);
    counted += sizeof word;
    const std::int64_t skip = static_cast<std::int64_t>(span - sizeof word);
    if (skip == 0) continue;
    if (PLATFORM_seek(file, skip, SEEK_CUR) != 0) return Walk::failed;
    counted += static_cast<std::uint64_t>(skip);
  }
  if (counted == 0) return Walk::failed;

  const std::uint64_t frameBytes = counted + headerLength;
  const BlockText block = blockText(frame.info.blockSizeCode, frame.info.blockMode);
  report::display(3, "    %6llu %14s %5s %8s", static_cast<unsigned long long>(listed.frameTotal + 1), labelOf(StreamKind::frame),
                block.text, frame.info.contentChecksumFlag ? "VRN32" : "-");
  if (frame.info.contentSize != 0) {
    report::display(3, " %20llu %20llu %9.2f%%\n", static_cast<unsigned long long>(frameBytes),
                  static_cast<unsigned long long>(frame.info.contentSize),
                  static_cast<double>(frameBytes) / static_cast<double>(frame.info.contentSize) * 100.0);
    listed.contentBytes += frame.info.contentSize;
  } else {
    report::display(3, " %20llu %20s %9s \n", static_cast<unsigned long long>(frameBytes), "-", "-");
    listed.sizesKnown = false;
  }
  return Walk::listed;
}

Walk listLegacy(std::FILE* file, ListedFile& listed, ListedFrame& frame) {
  frame.kind = StreamKind::legacy;
  if (listed.frameTotal != 0 && listed.lastFrame.kind != StreamKind::legacy) listed.kindsAgree = false;
  std::uint64_t counted = 0;
  for (;;) {
    unsigned char field[4];
    if (!readExactly(file, field, 4)) {
      if (std::feof(file)) break;
      return Walk::failed;
    }
    if (KWOF_streamKind(field) != KWOF_STREAM_UNKNOWN) {
      if (PLATFORM_seek(file, -4, SEEK_CUR) != 0) return Walk::failed;
      break;
    }
    const std::uint32_t value = readLE32(field);
    counted += 4 + static_cast<std::uint64_t>(value);
    if (PLATFORM_seek(file, value, SEEK_CUR) != 0) return Walk::failed;
  }
  if (counted == 0) return Walk::failed;
  report::display(3, "    %6llu %14s %5s %8s %20llu %20s %9s\n", static_cast<unsigned long long>(listed.frameTotal + 1),
                labelOf(StreamKind::legacy), "-", "-", static_cast<unsigned long long>(counted + 4), "-", "-");
  listed.sizesKnown = false;
  listed.blocksAgree = false;
  return Walk::listed;
}

Walk listSkippable(std::FILE* file, const unsigned char* magic, ListedFile& listed, ListedFrame& frame) {
  frame.kind = StreamKind::skippable;
  if (listed.frameTotal != 0 && listed.lastFrame.kind != StreamKind::skippable) listed.kindsAgree = false;
  unsigned char header[KWOF_SKIPPABLE_HEADER_BYTES];
  std::memcpy(header, magic, KWOF_MAGIC_BYTES);
  if (!readExactly(file, header + KWOF_MAGIC_BYTES, sizeof header - KWOF_MAGIC_BYTES)) {
    listed.fatal = report::fail(Exit::skippableSizeUnreadable, "Stream error : skippable size unreadable");
    return Walk::fatal;
  }
  std::uint32_t size = 0;
  (void)KWOF_skippableSize(header, &size); /* a skippable frame's header: it cannot fail */
  for (std::int64_t remaining = size; remaining > 0;) {
    const std::int64_t step = remaining < kSkipStep ? remaining : kSkipStep;
    if (PLATFORM_seek(file, step, SEEK_CUR) != 0) {
      listed.fatal = report::fail(Exit::skippableSkipFailed, "Stream error : cannot skip skippable area");
      return Walk::fatal;
    }
    remaining -= step;
  }
  report::display(3, "    %6llu %14s %5s %8s %20u %20s %9s\n", static_cast<unsigned long long>(listed.frameTotal + 1),
                labelOf(StreamKind::skippable), "-", "-", size + 8, "-", "-");
  listed.sizesKnown = false;
  listed.blocksAgree = false;
  return Walk::listed;
}

/* Lists the streams of one open file. */
Walk listStreams(std::FILE* file, const char* name, ListedFile& listed) {
  bool failed = true;
  for (;;) {
    ListedFrame frame{};
    unsigned char magicBytes[KWOF_MAGIC_BYTES];
    const std::size_t got = std::fread(magicBytes, 1, sizeof magicBytes, file);
    if (got == 0) break;
    if (got != sizeof magicBytes) {
      listed.fatal = report::fail(Exit::magicUnreadable, "Unrecognized header : Magic Number unreadable");
      return Walk::fatal;
    }
    const KWOF_StreamKind kind = KWOF_streamKind(magicBytes);
    Walk walk;
    if (kind == KWOF_STREAM_SKIPPABLE) {
      walk = listSkippable(file, magicBytes, listed, frame);
    } else if (kind == KWOF_STREAM_FRAME) {
      walk = listFrame(file, name, magicBytes, listed, frame);
    } else if (kind == KWOF_STREAM_LEGACY) {
      walk = listLegacy(file, listed, frame);
    } else {
      const std::int64_t position = PLATFORM_tell(file);
      report::display(3, "Stream followed by undecodable data ");
      if (position != -1) report::display(3, "at position %i ", static_cast<int>(position));
      report::display(3, "\n");
      return Walk::failed;
    }
    if (walk != Walk::listed) return walk;
    listed.lastFrame = frame;
    ++listed.frameTotal;
    failed = false;
  }
  return failed ? Walk::failed : Walk::listed;
}

}  // namespace

int listFiles(const char* const* names, unsigned count) {
  const int level = report::level();
  if (level <= 2)
    PLATFORM_printText(stdout, "%10s %14s %5s %11s %13s %9s   %s\n", "Frames", "Type", "Block", "Compressed",
                       "Uncompressed", "Ratio", "Filename");
  int result = 0;
  for (unsigned index = 0; index < count; ++index) {
    const char* name = names[index];
    ListedFile listed;
    listed.displayName = displayNameOf(name);
    if (!isRegularFile(name, nullptr)) {
      report::display(1, "kwo: %s is not a regular file \n", name);
      result = 1;
      continue;
    }
    report::display(3, "%s(%llu/%llu)\n", listed.displayName, static_cast<unsigned long long>(index + 1),
                  static_cast<unsigned long long>(count));
    report::display(3, "    %6s %14s %5s %8s %20s %20s %9s\n", "Frame", "Type", "Block", "Checksum", "Compressed",
                  "Uncompressed", "Ratio");
    Walk walk = Walk::failed;
    if (const OwnedStream file{openSource(name)}) {
      listed.fileBytes = fileSize(file.get());
      walk = listStreams(file.get(), name, listed);
    }
    if (walk == Walk::fatal) return report::statusCode(listed.fatal);
    if (walk == Walk::failed) {
      report::display(1, "kwo: %s: File format not recognized \n", name);
      result = 1;
      continue;
    }
    if (level >= 3) {
      report::display(3, "\n");
      continue;
    }
    const BlockText block = blockText(listed.lastFrame.info.blockSizeCode, listed.lastFrame.info.blockMode);
    PLATFORM_printText(stdout, "%10llu %14s %5s %11s %13s ", static_cast<unsigned long long>(listed.frameTotal),
                       listed.kindsAgree ? labelOf(listed.lastFrame.kind) : "-", listed.blocksAgree ? block.text : "-",
                       humanSize(listed.fileBytes).text, listed.sizesKnown ? humanSize(listed.contentBytes).text : "-");
    if (listed.sizesKnown) {
      PLATFORM_printText(stdout, "%9.2f%%  %s \n",
                         static_cast<double>(listed.fileBytes) / static_cast<double>(listed.contentBytes) * 100.0,
                         listed.displayName);
    } else {
      PLATFORM_printText(stdout, "%9s   %s\n", "-", listed.displayName);
    }
  }
  return result;
}

}  // namespace kwo::io
