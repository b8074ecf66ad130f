// codec.cc - codec micro-benchmark: the hashes, the fast and high-compression compressors, the
// block decoder and a one-worker frame decode, each as one row of throughput.
//
//   kwo_bench_codec [-r ROUNDS] [-m MEGABYTES] [-o ROW,ROW...] FILE...
//
// Rows: vrn32, vrn64, fast1, fast2, fast17, hc3, hc9, hc12, decode, frame-d; -o picks some, and
// may name any other compressor level as hcN (3 to 12) or fastN (as --fast=N).
//
// Every row is the best of ROUNDS timed runs (default 5) over the first MEGABYTES of each file
// (default 16), in MB/s of input (decoded bytes for the decoders). The program uses only the
// public headers so that placements.sh can build it against any build of the library, an older
// commit's included, and compare the two side by side.
//
// Why placements. Moving the same machine code by a few bytes changes which hot loops straddle
// a 32- or 64-byte fetch window, and on this kind of core that alone moves the decoder by
// about 3 % and the compressors by about 5 %. A change measured in one placement can show a
// gain or a loss that is only the new alignment. KWO_BENCH_PAD (bytes, a multiple of 16) puts
// a block of padding in front of everything the harness's code precedes at link time, which
// shifts every library function linked after it; placements.sh builds several such variants
// of both libraries, runs them interleaved and reports the mean ratio across placements.
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <functional>
#include <iterator>
#include <string>
#include <vector>

#include "kwo/kwo.h"
#include "kwo/kwo_frame.h"
#include "kwo/kwo_hc.h"
#include "kwo/kwo_parallel.h"
#include "kwo/vrn.h"

#ifndef KWO_BENCH_PAD
#define KWO_BENCH_PAD 0
#endif

#if KWO_BENCH_PAD > 0 && defined(__GNUC__)
// Never called: its only purpose is its size in the text section.
extern "C" __attribute__((used, noinline)) void kwoBenchPlacementPad() {
  __asm__ volatile(".skip %c0, 0x90" : : "i"(KWO_BENCH_PAD));
}
#endif

