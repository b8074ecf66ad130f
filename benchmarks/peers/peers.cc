// peers.cc - kwo's block codec beside the compressors people choose instead, on one core.
//
// Every codec gets the same treatment: each file is read into memory and cut into pieces of the
// same size (4 MiB by default, the tool's default block size), every piece is compressed into a
// buffer of the codec's own worst-case bound and decoded back, and the decoded bytes are compared
// with the input before any figure is printed, so a codec that is fast because it is wrong never
// makes the table. A codec is timed as whole passes over all the pieces of a file: passes repeat
// until the time budget of the measurement is spent (at least `--runs` of them, at least one) and
// the fastest pass is kept, since on a shared machine noise only ever makes a pass slower.
//
// The peers are the system's own libraries, each compiled in only when its development package
// was found (KWO_PEER_ZSTD, _SNAPPY, _LZO, _DEFLATE); memcpy stands beside them as the ceiling
// no compressor reaches. The output is one tab-separated line per codec and file, and one per
// codec for all files together (sizes added, times added), which is what the report draws:
//
//   file  codec  level  bytes  compressed  ratio  compress_MBps  decompress_MBps
//
// MB are 10^6 bytes, as the other tools' benchmarks count them.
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
#include "kwo/kwo_hc.h"

#ifdef KWO_PEER_ZSTD
#include <zstd.h>
#endif
#ifdef KWO_PEER_SNAPPY
#include <snappy-c.h>
#endif
#ifdef KWO_PEER_LZO
#include <lzo/lzo1x.h>
#endif
#ifdef KWO_PEER_DEFLATE
#include <libdeflate.h>
#endif

namespace {

using Bytes = std::vector<char>;

// One codec at one setting. compress returns the compressed size (0: failure); decompress
// returns the decoded size (anything else than the piece's size is a failure).
struct Codec {
  std::string name;
  std::string level;
  std::function<size_t(size_t n)> bound;
  std::function<size_t(const char* src, size_t n, char* dst, size_t capacity)> compress;
  std::function<size_t(const char* src, size_t n, char* dst, size_t capacity)> decompress;
};

struct Settings {
  size_t pieceSize = size_t{4} << 20;
  double seconds = 1.0;  // time budget of one measurement
  int runs = 3;          // passes at least, budget permitting
  std::vector<std::string> only;
};

Bytes readFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) {
    std::fprintf(stderr, "peers: cannot read %s\n", path.c_str());
    std::exit(2);
  }
  return Bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

int toInt(size_t n) { return static_cast<int>(std::min<size_t>(n, KWO_MAX_INPUT_SIZE)); }

std::vector<Codec> kwoCodecs() {
  std::vector<Codec> codecs;
  const auto bound = [](size_t n) { return static_cast<size_t>(KWO_maxCompressedSize(toInt(n))); };
  const auto decode = [](const char* src, size_t n, char* dst, size_t capacity) -> size_t {
    const int r = KWO_decodeSafe(src, dst, toInt(n), toInt(capacity));
    return r < 0 ? 0 : static_cast<size_t>(r);
  };
  for (int acceleration : {17, 8, 4, 2, 1}) {
    codecs.push_back({"kwo", acceleration == 1 ? "1" : "--fast=" + std::to_string(acceleration), bound,
                      [acceleration](const char* src, size_t n, char* dst, size_t capacity) -> size_t {
                        const int r = KWO_encodeFast(src, dst, toInt(n), toInt(capacity), acceleration);
                        return r <= 0 ? 0 : static_cast<size_t>(r);
                      },
                      decode});
  }
  for (int level = KWOHC_LEVEL_MIN; level <= KWOHC_LEVEL_MAX; level++) {
    codecs.push_back({"kwo", std::to_string(level), bound,
                      [level](const char* src, size_t n, char* dst, size_t capacity) -> size_t {
                        const int r = KWOHC_encode(src, dst, toInt(n), toInt(capacity), level);
                        return r <= 0 ? 0 : static_cast<size_t>(r);
                      },
                      decode});
  }
  return codecs;
}

