/*
 * compression_output.h - what frame compression shows and writes (compress_file.cc): the
 * progress line and the write of one piece of the frame, the same for every way a source is
 * read.
 */
#ifndef KWO_IO_COMPRESSION_OUTPUT_H
#define KWO_IO_COMPRESSION_OUTPUT_H

#include <cstddef>
#include <cstdint>
#include <cstdio>

#include "common/report.h"

namespace kwo::io {

inline double ratioPercent(std::uint64_t out, std::uint64_t in) {
  return static_cast<double>(out) / static_cast<double>(in == 0 ? 1 : in) * 100.0;
}

/* "\rRead : N MB   ==> R%   ", paced like every progress line. */
inline void showCompressionProgress(std::uint64_t in, std::uint64_t out) {
  if (report::progressDue())
    report::progress("\rRead : %u MB   ==> %.2f%%   ", static_cast<unsigned>(in >> 20), ratioPercent(out, in));
}

/* Writes one piece of the frame; a short write is fatal error `code` with `message`. */
inline report::Exit writePiece(std::FILE* stream, const char* bytes, std::size_t size, report::Exit code,
                               const char* message) {
  if (std::fwrite(bytes, 1, size, stream) != size) return report::fail(code, "%s", message);
  return report::Exit::success;
}

}  // namespace kwo::io

#endif /* KWO_IO_COMPRESSION_OUTPUT_H */
