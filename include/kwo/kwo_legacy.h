/*
 * kwo_legacy.h - the legacy container: writing it, with workers, and reading its block words.
 *
 * A legacy stream is its magic number (KWOL_MAGIC, 4 bytes little-endian) followed by blocks,
 * each a 4-byte little-endian compressed size and a KWO block that encodes exactly
 * KWOL_BLOCK_BYTES of input (the last one: whatever remains, 1 byte up to that). Blocks are
 * independent. There is no end mark, checksum or content size: a stream ends with its input,
 * or where a size word is too large to be a block (above KWOL_MAX_BLOCK), which a reader takes
 * as the magic number of whatever follows. An empty input is the magic number alone.
 *
 * A writer reads its source itself through the caller's reader, in order, and hands back the
 * finished blocks in stream order; with workers, the blocks are compressed by up to that many
 * threads while the caller writes the ones before. The bytes never depend on the worker count.
 *
 * Threads: a writer is used by one thread at a time; its own threads never call the reader.
 */
#ifndef KWO_KWO_LEGACY_H
#define KWO_KWO_LEGACY_H

#include <stddef.h>
#include <stdint.h>

#include "kwo/api.h"
#include "kwo/kwo.h"

#ifdef __cplusplus
extern "C" {
#endif

#define KWOL_MAGIC 0x184C2102U
#define KWOL_BLOCK_BYTES 8388608 /* input bytes per block */
#define KWOL_MAX_BLOCK ((uint32_t)KWO_MAX_COMPRESSED_SIZE(KWOL_BLOCK_BYTES)) /* the largest size word */
#define KWOL_WORD_BYTES 4 /* the magic number and every size word */

/* Reads up to size bytes of the caller's source, the ones after those read before, into dst;
 * result: the bytes read (fewer only where the source ends), or a negative number for a read
 * error. Called on the caller's thread only, inside KWOL_takeBlock. */
typedef long long (*KWOL_Read)(void* source, void* dst, size_t size);

typedef struct KWOL_Writer KWOL_Writer;

/* A writer at `level` (below 3: the fast compressor at acceleration 1; 3 and above: the
 * high-compression compressor at that level) with up to `workers` threads (0 and 1: none,
 * everything on the caller's thread). The threads and the buffers are made at the first source
 * that has blocks for them and kept for every later one. Null when memory is short. */
KWO_API KWOL_Writer* KWOL_createWriter(int level, unsigned workers);
/* Waits for the blocks still being made, then releases everything. */
KWO_API void KWOL_freeWriter(KWOL_Writer* writer);

/* Starts a stream read through `read` from `source` (what a stream still unfinished had left
 * is dropped) and writes its magic number at dst; result: KWOL_WORD_BYTES, or 0 when dst has
 * less room than that, the writer or the reader is null. Nothing is read yet. */
KWO_API size_t KWOL_beginStream(KWOL_Writer* writer, void* dst, size_t dstCapacity, KWOL_Read read, void* source);

/* The next block of the stream, its size word first, waiting for it: *bytes at it, valid until
 * the next call on the writer; result: its size; 0 once the source has ended and every block
 * was taken (a failed read ends the source too: the reader records it for the caller to tell;
 * the blocks read before it are still handed back); or, in stream order, an error result (see
 * KWOF_isError): KWOF_ERROR_GENERIC for a block the high-compression compressor could not get
 * its working memory for, KWOF_ERROR_allocation_failed when the writer's buffers cannot be had
 * (at the first take). After a failure, or at the end, the stream is over: later takes give 0
 * until the next KWOL_beginStream. */
KWO_API size_t KWOL_takeBlock(KWOL_Writer* writer, const void** bytes);

/* What the KWOL_WORD_BYTES bytes at `word`, read where a block may begin, are: 1 with *size the
 * block's compressed size (0 to KWOL_MAX_BLOCK; the block's bytes follow), or 0 when they are
 * no block's size word (*size: the word, the next stream's magic number or some other data). */
KWO_API int KWOL_readBlockWord(const void* word, uint32_t* size);

#ifdef __cplusplus
}
#endif

#endif /* KWO_KWO_LEGACY_H */
