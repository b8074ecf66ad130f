/*
 * kwo_frame.h - the KWO frame codec: the self-describing container around KWO blocks.
 *
 * A frame is a header (magic number, flag byte, block-size byte, optional content size and
 * dictionary identifier, a one-byte check of the header), a run of blocks each preceded by a
 * 32-bit size word (bit 31 set: the block is stored raw) and optionally followed by a block
 * checksum, a zero end mark, and optionally a checksum of the whole decoded content. All
 * checksums are VRN32 with seed 0 (kwo/vrn.h). Skippable frames (magic 0x184D2A50..5F, a
 * 32-bit size, opaque bytes) may stand anywhere a frame may; decoders step over them.
 *
 * The compressor is streaming (begin, any number of chunks and flushes, end) or one-shot
 * (a whole buffer into one frame). It picks its block maker from the level and block mode:
 * levels below 3 go to the fast compressor of kwo.h, levels 3 and above to the
 * high-compression compressor of kwo_hc.h. The decompressor is a resumable state machine
 * that accepts input in pieces of any size and writes into destinations of any size.
 *
 * Results: every operation that can fail returns one size_t that is either a size, a count
 * or a hint, or an encoded error code e, returned as (size_t)0 - e. Test every result with
 * KWOF_isError before using it as a size; KWOF_errorName gives the error's name. The frame
 * codec never prints and never throws.
 *
 * Pointers: a null context gives ERROR_GENERIC (the free operations and
 * KWOF_resetDecompression accept null and do nothing). A null src with a nonzero srcSize gives
 * ERROR_srcPtr_wrong; a null dst counts as no room (ERROR_dstMaxSize_tooSmall wherever room is
 * needed). The decompressor reads a null dst or dstSize as no room and a null src or srcSize as
 * no input. Nothing is written or consumed when a call refuses its arguments.
 *
 * Records ending in `reserved` must have those words zero. Zero-filled KWOF_FrameInfo,
 * KWOF_Preferences and option records mean the defaults; a null options or preferences
 * pointer equals a zero-filled record. Contexts and prepared dictionaries are opaque and
 * come from the create operations; every free operation accepts a null pointer.
 *
 * Threads: the frame codec keeps no global state. A compression or decompression context is
 * used by one thread at a time; any number of contexts may run on as many threads at once. A
 * prepared KWOF_Dictionary is read-only after creation and may be shared by contexts on any
 * threads. The records of this header hold no pointers; their sizes are the same on every
 * platform. A context may be given worker threads of its own (KWOF_setCompressionWorkers,
 * KWOF_setDecompressionWorkers); they work only inside its calls.
 */
#ifndef KWO_KWO_FRAME_H
#define KWO_KWO_FRAME_H

#include <stddef.h>
#include <stdint.h>

#include "kwo/api.h"

