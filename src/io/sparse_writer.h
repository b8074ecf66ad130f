/*
 * sparse_writer.h - writing decoded bytes so that runs of zeros become holes in the output.
 *
 * Decoders hand every decoded piece to writeSparse together with a running count of
 * zero bytes that were skipped and not yet materialised (`pendingZeros`, one per decoded
 * stream, starting at 0). Zeros are recognised only in whole 8-byte words at the start of
 * each 32 KB segment of a piece (and whole zero segments), plus the leading zero bytes of a
 * final partial word; everything from the first non-zero word of a segment on is written.
 * Skipped zeros are turned into a forward seek just before the next write, which on file
 * systems with holes allocates nothing for them. When a stream ends with zeros still pending,
 * finishSparse gives the output its full length by seeking over all but one of them
 * and writing that one byte.
 *
 * Sparse writing applies when the sparse mode is above 0, less 1 for standard output (so the
 * automatic mode writes standard output in full, the forced mode does not); otherwise every
 * byte is written with one plain write. Every failure is a fatal error, returned with its status.
 *
 * The automatic mode makes holes only where they can be made: in a regular file, which can seek.
 * A named pipe, a terminal or a device given by name (/dev/stdout included) cannot seek, so the
 * decoders pass the mode sparseModeFor settles for their destination; only an explicit --sparse
 * seeks on every destination. A stream opened for appending (`>>`) writes at its end whatever
 * its position, so on it no mode seeks: every zero is written.
 */
#ifndef KWO_IO_SPARSE_WRITER_H
#define KWO_IO_SPARSE_WRITER_H

#include <cstddef>
#include <cstdint>
#include <cstdio>

#include "io/prefs.h"
#include "common/report.h"

namespace kwo::io {

/* The sparse mode to use for `stream`: the automatic mode becomes off unless the stream is a
 * regular file; the others stay as they are. */
SparseMode sparseModeFor(std::FILE* stream, SparseMode mode);

/* Whether runs of zeros become holes in `stream` under `mode`. */
bool sparseApplies(std::FILE* stream, SparseMode mode);

/* Writes `size` decoded bytes and updates the count of pending zeros. Returns success, or the
 * fatal status after its message. */
report::Exit writeSparse(std::FILE* stream, const void* bytes, std::size_t size, SparseMode sparseMode,
                         std::uint32_t* pendingZeros);

/* Materialises the pending zeros at the end of an output; call it only when they are not 0. */
report::Exit finishSparse(std::FILE* stream, std::uint32_t pendingZeros);

}  // namespace kwo::io

#endif /* KWO_IO_SPARSE_WRITER_H */