std::vector<Codec> peerCodecs() {
  std::vector<Codec> codecs;
#ifdef KWO_PEER_ZSTD
  // One context each way for the whole run, as a program that compresses many pieces keeps one.
  static ZSTD_CCtx* cctx = ZSTD_createCCtx();
  static ZSTD_DCtx* dctx = ZSTD_createDCtx();
  for (int level : {-5, -1, 1, 3, 6, 9}) {
    codecs.push_back({"zstd", std::to_string(level), [](size_t n) { return ZSTD_compressBound(n); },
                      [level](const char* src, size_t n, char* dst, size_t capacity) -> size_t {
                        const size_t r = ZSTD_compressCCtx(cctx, dst, capacity, src, n, level);
                        return ZSTD_isError(r) ? 0 : r;
                      },
                      [](const char* src, size_t n, char* dst, size_t capacity) -> size_t {
                        const size_t r = ZSTD_decompressDCtx(dctx, dst, capacity, src, n);
                        return ZSTD_isError(r) ? 0 : r;
                      }});
  }
#endif
#ifdef KWO_PEER_SNAPPY
  codecs.push_back({"snappy", "", [](size_t n) { return snappy_max_compressed_length(n); },
                    [](const char* src, size_t n, char* dst, size_t capacity) -> size_t {
                      size_t out = capacity;
                      return snappy_compress(src, n, dst, &out) == SNAPPY_OK ? out : 0;
                    },
                    [](const char* src, size_t n, char* dst, size_t capacity) -> size_t {
                      size_t out = capacity;
                      return snappy_uncompress(src, n, dst, &out) == SNAPPY_OK ? out : 0;
                    }});
#endif
#ifdef KWO_PEER_LZO
  if (lzo_init() == LZO_E_OK) {
    static std::vector<unsigned char> work(LZO1X_1_MEM_COMPRESS);
    codecs.push_back({"lzo1x", "1", [](size_t n) { return n + n / 16 + 64 + 3; },
                      [](const char* src, size_t n, char* dst, size_t) -> size_t {
                        lzo_uint out = 0;
                        const int r = lzo1x_1_compress(reinterpret_cast<const unsigned char*>(src), n,
                                                       reinterpret_cast<unsigned char*>(dst), &out, work.data());
                        return r == LZO_E_OK ? out : 0;
                      },
                      [](const char* src, size_t n, char* dst, size_t capacity) -> size_t {
                        lzo_uint out = capacity;
                        const int r = lzo1x_decompress_safe(reinterpret_cast<const unsigned char*>(src), n,
                                                            reinterpret_cast<unsigned char*>(dst), &out, nullptr);
                        return r == LZO_E_OK ? out : 0;
                      }});
  }
#endif
#ifdef KWO_PEER_DEFLATE
  static libdeflate_decompressor* inflater = libdeflate_alloc_decompressor();
  for (int level : {1, 6, 9, 12}) {
    libdeflate_compressor* deflater = libdeflate_alloc_compressor(level);  // kept for the run
    codecs.push_back({"libdeflate", std::to_string(level),
                      [deflater](size_t n) { return libdeflate_deflate_compress_bound(deflater, n); },
                      [deflater](const char* src, size_t n, char* dst, size_t capacity) -> size_t {
                        return libdeflate_deflate_compress(deflater, src, n, dst, capacity);
                      },
                      [](const char* src, size_t n, char* dst, size_t capacity) -> size_t {
                        size_t out = 0;
                        return libdeflate_deflate_decompress(inflater, src, n, dst, capacity, &out) == LIBDEFLATE_SUCCESS
                                   ? out
                                   : 0;
                      }});
  }
#endif
  codecs.push_back({"memcpy", "", [](size_t n) { return n; },
                    [](const char* src, size_t n, char* dst, size_t) -> size_t {
                      std::memcpy(dst, src, n);
                      return n;
                    },
                    [](const char* src, size_t n, char* dst, size_t) -> size_t {
                      std::memcpy(dst, src, n);
                      return n;
                    }});
  return codecs;
}

// The fastest of the passes that fit in the budget (at least one), in seconds.
double fastestPass(const Settings& settings, const std::function<void()>& pass) {
  using Clock = std::chrono::steady_clock;
  const auto start = Clock::now();
  double best = 1e30;
  for (int done = 1;; done++) {
    const auto t0 = Clock::now();
    pass();
    const std::chrono::duration<double> took = Clock::now() - t0;
    best = std::min(best, took.count());
    const std::chrono::duration<double> spent = Clock::now() - start;
    // Enough passes once the budget is spent; a codec so slow that its passes overrun the
    // budget three times over stops there rather than holding the run up.
    if (spent.count() >= settings.seconds && (done >= settings.runs || spent.count() >= 3 * settings.seconds)) break;
  }
  return best;
}

struct Result {
  size_t bytes = 0;
  size_t compressed = 0;
  double compressSeconds = 0;
  double decompressSeconds = 0;
};

void printRow(const std::string& file, const Codec& codec, const Result& r) {
  const double mb = static_cast<double>(r.bytes) / 1e6;
  std::printf("%s\t%s\t%s\t%zu\t%zu\t%.3f\t%.1f\t%.1f\n", file.c_str(), codec.name.c_str(),
              codec.level.empty() ? "-" : codec.level.c_str(), r.bytes, r.compressed,
              static_cast<double>(r.bytes) / static_cast<double>(std::max<size_t>(r.compressed, 1)),
              mb / r.compressSeconds, mb / r.decompressSeconds);
  std::fflush(stdout);
}