#ifdef __cplusplus
extern "C" {
#endif

/* ---- Frame format --------------------------------------------------------------------- */

#define KWOF_FRAME_MAGIC 0x184D2204U     /* bytes 04 22 4D 18 */
#define KWOF_SKIPPABLE_MAGIC 0x184D2A50U /* first of the sixteen skippable magics 0x184D2A50..5F */
#define KWOF_SKIPPABLE_MASK 0xFFFFFFF0U  /* (magic & mask) == KWOF_SKIPPABLE_MAGIC: skippable */
/* Nonzero when a 32-bit magic number (read little-endian) starts a skippable frame. */
#define KWOF_IS_SKIPPABLE_MAGIC(magic) ((((uint32_t)(magic)) & KWOF_SKIPPABLE_MASK) == KWOF_SKIPPABLE_MAGIC)
#define KWOF_HEADER_MIN_BYTES 7          /* shortest frame header, magic included */
#define KWOF_HEADER_MAX_BYTES 19         /* longest frame header, magic included */
#define KWOF_HEADER_PROBE_BYTES 5        /* magic and flag byte: enough to know the header length */
#define KWOF_STORED_BLOCK_BIT 0x80000000U /* bit 31 of a block size word: stored uncompressed */

/* Block size codes (the block-size byte's bits 6-4); 0 in a KWOF_FrameInfo means 4. */
#define KWOF_BLOCK_SIZE_DEFAULT 0
#define KWOF_BLOCK_SIZE_64KB 4
#define KWOF_BLOCK_SIZE_256KB 5
#define KWOF_BLOCK_SIZE_1MB 6
#define KWOF_BLOCK_SIZE_4MB 7

/* Block modes. */
#define KWOF_BLOCK_LINKED 0      /* a block may refer to the 64 KB of the frame decoded before it */
#define KWOF_BLOCK_INDEPENDENT 1 /* every block decodes on its own (and from the dictionary) */

/* Frame types. */
#define KWOF_FRAME_REGULAR 0
#define KWOF_FRAME_SKIPPABLE 1

/* The in-memory image of a frame header. Zero-filled: 64 KB linked blocks, no checksums, no
 * content size, no dictionary identifier. */
typedef struct KWOF_FrameInfo {
  uint32_t blockSizeCode;       /* 0 = default (4), or 4 to 7 */
  uint32_t blockMode;           /* KWOF_BLOCK_LINKED or KWOF_BLOCK_INDEPENDENT */
  uint32_t contentChecksumFlag; /* 1 = a checksum of the decoded content follows the end mark */
  uint32_t frameType;           /* KWOF_FRAME_REGULAR or KWOF_FRAME_SKIPPABLE */
  uint64_t contentSize;         /* decoded size of the frame; 0 = absent */
  uint32_t dictionaryId;        /* 0 = absent; informational only */
  uint32_t blockChecksumFlag;   /* 1 = every block carries a checksum */
} KWOF_FrameInfo;

/* Block size in bytes of a block size code: 0 and 4 give 65536, 5 262144, 6 1048576,
 * 7 4194304; any other code gives the error ERROR_maxBlockSize_invalid. */
KWO_API size_t KWOF_blockSizeOf(uint32_t blockSizeCode);

/* ---- Results and error codes ---------------------------------------------------------- */

/* Version of the frame API, given to the context creators: a caller passes the KWOF_VERSION
 * of the header it was compiled with, and a library accepts every version from 100 up to its
 * own (ERROR_headerVersion_wrong otherwise), so a program built against a newer header than
 * the library it runs with is refused instead of misread. */
#define KWOF_VERSION 100
#define KWOF_MAX_LEVEL 12 /* highest compression level */

/* Error codes. The text KWOF_errorName gives is the enumerator's name without "KWOF_". */
typedef enum KWOF_ErrorCode {
  KWOF_OK_NoError = 0,
  KWOF_ERROR_GENERIC = 1,
  KWOF_ERROR_maxBlockSize_invalid = 2,
  KWOF_ERROR_blockMode_invalid = 3,
  KWOF_ERROR_contentChecksumFlag_invalid = 4,
  KWOF_ERROR_compressionLevel_invalid = 5,
  KWOF_ERROR_headerVersion_wrong = 6,
  KWOF_ERROR_blockChecksum_invalid = 7,
  KWOF_ERROR_reservedFlag_set = 8,
  KWOF_ERROR_allocation_failed = 9,
  KWOF_ERROR_srcSize_tooLarge = 10,
  KWOF_ERROR_dstMaxSize_tooSmall = 11,
  KWOF_ERROR_frameHeader_incomplete = 12,
  KWOF_ERROR_frameType_unknown = 13,
  KWOF_ERROR_frameSize_wrong = 14,
  KWOF_ERROR_srcPtr_wrong = 15,
  KWOF_ERROR_decompressionFailed = 16,
  KWOF_ERROR_headerChecksum_invalid = 17,
  KWOF_ERROR_contentChecksum_invalid = 18,
  KWOF_ERROR_frameDecoding_alreadyStarted = 19,
  KWOF_ERROR_maxCode = 20
} KWOF_ErrorCode;

/* 1 when result encodes an error (codes 1 to 19), else 0. */
KWO_API unsigned KWOF_isError(size_t result);
/* The name of an error result's code ("ERROR_GENERIC", ...); "Unspecified error code" for
 * every other value. */
KWO_API const char* KWOF_errorName(size_t result);
/* The code (1 to 19) of an error result, KWOF_OK_NoError for every other value. */
KWO_API KWOF_ErrorCode KWOF_errorCode(size_t result);
KWO_API unsigned KWOF_versionNumber(void); /* KWOF_VERSION */
KWO_API int KWOF_maxLevel(void);           /* KWOF_MAX_LEVEL */

/* ---- A source read in place ----------------------------------------------------------- */

/* Reads up to size bytes of the caller's source from offset on into dst; result: the bytes
 * read (fewer only where the source ends), or a negative number for a read error. A context
 * given such a reader calls it from its workers, several at once for different places, and
 * from the caller's thread, so it must be safe to call concurrently (pread is). A failed read
 * makes the call that needed it fail with ERROR_GENERIC; the reader records why, for the
 * caller to tell. */
typedef long long (*KWOF_ReadAt)(void* source, void* dst, size_t size, uint64_t offset);

/* ---- Frame compression ---------------------------------------------------------------- */

typedef struct KWOF_Preferences {
  KWOF_FrameInfo info;       /* header fields; frameType is ignored, a nonzero contentSize is
                                written into the header and checked at the end */
  int32_t compressionLevel;  /* below 3: fast compressor (negative: acceleration 1 - level);
                                3 and above: high-compression compressor at that level */
  uint32_t flushEachUpdate;  /* nonzero: every KWOF_encodeChunk writes all of its input */
  uint32_t favorDecodeSpeed; /* nonzero: levels 10-12 favour decoding speed */
  uint32_t reserved[3];
} KWOF_Preferences;

typedef struct KWOF_CompressOptions {
  uint32_t stableSource; /* nonzero: all input given so far in this frame stays in place and
                            unchanged until the frame ends, so no history is copied */
  uint32_t reserved[3];
} KWOF_CompressOptions;

typedef struct KWOF_CompressionContext KWOF_CompressionContext;
/* A dictionary prepared once (its last 64 KB loaded into both compressors' states), shared
 * read-only by any number of contexts, on any threads. It must outlive every frame that uses
 * it. */
typedef struct KWOF_Dictionary KWOF_Dictionary;

/* 0 and *context set; or, with *context left as it was, ERROR_allocation_failed, or
 * ERROR_headerVersion_wrong for a version this library does not know (see KWOF_VERSION).
 * A null context pointer gives ERROR_GENERIC. */
KWO_API size_t KWOF_createCompressionContext(KWOF_CompressionContext** context, unsigned version);
/* Releases the block state, the buffer, the workers and the context; 0. */
KWO_API size_t KWOF_freeCompressionContext(KWOF_CompressionContext* context);

/* Worker threads for the context's frames of independent blocks (KWOF_BLOCK_INDEPENDENT):
 * 0 and 1 do everything on the caller's thread; n above 1 lets a call that has two or more
 * whole blocks to compress hand them to up to n threads, with the content checksum on a
 * thread of its own. The threads and their buffers are made the first time a call has blocks
 * for them (never for an input of less than two blocks) and kept until the count changes or
 * the context is freed. Frames of linked blocks are compressed on the caller's thread, with
 * their content checksum on a thread of its own for a call of two blocks or more.
 *
 * The bytes never depend on the count, and neither do the buffer rules: each call has
 * finished with its input and written all of its output when it returns, so a caller that
 * loops "read a step, KWOF_encodeChunk it into KWOF_chunkBound(step) bytes, write what it
 * returned" works unchanged. A step of many blocks (a few per worker) keeps the workers busy;
 * a step of one block leaves them idle. When the threads cannot be started or their memory
 * cannot be had, the call is done on the caller's thread instead. Result: 0, or ERROR_GENERIC
 * for a null context or while a source queued by KWOF_encodeSource is not all taken (nothing
 * changes then). May be called between any two other calls of the context. */
KWO_API size_t KWOF_setCompressionWorkers(KWOF_CompressionContext* context, unsigned workers);

/* Null when memory is short. Only the last 65536 bytes of a longer dictionary are kept; a null
 * dictionary is an empty one. */
KWO_API KWOF_Dictionary* KWOF_createDictionary(const void* dictionary, size_t dictSize);
KWO_API void KWOF_freeDictionary(KWOF_Dictionary* dictionary);

/* Worst-case size of a whole frame of srcSize bytes (header included). Null preferences:
 * 64 KB blocks, no checksums. A bound that a size_t cannot hold is reported as the error
 * ERROR_srcSize_tooLarge, never as a smaller number; as a size it is then larger than any
 * buffer, so a caller that only compares capacities with it stays safe. */
KWO_API size_t KWOF_frameBound(size_t srcSize, const KWOF_Preferences* prefs);
/* Worst-case output of one KWOF_encodeChunk of srcSize bytes together with the
 * KWOF_flushFrame or KWOF_endFrame that follows it. Null preferences: 64 KB blocks, both
 * checksums, a block minus one byte held back. ERROR_srcSize_tooLarge as KWOF_frameBound. */
KWO_API size_t KWOF_chunkBound(size_t srcSize, const KWOF_Preferences* prefs);

/* Writes the header (needs capacity >= 19) and opens a frame; result: the header size. */
KWO_API size_t KWOF_beginFrame(KWOF_CompressionContext* context, void* dst, size_t dstCapacity,
                               const KWOF_Dictionary* dictionary, const KWOF_Preferences* prefs);
/* Compresses the input into blocks, holding back a partial block unless flushEachUpdate is set
 * (needs capacity >= KWOF_chunkBound for what is held back plus srcSize); result: bytes
 * written, possibly 0. */
KWO_API size_t KWOF_encodeChunk(KWOF_CompressionContext* context, void* dst, size_t dstCapacity,
                                const void* src, size_t srcSize, const KWOF_CompressOptions* options);
/* Writes the held-back input as a block; result: bytes written, 0 when nothing is held back,
 * ERROR_GENERIC when no frame is begun. */
KWO_API size_t KWOF_flushFrame(KWOF_CompressionContext* context, void* dst, size_t dstCapacity,
                               const KWOF_CompressOptions* options);
/* Flushes, writes the end mark and the content checksum, and closes the frame; result: bytes
 * written. ERROR_frameSize_wrong (after the frame was completed) when the header promised a
 * different content size; ERROR_GENERIC, with nothing written, when no frame is begun. */
KWO_API size_t KWOF_endFrame(KWOF_CompressionContext* context, void* dst, size_t dstCapacity,
                             const KWOF_CompressOptions* options);
/* Queues size bytes of the caller's source, from offset on, as the next input of the frame
 * begun on the context, to be read by the context itself through `read` (see KWOF_ReadAt) and
 * handed back block by block by KWOF_takeBlock. The bytes are those that KWOF_encodeChunk
 * calls of `step` bytes each (the last one shorter) would make of the same input; only who
 * reads it, and when, differs. With every update flushed each step is one block (0, or a step
 * above the block size: the block size); otherwise the step makes no difference. With workers (independent
 * blocks) each worker reads and compresses its own blocks at their places while the caller
 * writes the ones before; with linked blocks the caller's thread reads ahead and one thread
 * compresses in order; with one worker each take reads and compresses one block on the
 * caller's thread. Nothing is read before the first take. Until every block is taken, the
 * context takes no other input (KWOF_encodeChunk, KWOF_flushFrame, KWOF_endFrame and another
 * KWOF_encodeSource give ERROR_GENERIC); KWOF_beginFrame drops what is left of it. Result: 0;
 * ERROR_GENERIC for a null context or reader, no frame begun, input held back (a short
 * KWOF_encodeChunk before it when updates are not flushed) or a source not all taken;
 * ERROR_allocation_failed when its buffers cannot be had. A size of 0 queues nothing.
 *
 * A source that can only be read in order (a pipe) is given with size KWOF_SOURCE_SIZE_UNKNOWN:
 * the reader is then called strictly in order, one call at a time (never two at once, each
 * asking for the bytes right after the last), with offset counting up from `offset`; a read
 * shorter than asked is the end of the source (that block is the last one, possibly empty),
 * and a negative one fails the take of that block with ERROR_GENERIC after every block before
 * it. With workers (independent blocks) the workers take the read turn in block order: the
 * worker of block k reads it, passes the turn on, then compresses, so the reading overlaps the
 * compression and no byte is copied; otherwise the caller's thread reads each block on take. */
#define KWOF_SOURCE_SIZE_UNKNOWN (~(uint64_t)0)
KWO_API size_t KWOF_encodeSource(KWOF_CompressionContext* context, KWOF_ReadAt read, void* source, uint64_t offset,
                                 uint64_t size, size_t step);
/* The next block of the queued source in stream order, waiting for it: *bytes at its frame
 * bytes (size word, data, block checksum), valid until the next call on the context; result:
 * their size, or 0 once every block was taken (then the frame takes input again: more
 * KWOF_encodeChunk, KWOF_endFrame; when updates are not flushed, the source's last short
 * block is held back as any input is). The first failure in stream order, after every block
 * before it was taken: ERROR_GENERIC for a block whose read failed or came back short, or the
 * error compressing it gave; the source is then dropped and every later take, and any input,
 * gives the same until the next KWOF_beginFrame. *bytes is null unless a block is returned;
 * null arguments give ERROR_GENERIC. */
KWO_API size_t KWOF_takeBlock(KWOF_CompressionContext* context, const void** bytes);
/* One complete frame for a whole buffer (needs capacity >= KWOF_frameBound); result: the
 * frame size. The block size is fitted down to the input, and an input of one block is
 * written with independent blocks. A nonzero prefs->info.contentSize is replaced by srcSize:
 * the header states the real size (none for an empty input; 0 still means none). */
KWO_API size_t KWOF_encodeWholeFrame(KWOF_CompressionContext* context, void* dst, size_t dstCapacity,
                                     const void* src, size_t srcSize, const KWOF_Dictionary* dictionary,
                                     const KWOF_Preferences* prefs);
/* KWOF_encodeWholeFrame without a dictionary on a temporary context (so a nonzero
 * contentSize is replaced by srcSize as there); no heap memory is used below level 3. */
KWO_API size_t KWOF_encodeFrameStandalone(void* dst, size_t dstCapacity, const void* src, size_t srcSize,
                                          const KWOF_Preferences* prefs);

/* ---- Frame decompression -------------------------------------------------------------- */

typedef struct KWOF_DecompressOptions {
  uint32_t stableDestination; /* nonzero: everything written into destinations during the
                                 current frame stays in place and unchanged until it ends */
  uint32_t reserved[3];
} KWOF_DecompressOptions;

/* The decompression stages; KWOF_freeDecompressionContext reports the one a context was in. */
typedef enum KWOF_DecodeStage {
  KWOF_STAGE_awaitFrameHeader = 0,
  KWOF_STAGE_collectFrameHeader = 1,
  KWOF_STAGE_prepareFrame = 2,
  KWOF_STAGE_awaitBlockHeader = 3,
  KWOF_STAGE_collectBlockHeader = 4,
  KWOF_STAGE_copyStoredBlock = 5,
  KWOF_STAGE_awaitStoredChecksum = 6,
  KWOF_STAGE_awaitCompressedBlock = 7,
  KWOF_STAGE_collectCompressedBlock = 8,
  KWOF_STAGE_flushDecoded = 9,
  KWOF_STAGE_awaitTrailer = 10,
  KWOF_STAGE_collectTrailer = 11,
  KWOF_STAGE_awaitSkipSize = 12,
  KWOF_STAGE_collectSkipSize = 13,
  KWOF_STAGE_skipPayload = 14
} KWOF_DecodeStage;

typedef struct KWOF_DecompressionContext KWOF_DecompressionContext;

/* 0 and *context set; or, with *context set to null, ERROR_allocation_failed, or
 * ERROR_headerVersion_wrong for a version this library does not know (see KWOF_VERSION).
 * A null context pointer gives ERROR_GENERIC. */
KWO_API size_t KWOF_createDecompressionContext(KWOF_DecompressionContext** context, unsigned version);
/* Releases the context, its buffers and its workers; result: the stage it was in (0 for null). */
KWO_API size_t KWOF_freeDecompressionContext(KWOF_DecompressionContext* context);
/* Worker threads for the context's frames of independent blocks: 0 and 1 decode on the
 * caller's thread; n above 1 lets a call whose input holds two or more whole blocks, with a
 * whole block of room (the frame's block size) left in the destination for each of them, have
 * them decoded by up to n threads straight into the destination, and the content checksum
 * taken on a thread of its own (also for linked blocks, which are decoded on the caller's
 * thread, when the input holds two blocks or more). Made when first needed and kept, as for
 * compression. Output,
 * results, errors and the amounts consumed and written are those of one worker; each call is
 * finished with its buffers when it returns. Give large inputs and destinations (several
 * blocks per worker) for the workers to have something to do. Result: 0, or ERROR_GENERIC for
 * a null context. */
KWO_API size_t KWOF_setDecompressionWorkers(KWOF_DecompressionContext* context, unsigned workers);
/* Abandons the current frame: stage 0, no history; the buffers stay. */
KWO_API void KWOF_resetDecompression(KWOF_DecompressionContext* context);

/* What a source's next stream is, from its first KWOF_MAGIC_BYTES bytes: a frame, a skippable
 * frame, a legacy stream (the magic number 0x184C2102, then independent blocks of the block
 * format of up to 8 MB each, every one after its 32-bit compressed size) or none of these (also
 * for a null pointer). Any thread; the bytes are only read. */
#define KWOF_MAGIC_BYTES 4
#define KWOF_SKIPPABLE_HEADER_BYTES 8 /* the magic number and the 32-bit size of what follows */
#define KWOF_BLOCK_WORD_BYTES 4       /* a block size word; a word of 0 is the end mark */
typedef enum KWOF_StreamKind {
  KWOF_STREAM_UNKNOWN = 0,
  KWOF_STREAM_FRAME = 1,
  KWOF_STREAM_SKIPPABLE = 2,
  KWOF_STREAM_LEGACY = 3
} KWOF_StreamKind;
KWO_API KWOF_StreamKind KWOF_streamKind(const void* magic);
/* Sets *size to the number of bytes that follow a skippable frame's KWOF_SKIPPABLE_HEADER_BYTES-
 * byte header (its user data, up to 4 GB - 1), from that header. Result: 0, or
 * ERROR_srcPtr_wrong for a null header or size, ERROR_frameType_unknown when the header is not
 * a skippable frame's (*size is then left as it was). */
KWO_API size_t KWOF_skippableSize(const void* header, uint32_t* size);
/* The bytes from a block size word (KWOF_BLOCK_WORD_BYTES at `word`) of a frame with the
 * header `info` to the next size word: the word, the block's data and its checksum; for the
 * end mark, the word and the content checksum (the rest of the frame), with *endMark set to 1
 * (0 for a block; endMark may be null). For walking a frame without decoding it: the size is
 * not checked against the frame's block size. A null info or word gives ERROR_srcPtr_wrong. */
KWO_API size_t KWOF_blockSpan(const KWOF_FrameInfo* info, const void* word, unsigned* endMark);

/* The rest of the current frame read by the context itself through `read` (KWOF_ReadAt) from
 * `offset` of `source`, the place of the byte that follows what the context was fed so far (a
 * frame header, maybe some blocks, decoded with KWOF_decodeChunk or KWOF_decodeChunkUsingDict,
 * whose dictionary still holds). KWOF_takeDecoded then hands the output back in stream order.
 * With workers (KWOF_setDecompressionWorkers) and independent blocks, the caller's thread reads
 * only the block size words; the workers read each block's data at its place and decode it, and
 * blocks stay in flight across takes; otherwise each take reads (at most 64 KB, as much as the
 * frame asks for next) and decodes on the caller's thread. Output, errors and where they come are
 * those of feeding KWOF_decodeChunk with reads of at most 64 KB into 64 KB of room, for every
 * worker count (only the pieces are cut differently: whole blocks from the workers). `mode`
 * is 0 or a sum of: KWOF_SOURCE_HASH_ONLY, the output is only checked (content checksum,
 * sizes), never handed out, and needs no output memory per block; KWOF_SOURCE_READ_ON, the
 * source can only be read in order (a pipe): every read is at the offset where the last one
 * ended, from one thread at a time, and with workers a thread of the context's own reads the
 * blocks (data, checksum and the next size word in one read) ahead of the takes while the
 * workers decode them; the reads stop right after the frame, as the caller's own would. Until
 * the frame is over, feed the context nothing else. Result: 0; ERROR_GENERIC for a null context
 * or reader, an unknown mode, no frame begun (or one already at its end) or a source not over;
 * ERROR_allocation_failed when its buffers cannot be had. Pieces still held (KWOF_holdDecoded)
 * must be released first: a new source drops them. */
#define KWOF_SOURCE_HASH_ONLY 1u
#define KWOF_SOURCE_READ_ON 2u
KWO_API size_t KWOF_decodeSource(KWOF_DecompressionContext* context, KWOF_ReadAt read, void* source, uint64_t offset,
                                 unsigned mode);
/* The next piece of output of the source, waiting for it: result 0 with *size > 0 its bytes at
 * *bytes (null in a hash-only source), valid until the next take unless held; 0 with *size 0
 * once the source is over: the frame ended or the source did (KWOF_sourceFrameEnd says which).
 * The first error in stream order, after every piece before it: the frame's decoding error, or
 * ERROR_GENERIC for a read that failed (the reader records why); every later take gives it too.
 * ERROR_dstMaxSize_tooSmall is the one error that is not kept: every slot of the workers waits
 * for a piece held (KWOF_holdDecoded) to be given back; release one and take again. Null
 * arguments, or no source: ERROR_GENERIC. Caller's thread only. */
KWO_API size_t KWOF_takeDecoded(KWOF_DecompressionContext* context, const void** bytes, size_t* size);
/* The piece just taken stays in place and unchanged until released (a writer on a thread of its
 * own writes it where it lies); 1 when held, 0 when it cannot be (a piece from the caller's
 * thread decoding, or a hold that would leave no slot to decode into): finish with it before the
 * next take then. */
KWO_API unsigned KWOF_holdDecoded(KWOF_DecompressionContext* context);
/* The oldest piece held is given back; 1, or 0 when none is held. */
KWO_API unsigned KWOF_releaseDecoded(KWOF_DecompressionContext* context);
/* Once the source is over: 0 with *end the offset right after the frame (its content checksum),
 * where whatever follows it starts; or, when the source ended first (a frame cut short), the
 * number of bytes the frame still wanted (nonzero) with *end where the source ended.
 * ERROR_GENERIC for null arguments, no source or one not over. */
KWO_API size_t KWOF_sourceFrameEnd(const KWOF_DecompressionContext* context, uint64_t* end);

/* Length of the header at src (8 for a skippable frame) from its first 5 bytes; a null src
 * gives ERROR_srcPtr_wrong. */
KWO_API size_t KWOF_headerSize(const void* src, size_t srcSize);
/* Decodes a frame header into *info without decoding blocks. On entry *srcSize is the bytes
 * available, on return the bytes consumed; result: a hint for the next input. */
KWO_API size_t KWOF_readFrameInfo(KWOF_DecompressionContext* context, KWOF_FrameInfo* info,
                                  const void* src, size_t* srcSize);
/* Decodes as much as it can. On entry *dstSize and *srcSize are the room at dst and the bytes
 * at src; on return the bytes written and consumed (both 0 after an error). Result: the
 * number of input bytes wanted next, 0 when a frame has just ended (the input after it is
 * not consumed), or an error. */
KWO_API size_t KWOF_decodeChunk(KWOF_DecompressionContext* context, void* dst, size_t* dstSize,
                                const void* src, size_t* srcSize, const KWOF_DecompressOptions* options);
/* KWOF_decodeChunk whose frame's blocks may refer to the dictionary (only its last 64 KB
 * matter); the dictionary is taken before the first block of a frame and ignored later, and
 * must stay in place until the frame ends. */
KWO_API size_t KWOF_decodeChunkUsingDict(KWOF_DecompressionContext* context, void* dst, size_t* dstSize,
                                         const void* src, size_t* srcSize, const void* dictionary,
                                         size_t dictSize, const KWOF_DecompressOptions* options);

#ifdef __cplusplus
} /* extern "C" */
#endif

#ifdef __cplusplus
static_assert(sizeof(KWOF_FrameInfo) == 32, "KWOF_FrameInfo layout");
static_assert(sizeof(KWOF_Preferences) == 56, "KWOF_Preferences layout");
#elif defined(__STDC_VERSION__) && __STDC_VERSION__ >= 201112L
_Static_assert(sizeof(KWOF_FrameInfo) == 32, "KWOF_FrameInfo layout");
_Static_assert(sizeof(KWOF_Preferences) == 56, "KWOF_Preferences layout");
#endif

#endif /* KWO_KWO_FRAME_H */