namespace {

using Clock = std::chrono::steady_clock;

volatile uint64_t gSink;  // keeps results alive

double bestSeconds(int rounds, const std::function<void()>& body) {
  double best = 1e30;
  for (int r = 0; r < rounds; r++) {
    const auto start = Clock::now();
    body();
    best = std::min(best, std::chrono::duration<double>(Clock::now() - start).count());
  }
  return best;
}

std::vector<char> readPrefix(const char* path, size_t limit) {
  std::ifstream in(path, std::ios::binary);
  std::vector<char> data((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  if (data.size() > limit) data.resize(limit);
  return data;
}

bool wanted(const std::string& only, const char* row) {
  if (only.empty()) return true;
  const size_t length = std::strlen(row);
  for (size_t at = 0; at <= only.size();) {
    const size_t comma = std::min(only.find(',', at), only.size());
    if (comma - at == length && only.compare(at, length, row) == 0) return true;
    at = comma + 1;
  }
  return false;
}

struct Compressor {
  std::string label;
  int level;  // below 3: the fast compressor, at acceleration 1 - level below 0 (as --fast=N)
};

// The compressor rows: fast1, fast2, fast17, hc3, hc9 and hc12, or those that -o names. -o may
// also name any other level as hcN (3 to 12) or fastN (--fast=N, N >= 2).
std::vector<Compressor> compressorRows(const std::string& only) {
  std::vector<Compressor> rows;
  for (const Compressor& c : {Compressor{"fast1", 1}, Compressor{"fast2", -2}, Compressor{"fast17", -17},
                              Compressor{"hc3", 3}, Compressor{"hc9", 9}, Compressor{"hc12", 12}}) {
    if (wanted(only, c.label.c_str())) rows.push_back(c);
  }
  for (size_t at = 0; at < only.size();) {
    const size_t comma = std::min(only.find(',', at), only.size());
    const std::string name = only.substr(at, comma - at);
    at = comma + 1;
    const bool hc = name.rfind("hc", 0) == 0, fast = name.rfind("fast", 0) == 0;
    if (!hc && !fast) continue;
    const int n = std::atoi(name.c_str() + (hc ? 2 : 4));
    if (hc ? (n < 3 || n > 12) : n < 2) continue;
    const Compressor c{name, hc ? n : -n};
    bool listed = false;
    for (const Compressor& r : rows) listed = listed || r.label == c.label;
    if (!listed) rows.push_back(c);
  }
  return rows;
}

}  // namespace

int main(int argc, char** argv) {
  int rounds = 5;
  size_t megabytes = 16;
  std::string only;
  int i = 1;
  for (; i < argc && argv[i][0] == '-'; i++) {
    if (!std::strcmp(argv[i], "-r") && i + 1 < argc) rounds = std::max(1, std::atoi(argv[++i]));
    else if (!std::strcmp(argv[i], "-m") && i + 1 < argc) megabytes = static_cast<size_t>(std::atol(argv[++i]));
    else if (!std::strcmp(argv[i], "-o") && i + 1 < argc) only = argv[++i];
    else {
      std::fprintf(stderr, "usage: kwo_bench_codec [-r ROUNDS] [-m MEGABYTES] [-o ROW,ROW...] FILE...\n");
      return 2;
    }
  }
  if (i == argc) {
    std::fprintf(stderr, "usage: kwo_bench_codec [-r ROUNDS] [-m MEGABYTES] [-o ROW,ROW...] FILE...\n");
    return 2;
  }
  int failures = 0;
  for (; i < argc; i++) {
    const std::vector<char> src = readPrefix(argv[i], megabytes * 1000000);
    if (src.empty()) {
      std::fprintf(stderr, "%s: empty or unreadable\n", argv[i]);
      return 2;
    }
    const int n = static_cast<int>(src.size());
    const char* name = std::strrchr(argv[i], '/') ? std::strrchr(argv[i], '/') + 1 : argv[i];
    std::vector<char> packed(static_cast<size_t>(KWO_maxCompressedSize(n)));
    std::vector<char> decoded(src.size());
    auto row = [&](const char* label, double seconds) {
      std::printf("%-8s %-12s %10.1f MB/s\n", label, name, static_cast<double>(n) / seconds / 1e6);
      std::fflush(stdout);
    };

    if (wanted(only, "vrn32")) {
      row("vrn32", bestSeconds(rounds * 4, [&] { gSink = VRN32_hash(src.data(), src.size(), 0); }));
    }
    if (wanted(only, "vrn64")) {
      row("vrn64", bestSeconds(rounds * 4, [&] { gSink = VRN64_hash(src.data(), src.size(), 0); }));
    }
    for (const Compressor& c : compressorRows(only)) {
      int size = 0;
      const double seconds = bestSeconds(c.level >= 9 ? std::max(1, rounds / 2) : rounds, [&] {
        size = c.level >= 3 ? KWOHC_encode(src.data(), packed.data(), n, static_cast<int>(packed.size()), c.level)
                            : KWO_encodeFast(src.data(), packed.data(), n, static_cast<int>(packed.size()),
                                             c.level == 1 ? 1 : 1 - c.level);
      });
      const int back = KWO_decodeSafe(packed.data(), decoded.data(), size, n);
      if (size <= 0 || back != n || std::memcmp(decoded.data(), src.data(), src.size()) != 0) {
        std::printf("%-8s %-12s ROUND TRIP FAILED\n", c.label.c_str(), name);
        failures++;
        continue;
      }
      row(c.label.c_str(), seconds);
    }
    if (wanted(only, "decode")) {
      const int size = KWO_encodeFast(src.data(), packed.data(), n, static_cast<int>(packed.size()), 1);
      int back = 0;
      const double seconds =
          bestSeconds(rounds, [&] { back = KWO_decodeSafe(packed.data(), decoded.data(), size, n); });
      if (back != n || std::memcmp(decoded.data(), src.data(), src.size()) != 0) {
        std::printf("%-8s %-12s ROUND TRIP FAILED\n", "decode", name);
        failures++;
      } else {
        row("decode", seconds);
      }
    }
    if (wanted(only, "frame-d")) {
      // The tool's default frame: 4 MB independent blocks with a content checksum, one worker.
      KWOF_Preferences prefs;
      std::memset(&prefs, 0, sizeof prefs);
      prefs.info.blockSizeCode = 7;
      prefs.info.blockMode = KWOF_BLOCK_INDEPENDENT;
      prefs.info.contentChecksumFlag = 1;
      prefs.compressionLevel = 1;
      std::vector<char> frame(KWOF_frameBound(src.size(), &prefs));
      const size_t frameSize =
          KWOP_compressFrame(frame.data(), frame.size(), src.data(), src.size(), nullptr, &prefs, 1);
      size_t back = 0;
      const double seconds = bestSeconds(rounds, [&] {
        back = KWOP_decompressFrame(decoded.data(), decoded.size(), frame.data(), frameSize, nullptr, 0, nullptr, 1);
      });
      if (KWOF_isError(frameSize) || back != src.size() || std::memcmp(decoded.data(), src.data(), src.size()) != 0) {
        std::printf("%-8s %-12s ROUND TRIP FAILED\n", "frame-d", name);
        failures++;
      } else {
        row("frame-d", seconds);
      }
    }
  }
  return failures == 0 ? 0 : 1;
}