// Times one codec on one file; exits when the round trip is not exact.
Result measure(const Settings& settings, const Codec& codec, const Bytes& input) {
  const size_t n = input.size();
  std::vector<size_t> pieceSizes;
  for (size_t at = 0; at < n; at += settings.pieceSize) pieceSizes.push_back(std::min(settings.pieceSize, n - at));
  const size_t room = codec.bound(settings.pieceSize);
  std::vector<Bytes> packed(pieceSizes.size(), Bytes(room));
  std::vector<size_t> packedSizes(pieceSizes.size());
  Bytes decoded(n);

  Result result;
  result.bytes = n;
  result.compressSeconds = fastestPass(settings, [&] {
    for (size_t i = 0; i < pieceSizes.size(); i++) {
      packedSizes[i] = codec.compress(input.data() + i * settings.pieceSize, pieceSizes[i], packed[i].data(), room);
    }
  });
  result.decompressSeconds = fastestPass(settings, [&] {
    for (size_t i = 0; i < pieceSizes.size(); i++) {
      codec.decompress(packed[i].data(), packedSizes[i], decoded.data() + i * settings.pieceSize, pieceSizes[i]);
    }
  });
  for (size_t i = 0; i < pieceSizes.size(); i++) {
    if (packedSizes[i] == 0 ||
        codec.decompress(packed[i].data(), packedSizes[i], decoded.data() + i * settings.pieceSize, pieceSizes[i]) !=
            pieceSizes[i]) {
      std::fprintf(stderr, "peers: %s %s failed on a piece\n", codec.name.c_str(), codec.level.c_str());
      std::exit(1);
    }
    result.compressed += packedSizes[i];
  }
  if (std::memcmp(decoded.data(), input.data(), n) != 0) {
    std::fprintf(stderr, "peers: %s %s does not give the input back\n", codec.name.c_str(), codec.level.c_str());
    std::exit(1);
  }
  return result;
}

bool wanted(const Settings& settings, const Codec& codec) {
  if (settings.only.empty()) return true;
  return std::find(settings.only.begin(), settings.only.end(), codec.name) != settings.only.end();
}

int usage() {
  std::fprintf(stderr,
               "usage: kwo_bench_peers [-s SECONDS] [-r RUNS] [-p PIECE_BYTES] [-c CODEC]... FILE...\n"
               "  -s  time budget of each measurement (default 1)\n"
               "  -r  passes at least, within the budget (default 3)\n"
               "  -p  piece size (default 4194304)\n"
               "  -c  only this codec (kwo, zstd, snappy, lzo1x, libdeflate, memcpy); may repeat\n");
  return 2;
}

}  // namespace

int main(int argc, char** argv) {
  Settings settings;
  std::vector<std::string> files;
  for (int i = 1; i < argc; i++) {
    const std::string arg = argv[i];
    const bool hasValue = i + 1 < argc;
    if (arg == "-s" && hasValue) {
      settings.seconds = std::atof(argv[++i]);
    } else if (arg == "-r" && hasValue) {
      settings.runs = std::max(1, std::atoi(argv[++i]));
    } else if (arg == "-p" && hasValue) {
      settings.pieceSize = std::max<size_t>(1, std::strtoull(argv[++i], nullptr, 10));
    } else if (arg == "-c" && hasValue) {
      settings.only.push_back(argv[++i]);
    } else if (!arg.empty() && arg[0] == '-') {
      return usage();
    } else {
      files.push_back(arg);
    }
  }
  if (files.empty()) return usage();
  if (settings.pieceSize > KWO_MAX_INPUT_SIZE) settings.pieceSize = KWO_MAX_INPUT_SIZE;

  std::vector<Codec> codecs = kwoCodecs();
  for (Codec& peer : peerCodecs()) codecs.push_back(std::move(peer));

  std::vector<Bytes> inputs;
  for (const std::string& file : files) inputs.push_back(readFile(file));

  std::printf("file\tcodec\tlevel\tbytes\tcompressed\tratio\tcompress_MBps\tdecompress_MBps\n");
  for (const Codec& codec : codecs) {
    if (!wanted(settings, codec)) continue;
    Result all;
    for (size_t f = 0; f < files.size(); f++) {
      if (inputs[f].empty()) continue;
      const Result r = measure(settings, codec, inputs[f]);
      printRow(files[f], codec, r);
      all.bytes += r.bytes;
      all.compressed += r.compressed;
      all.compressSeconds += r.compressSeconds;
      all.decompressSeconds += r.decompressSeconds;
    }
    if (all.bytes > 0) printRow("all", codec, all);
  }
  return 0;
}
