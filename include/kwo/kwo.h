/*
 * kwo.h - the KWO block codec: block format constants, the fast compressor, the
 * bounds-checked decoder, streaming and dictionary compression, and fill-to-capacity
 * compression.
 *
 * A KWO block is the compressed form of one run of at most KWO_MAX_INPUT_SIZE bytes. It
 * stores neither its own length nor the decoded length: the container that carries a block
 * supplies the compressed length exactly and the decoded length exactly or as a bound.
 *
 * Conventions of this interface:
 *   - sizes are `int` (signed 32-bit); compressors return the compressed size, or 0 when the
 *     output does not fit or the input size is out of range;
 *   - decoders return the number of bytes written, or a negative value for a malformed block;
 *   - a negative capacity means no room at all: compressors give 0 (an empty input included),
 *     decoders a negative value; it is never taken for a large unsigned size;
 *   - null pointers: a null dst, or a null src with a nonzero size, makes a compressor return 0
 *     without touching memory; a decoder gives a negative value for a null src, and for a null
 *     dst with room. A null state or stream gives a compressor's 0 (a decoder's negative value),
 *     as does a state not 8-byte aligned given to the WithState calls. Operations that return
 *     nothing do nothing with a null stream. A state given as memory must still be large
 *     enough (KWO_streamStateSize() bytes): its size cannot be checked;
 *   - no operation allocates on the heap except the create operations;
 *   - every operation has C linkage, so C programs and other languages can call it.
 *
 * Threads: the codec keeps no global state, so calls on different streams and buffers may run
 * on any number of threads at once. A KWO_Stream or KWO_DecodeStream is used by one thread at
 * a time; a stream holding a loaded dictionary may be attached read-only by streams on any
 * number of threads, and must not change while attached.
 *
 * The record layouts below (KWO_Stream, KWO_DecodeStream) assume 64-bit pointers: their sizes
 * hold on 64-bit platforms only, and the checks at the end of this header say so.
 */
#ifndef KWO_KWO_H
#define KWO_KWO_H

#include <stddef.h>
#include <stdint.h>

#include "kwo/api.h"

