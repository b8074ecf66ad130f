// frame.cc - what the frame layer costs on top of the block codec.
//
// For each file given (default: the files of /tmp/corpus), the whole file is loaded into
// memory and timed, best of several runs, as:
//
//   block encode   KWO_encodeFast over the file in 4 MB pieces (the same blocks a frame has),
//                  each into ample room, and over the whole file as one block;
//   frame encode   one frame of 4 MB independent blocks without checksums, written both as a
//                  whole frame and streamed in 4 MB updates the way the file operations do;
//   block decode   KWO_decodeSafe of those 4 MB blocks;
//   frame decode   the frame through KWOF_decodeChunk into a destination of the file's size;
//
// and then the same frame with a content checksum, to show what the checksum adds. The frame
// figures are given as a percentage of the block codec's: the frame layer is meant to stay at
// 90% or more. Timings are wall-clock; run it on an otherwise quiet machine.
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <string>
#include <vector>

#include "kwo/kwo.h"
#include "kwo/kwo_frame.h"

namespace {

using Bytes = std::vector<char>;
constexpr size_t kBlock = 4 << 20;

Bytes readFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return Bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

// Best time of `runs` runs, in seconds.
double best(int runs, const std::function<void()>& body) {
  double bestSeconds = 1e30;
  for (int i = 0; i < runs; i++) {
    const auto start = std::chrono::steady_clock::now();
    body();
    const std::chrono::duration<double> d = std::chrono::steady_clock::now() - start;
    bestSeconds = std::min(bestSeconds, d.count());
  }
  return bestSeconds;
}

double mbps(size_t bytes, double seconds) { return static_cast<double>(bytes) / seconds / 1e6; }

void fail(const char* what, size_t r) {
  std::fprintf(stderr, "%s failed: %s\n", what, KWOF_errorName(r));
  std::exit(1);
}

void benchFile(const std::string& path, int runs) {
  const Bytes input = readFile(path);
  const size_t n = input.size();
  if (n == 0) return;
  std::printf("%s: %zu bytes\n", path.c_str(), n);

  // Block codec over 4 MB pieces, each into ample room.
  std::vector<Bytes> blocks;
  std::vector<int> blockSizes;
  for (size_t at = 0; at < n; at += kBlock) {
    blocks.emplace_back(KWO_maxCompressedSize(static_cast<int>(kBlock)));
    blockSizes.push_back(static_cast<int>(std::min(kBlock, n - at)));
  }
  std::vector<int> packedSizes(blocks.size());
  size_t blockTotal = 0;
  const double blockEncode = best(runs, [&] {
    blockTotal = 0;
    for (size_t i = 0; i < blocks.size(); i++) {
      packedSizes[i] = KWO_encodeFast(input.data() + i * kBlock, blocks[i].data(), blockSizes[i],
                                      static_cast<int>(blocks[i].size()), 1);
      if (packedSizes[i] <= 0) fail("KWO_encodeFast", 0);
      blockTotal += static_cast<size_t>(packedSizes[i]);
    }
  });
  Bytes whole(static_cast<size_t>(KWO_maxCompressedSize(static_cast<int>(n))));
  const double wholeEncode = best(runs, [&] {
    KWO_encodeFast(input.data(), whole.data(), static_cast<int>(n), static_cast<int>(whole.size()), 1);
  });

  Bytes decoded(n);
  const double blockDecode = best(runs, [&] {
    for (size_t i = 0; i < blocks.size(); i++) {
      const int r = KWO_decodeSafe(blocks[i].data(), decoded.data() + i * kBlock, packedSizes[i], static_cast<int>(kBlock));
      if (r != blockSizes[i]) fail("KWO_decodeSafe", 0);
    }
  });

  KWOF_CompressionContext* cctx;
  KWOF_DecompressionContext* dctx;
  KWOF_createCompressionContext(&cctx, KWOF_VERSION);
  KWOF_createDecompressionContext(&dctx, KWOF_VERSION);

  for (int checksum = 0; checksum <= 1; checksum++) {
    KWOF_Preferences prefs{};
    prefs.info.blockSizeCode = 7;
    prefs.info.blockMode = 1;
    prefs.info.contentChecksumFlag = static_cast<uint32_t>(checksum);
    Bytes frame(KWOF_frameBound(n, &prefs));
    size_t frameSize = 0;
    const double wholeFrame = best(runs, [&] {
      frameSize = KWOF_encodeWholeFrame(cctx, frame.data(), frame.size(), input.data(), n, nullptr, &prefs);
      if (KWOF_isError(frameSize)) fail("KWOF_encodeWholeFrame", frameSize);
    });
    // Streamed the way the file operations do it: 4 MB reads, each an update.
    Bytes streamed(KWOF_frameBound(kBlock, nullptr) + KWOF_HEADER_MAX_BYTES);
    size_t streamedTotal = 0;
    const double streamFrame = best(runs, [&] {
      size_t r = KWOF_beginFrame(cctx, streamed.data(), streamed.size(), nullptr, &prefs);
      if (KWOF_isError(r)) fail("KWOF_beginFrame", r);
      streamedTotal = r;
      for (size_t at = 0; at < n; at += kBlock) {
        r = KWOF_encodeChunk(cctx, streamed.data(), streamed.size(), input.data() + at, std::min(kBlock, n - at), nullptr);
        if (KWOF_isError(r)) fail("KWOF_encodeChunk", r);
        streamedTotal += r;
      }
      r = KWOF_endFrame(cctx, streamed.data(), streamed.size(), nullptr);
      if (KWOF_isError(r)) fail("KWOF_endFrame", r);
      streamedTotal += r;
    });
    const double frameDecode = best(runs, [&] {
      size_t dstSize = decoded.size(), srcSize = frameSize;
      const size_t r = KWOF_decodeChunk(dctx, decoded.data(), &dstSize, frame.data(), &srcSize, nullptr);
      if (r != 0 || dstSize != n) fail("KWOF_decodeChunk", r);
    });
    if (std::memcmp(decoded.data(), input.data(), n) != 0) fail("frame round trip", 0);

    if (checksum == 0) {
      std::printf("  KWO_encodeFast, 4 MB blocks  %8.1f MB/s  (%zu bytes)\n", mbps(n, blockEncode), blockTotal);
      std::printf("  KWO_encodeFast, one block    %8.1f MB/s\n", mbps(n, wholeEncode));
      std::printf("  KWO_decodeSafe, 4 MB blocks  %8.1f MB/s\n", mbps(n, blockDecode));
    }
    const char* label = checksum ? "with content checksum" : "no checksum";
    std::printf("  frame encode, whole (%s)   %8.1f MB/s  %5.1f%% of block  (%zu bytes)\n", label,
                mbps(n, wholeFrame), 100.0 * blockEncode / wholeFrame, frameSize);
    std::printf("  frame encode, 4 MB updates (%s) %8.1f MB/s  %5.1f%% of block  (%zu bytes)\n", label,
                mbps(n, streamFrame), 100.0 * blockEncode / streamFrame, streamedTotal);
    std::printf("  frame decode (%s)          %8.1f MB/s  %5.1f%% of block\n", label, mbps(n, frameDecode),
                100.0 * blockDecode / frameDecode);
  }
  KWOF_freeCompressionContext(cctx);
  KWOF_freeDecompressionContext(dctx);
}

}  // namespace

int main(int argc, char** argv) {
  int runs = 7;
  std::vector<std::string> files;
  for (int i = 1; i < argc; i++) {
    if (std::strncmp(argv[i], "--runs=", 7) == 0) {
      runs = std::max(1, std::atoi(argv[i] + 7));
    } else {
      files.emplace_back(argv[i]);
    }
  }
  if (files.empty()) {
    std::error_code ec;
    for (const auto& entry : std::filesystem::directory_iterator("/tmp/corpus", ec)) {
      if (entry.is_regular_file()) files.push_back(entry.path().string());
    }
    std::sort(files.begin(), files.end());
  }
  if (files.empty()) {
    std::fprintf(stderr, "usage: kwo_bench_frame [--runs=N] FILE...  (default: the files of /tmp/corpus)\n");
    return 1;
  }
  for (const std::string& f : files) benchFile(f, runs);
  return 0;
}
