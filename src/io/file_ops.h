/*
 * file_ops.h - the file operations the command line dispatches to: frame compression of files,
 * decompression of any mix of frames, legacy streams and skippable frames, and the listing.
 *
 * Each entry point runs one whole operation. It creates its resources once (buffers, a frame
 * context, a prepared dictionary), serves every source with them and releases them before it
 * returns, so a several-file run costs one allocation per buffer, not one per file. Sources and
 * destinations are opened through the endpoints (endpoints.h), which own the overwrite prompt,
 * the reserved names "stdin", "stdout" and "nul" and the refusal to write over the source itself.
 *
 * Results follow one convention: a source or destination that cannot be opened (a declined
 * overwrite included) makes that input count 1 and the operation goes on; every other failure is
 * a fatal error: its message is printed (common/report.h), the operation stops at once, releasing what
 * it holds and removing the partial destination it was writing, and it returns the error's own
 * status, which the front end makes the exit status. Otherwise the several-file entries return
 * the number of inputs that were not processed.
 *
 * The resource records are opaque here: the command line never looks inside them, and the frame
 * reader and the decompression driver share their definition through resources.h.
 */
#ifndef KWO_IO_FILE_OPS_H
#define KWO_IO_FILE_OPS_H

#include <cstdint>
#include <cstdio>
#include <string>

#include "common/report.h"

namespace kwo::io {

struct IoPrefs;
struct EncodeResources;
struct DecodeResources;
class SourceFile;

/* ---- Frame compression of files ---------------------------------------------------------- */

/* Compresses one source ("stdin" or a file name) into one frame written to `destination`
 * ("stdout", "nul" or a file name). Returns 0, or 1 when either end cannot be opened. At display
 * level 4 it reports the wall-clock time and the processor load of the whole operation. */
int compressFile(const char* source, const char* destination, int level, const IoPrefs* prefs);

/* Compresses each name into its own frame: to standard output one after the other when `suffix`
 * is "stdout", otherwise to the name followed by `suffix`. Returns the number of sources that
 * could not be opened or could not get a destination. */
int compressFiles(const char* const* names, int count, const char* suffix, int level,
                        const IoPrefs* prefs);

/* The building block of the two entries above: one source into one frame with resources the
 * caller prepared. Returns success, failure when either end cannot be opened (the input counts
 * as failed), or the status of a fatal error after its message. */
report::Exit encodeToFrame(EncodeResources* resources, const char* source, const char* destination, int level,
                           const IoPrefs* prefs);

/* ---- Decompression ----------------------------------------------------------------------- */

/* Decodes every stream of `source` into `destination`. Returns 0, or 1 when either end cannot be
 * opened. At display level 4 it reports the time taken. */
int decompressFile(const char* source, const char* destination, const IoPrefs* prefs);

/* Decodes each name: all to standard output when `suffix` is "stdout"; otherwise every name must
 * end with `suffix`, which is removed to form its destination (names that do not are skipped
 * with a message). Returns the number of names skipped or failed. */
int decompressFiles(const char* const* names, int count, const char* suffix,
                          const IoPrefs* prefs);

/* The destination name of a source of a several-file run that ends in `suffix`: the name
 * without it ("nul" in test mode). False (with a message) when the name does not end in it. */
bool destinationNameOf(const char* name, const char* suffix, const IoPrefs* prefs, std::string* destination);

/* One source into one destination with resources the caller prepared; results as encodeToFrame. */
report::Exit decodeToDestination(DecodeResources* resources, const char* source, const char* destination,
                                 const IoPrefs* prefs);

/* Decodes one KWO frame from `source`, whose magic number (the KWOF_MAGIC_BYTES at `magic`) has
 * already been read, into the
 * current destination of `resources` (nothing is written in test mode). Reads no byte past the
 * end of the frame, so the source is left at whatever follows. Adds the decoded byte count to
 * `decoded`. Returns success, or the status of a fatal error after its message. */
report::Exit decodeFrame(DecodeResources* resources, SourceFile* source, const IoPrefs* prefs,
                         const unsigned char* magic, std::uint64_t* decoded);

/* ---- Listing ----------------------------------------------------------------------------- */

/* `--list`: one summary line per file on standard output under a header line, or at display
 * level 3 and above a table with one line per stream on standard error. A file that cannot be
 * listed gets its message and the listing goes on. Returns 0, or 1 when a name could not be
 * listed. */
int listFiles(const char* const* names, unsigned count);

}  // namespace kwo::io

#endif /* KWO_IO_FILE_OPS_H */