#ifdef __cplusplus
extern "C" {
#endif

/* ---- Version -------------------------------------------------------------------------- */

#define KWO_VERSION_MAJOR 1
#define KWO_VERSION_MINOR 9
#define KWO_VERSION_RELEASE 3
#define KWO_VERSION_NUMBER 10903
#define KWO_VERSION_STRING "1.9.3"

KWO_API int KWO_libraryVersion(void);             /* 10903 */
KWO_API const char* KWO_libraryVersionText(void); /* "1.9.3" */

/* ---- Block format --------------------------------------------------------------------- */

#define KWO_MAX_INPUT_SIZE 0x7E000000 /* 2113929216 */
#define KWO_MIN_MATCH 4                /* shortest match */
#define KWO_MAX_DISTANCE 65535         /* largest match offset */
#define KWO_WINDOW_SIZE 65536          /* history a block can use: dictionaries beyond it are cut */
#define KWO_LAST_LITERALS 5            /* every block ends with at least 5 literals */
#define KWO_MATCH_START_MARGIN 12      /* the last match starts at least 12 bytes before the end */
#define KWO_MIN_INPUT_FOR_MATCH 13     /* shorter inputs are stored as one literal run */
#define KWO_SMALL_INPUT_LIMIT 65547    /* inputs below this use the 16-bit table */
#define KWO_ACCEL_CEILING 65537        /* largest effective acceleration */

/* Worst-case compressed size of an n-byte input: n + n/255 + 16, or 0 when n is negative or
 * above KWO_MAX_INPUT_SIZE. The function below gives the same value. */
#define KWO_MAX_COMPRESSED_SIZE(n) \
  ((unsigned)(n) > (unsigned)KWO_MAX_INPUT_SIZE ? 0 : (n) + ((n) / 255) + 16)

KWO_API int KWO_maxCompressedSize(int n);

/* ---- Fast compressor state ------------------------------------------------------------ */

/* What the position table holds (tableMode). KWO_TABLE_POINTERS is reserved and never set. */
enum {
  KWO_TABLE_CLEARED = 0,
  KWO_TABLE_POINTERS = 1,
  KWO_TABLE_INDEX32 = 2,
  KWO_TABLE_INDEX16 = 3
};

#define KWO_STREAM_STATE_SIZE 16416
#define KWO_POSITION_TABLE_BYTES 16384

/*
 * The fast compressor's whole memory. An all-zero record is a valid, fully reset stream.
 * The table holds, per hash slot, the index of the most recent position that hashed there:
 * 4096 32-bit slots for inputs of more than 65546 bytes, 8192 16-bit slots for smaller ones.
 */
typedef struct KWO_Stream {
  union {
    uint32_t index32[4096];
    uint16_t index16[8192];
    uint8_t bytes[KWO_POSITION_TABLE_BYTES];
  } positionTable;
  uint32_t nextIndex; /* index that the first byte of the next input receives */
  uint32_t tableMode; /* KWO_TABLE_CLEARED, KWO_TABLE_INDEX32 or KWO_TABLE_INDEX16 */
  const uint8_t* history;                       /* history preceding the next input */
  const struct KWO_Stream* attachedDictionary;  /* read-only dictionary stream, or null */
  uint32_t historySize;                         /* bytes of history */
} KWO_Stream;

KWO_API int KWO_streamStateSize(void); /* 16416: bytes of a KWO_Stream */

/* Zeroes the first 16416 bytes of memory and returns it as a stream; null when memory is
 * null, smaller than 16416 bytes or not 8-byte aligned. */
KWO_API KWO_Stream* KWO_initStreamInPlace(void* memory, size_t size);

/* ---- One-shot fast compression -------------------------------------------------------- */

/* Compresses srcSize bytes into at most dstCapacity bytes with a private state on the call
 * stack. Acceleration below 1 counts as 1, above 65537 as 65537; larger values are faster and
 * compress less. With dstCapacity >= KWO_maxCompressedSize(srcSize) compression never fails;
 * below it the result is either exactly the bytes an ample capacity gives, or 0. srcSize 0
 * gives the one-byte block 0x00 (0 when dstCapacity is 0); srcSize negative or above
 * KWO_MAX_INPUT_SIZE gives 0. src and dst must not overlap. */
KWO_API int KWO_encodeFast(const char* src, char* dst, int srcSize, int dstCapacity, int acceleration);

/* KWO_encodeFast with acceleration 1. */
KWO_API int KWO_encode(const char* src, char* dst, int srcSize, int dstCapacity);

/* Like KWO_encodeFast on caller memory: state must be at least KWO_streamStateSize() bytes; a
 * null or misaligned (not 8-byte) state gives 0. It is fully reset first. */
KWO_API int KWO_encodeFastWithState(void* state, const char* src, char* dst, int srcSize, int dstCapacity,
                                    int acceleration);

/* Like KWO_encodeFastWithState, but state must already be a valid stream and is only reset
 * as far as needed: the table is kept whenever the index rules make its old slots harmless.
 * Gives exactly the bytes of KWO_encodeFast. */
KWO_API int KWO_encodeFastWithStateQuickReset(void* state, const char* src, char* dst, int srcSize,
                                              int dstCapacity, int acceleration);

/* ---- Streaming and dictionary compression -------------------------------------------- */

/*
 * Linked blocks: a stream keeps the 64 KB before the next input as its history, and
 * KWO_encodeFastContinue lets matches reach into it. The history is never owned by the
 * stream: the caller keeps those bytes in place and unchanged until the next call, or moves
 * them into its own buffer with KWO_saveDictionary. A block made here decodes with the same
 * history in front (KWO_decodeSafeContinue or KWO_decompress_safe_usingDict).
 */

/* Allocates a zeroed stream; null when memory is short. */
KWO_API KWO_Stream* KWO_createStream(void);

/* Releases a stream made by KWO_createStream; null is accepted. Result 0. */
KWO_API int KWO_freeStream(KWO_Stream* stream);

/* Zeroes the whole stream (null: nothing done). */
KWO_API void KWO_resetStream(KWO_Stream* stream);

/* Starts a new, independent run of blocks, keeping the table when its 32-bit indices are far
 * from overflow (old slots are pushed more than a window back instead of being erased). */
KWO_API void KWO_resetStreamQuick(KWO_Stream* stream);

/* Fully resets the stream, then primes it with the last up to 65536 bytes of dictionary.
 * Result: the number of bytes kept as history (0 when size is below 8 or dictionary is null:
 * the stream is then reset without history; 0 too for a null stream). The dictionary bytes
 * must stay in place while the stream (or a stream it is attached to) uses them. */
KWO_API int KWO_loadDictionary(KWO_Stream* stream, const char* dictionary, int size);

/* Makes the next KWO_encodeFastContinue on stream consult the dictionary loaded in
 * dictionaryStream, read-only and without copying; null detaches. dictionaryStream must stay
 * alive and unchanged while attached. Callers reset stream first. */
KWO_API void KWO_attachDictionary(KWO_Stream* stream, const KWO_Stream* dictionaryStream);

/* Compresses src as the next block after the stream's history (previous blocks or a
 * dictionary). Result: compressed size, or 0 when it does not fit dstCapacity or srcSize is
 * out of range; the stream moves on either way, with src as the history of the next call.
 * (A null stream, a null dst or a null src with a nonzero size gives 0 and leaves the stream as
 * it was, as does a size out of range.) */
KWO_API int KWO_encodeFastContinue(KWO_Stream* stream, const char* src, char* dst, int srcSize,
                                   int dstCapacity, int acceleration);

/* Moves the last up to min(maxSize, 65536) history bytes to the start of buffer (which needs
 * that much room; it may overlap the history) and makes buffer the history. A negative maxSize
 * counts as 65536. Result: the number of bytes kept. A null buffer keeps none (the stream is
 * left without history); a null stream gives 0. */
KWO_API int KWO_saveDictionary(KWO_Stream* stream, char* buffer, int maxSize);

/* ---- Fill-to-capacity compression ----------------------------------------------------- */

/* Compresses as much of the input as fits in targetDstSize bytes. On entry *srcSize is the
 * input length; on return it is the number of input bytes the block encodes. The result is
 * the block size (at most targetDstSize), or 0 when *srcSize is out of range or the target is
 * below 1, or when srcSize or dst is null, or src is null with *srcSize nonzero (*srcSize is then
 * left as it was). */
KWO_API int KWO_encodeToFit(const char* src, char* dst, int* srcSize, int targetDstSize);

/* ---- Bounds-checked decoder ----------------------------------------------------------- */

/* Decodes one block of exactly srcSize bytes into at most dstCapacity bytes; matches may not
 * reach before dst. Result: bytes written, or negative for a malformed block (-1 minus the
 * input bytes read when the fault was found), a null src, a null dst with room, srcSize 0, or a
 * negative size or capacity. Any byte string is safe: nothing outside src, dst + dstCapacity
 * and the declared history is read or written, though a failed call may leave bytes written
 * within the capacity. */
KWO_API int KWO_decodeSafe(const char* src, char* dst, int srcSize, int dstCapacity);

/* Like KWO_decodeSafe, but matches may also reach into the dictSize bytes at dictStart, which
 * either end exactly at dst (a prefix) or lie elsewhere in memory. A negative dictSize, or a null
 * dictStart with a nonzero dictSize, gives -1. */
KWO_API int KWO_decompress_safe_usingDict(const char* src, char* dst, int srcSize, int dstCapacity,
                                          const char* dictStart, int dictSize);

/* Decodes with no history, stopping once min(targetOutputSize, dstCapacity) bytes are
 * produced. A block cut short inside its literals gives the literals present; cut anywhere
 * else (a length, an offset) it is malformed. Result: bytes written or negative (a negative
 * target or capacity included). */
KWO_API int KWO_decodeSafePartial(const char* src, char* dst, int srcSize, int targetOutputSize,
                                  int dstCapacity);

/* State for decoding linked blocks one after another. All zero: no history known yet. The
 * stream owns none of these bytes; the caller keeps history and earlier output in place. */
typedef struct KWO_DecodeStream {
  const char* extHistory;  /* older history, not contiguous with the next output */
  uint64_t extHistorySize; /* its length */
  const char* recentEnd;   /* end of the most recently decoded bytes (or declared history) */
  uint64_t recentSize;     /* contiguous decoded bytes ending at recentEnd */
} KWO_DecodeStream;

/* A zeroed decode stream from the heap, or null when memory is short. */
KWO_API KWO_DecodeStream* KWO_createDecodeStream(void);
/* Releases a decode stream; null is accepted. Result 0. */
KWO_API int KWO_freeDecodeStream(KWO_DecodeStream* stream);
/* Declares the dictSize bytes at dictionary as the history before the next block (dictSize 0
 * or below, or a null dictionary: none). The bytes must stay in place while blocks use them.
 * Result 1, or 0 for a null stream. */
KWO_API int KWO_setDecodeHistory(KWO_DecodeStream* stream, const char* dictionary, int dictSize);
/* Decodes the next linked block into dst, with everything decoded before (and the declared
 * history) available to its matches: dst may follow the previous output directly or lie
 * elsewhere, and earlier outputs must stay in place. Result as KWO_decodeSafe; a result of 0
 * or less leaves the stream as it was; a null stream gives -1. */
KWO_API int KWO_decodeSafeContinue(KWO_DecodeStream* stream, const char* src, char* dst, int srcSize,
                                   int dstCapacity);

/* Size of a ring buffer into which linked blocks of at most maxBlockSize bytes can be decoded
 * one after another: 65550 + max(maxBlockSize, 16), or 0 when maxBlockSize is out of range. */
KWO_API int KWO_decodeRingBufferSize(int maxBlockSize);

#ifdef __cplusplus
} /* extern "C" */
#endif

/* The record layouts are part of the interface: hold them to their sizes (64-bit pointers). */
#ifdef __cplusplus
static_assert(sizeof(KWO_Stream) == KWO_STREAM_STATE_SIZE, "KWO_Stream must be 16416 bytes");
static_assert(alignof(KWO_Stream) == 8, "KWO_Stream must be 8-byte aligned");
static_assert(sizeof(KWO_DecodeStream) == 32, "KWO_DecodeStream must be 32 bytes");
#elif defined(__STDC_VERSION__) && __STDC_VERSION__ >= 201112L
_Static_assert(sizeof(KWO_Stream) == KWO_STREAM_STATE_SIZE, "KWO_Stream must be 16416 bytes");
_Static_assert(_Alignof(KWO_Stream) == 8, "KWO_Stream must be 8-byte aligned");
_Static_assert(sizeof(KWO_DecodeStream) == 32, "KWO_DecodeStream must be 32 bytes");
#endif

#endif /* KWO_KWO_H */
