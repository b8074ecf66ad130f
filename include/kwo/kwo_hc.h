/*
 * kwo_hc.h - the high-compression block codec.
 *
 * It writes the same KWO block format as the fast compressor of kwo.h, with far more search
 * effort: a hash table of the most recent position for each 15-bit hash of 4 bytes, and a
 * chain that links each of the last 65536 positions to the previous one with the same hash.
 * Levels 1 to 9 walk the chains with a lazy parser (more candidates per position at higher
 * levels); levels 10 to 12 price every way of coding the next stretch and write the cheapest.
 *
 * The codec keeps all its memory in one plain record, KWOHC_Stream, whose layout is part of
 * this interface: callers may place it in their own 8-byte aligned memory of
 * KWOHC_streamStateSize() bytes. Positions are named by 32-bit indexes; an index at or above
 * prefixStartIndex lies in the current segment (prefixBase + index), one in
 * [lowestIndex, prefixStartIndex) in the one older segment (extDictBase + index). The older
 * segment ends where the current one begins in index space, so the distance between any two
 * positions is the difference of their indexes.
 *
 * Conventions: sizes are `int`; compressors return the block size, or 0 when the output does
 * not fit, the input size is out of range or memory is missing. A negative capacity means no
 * room (0). A null dst, a null src with a nonzero size, a null stream or state (or one not
 * 8-byte aligned), or a null size pointer of the ToFit calls gives 0 without touching memory;
 * the operations that return nothing do nothing with a null stream. Memory given as a state
 * must still hold KWOHC_streamStateSize() bytes: its size cannot be checked. Nothing
 * allocates except KWOHC_createStream, KWOHC_encode (its private stream) and levels 10 to 12 (a
 * path table per call). Streams never own the bytes of their history: callers keep them in
 * place or move them with KWOHC_saveDictionary.
 *
 * Threads: the codec keeps no global state; calls on different streams may run on any number
 * of threads at once. A stream is used by one thread at a time; a stream holding a loaded
 * dictionary may be attached read-only by streams on any number of threads, must not change
 * while attached and must outlive them.
 *
 * The record layout of KWOHC_Stream assumes 64-bit pointers: its size and field places hold on
 * 64-bit platforms only, and the checks at the end of this header say so.
 */
#ifndef KWO_KWO_HC_H
#define KWO_KWO_HC_H

#include <stddef.h>
#include <stdint.h>

#include "kwo/api.h"

#ifdef __cplusplus
extern "C" {
#endif

/* ---- Constants ------------------------------------------------------------------------ */

#define KWOHC_HASH_LOG 15
#define KWOHC_HASH_SIZE (1 << KWOHC_HASH_LOG) /* 32768 hash slots */
#define KWOHC_CHAIN_SIZE 65536                /* chain entries; index i uses entry i mod 65536 */
#define KWOHC_WINDOW_GAP 65536                /* index gap left each time a window begins */
#define KWOHC_RESCALE_LIMIT 0x40000000u       /* index space above which a new window clears */

#define KWOHC_LEVEL_MIN 3 /* levels below it go to the fast compressor (frames, legacy, benchmark) */
#define KWOHC_LEVEL_DEFAULT 9
#define KWOHC_LEVEL_OPTIMAL_MIN 10
#define KWOHC_LEVEL_MAX 12

#define KWOHC_STREAM_STATE_SIZE 262200 /* public size of KWOHC_Stream */
#define KWOHC_STREAM_FIELD_BYTES 262192 /* bytes taken by the fields; the rest is reserved */

/* ---- Stream state --------------------------------------------------------------------- */

typedef struct KWOHC_Stream {
  /* per hash value, the index of the most recently inserted position; 0 when cleared */
  uint32_t hashHeads[KWOHC_HASH_SIZE];
  /* entry i mod 65536: i minus the previous index with the same hash, capped at 65535;
   * 0xFFFF when cleared */
  uint16_t chainDeltas[KWOHC_CHAIN_SIZE];
  /* one past the last byte handed to the stream; after a quick reset (prefixBase null) it
   * holds the end index of the previous input instead, as an address-sized integer */
  const uint8_t* inputEnd;
  const uint8_t* prefixBase;  /* index i of the current segment is prefixBase + i */
  const uint8_t* extDictBase; /* index i of the older segment is extDictBase + i */
  uint32_t prefixStartIndex;  /* first index of the current segment */
  uint32_t lowestIndex;       /* first index that may still be referenced */
  uint32_t insertCursor;      /* first index not yet inserted into the tables */
  int16_t level;              /* 1 to 12 when set through KWOHC_setLevel */
  int8_t favorDecodeSpeed;    /* 0 or 1; read by levels 10 to 12 */
  int8_t needsFullReset;      /* set by a compression that gave 0; the next quick reset is full */
  const struct KWOHC_Stream* attachedDictionary; /* read-only dictionary stream, or null */
  uint8_t reserved[KWOHC_STREAM_STATE_SIZE - KWOHC_STREAM_FIELD_BYTES];
} KWOHC_Stream;

/* ---- Lifecycle ------------------------------------------------------------------------ */

KWO_API int KWOHC_streamStateSize(void); /* 262200: bytes of a KWOHC_Stream */

/* 262200 zeroed bytes from the heap with level 9, or null when memory is exhausted. */
KWO_API KWOHC_Stream* KWOHC_createStream(void);

/* Releases a stream made by KWOHC_createStream; accepts null; always 0. */
KWO_API int KWOHC_freeStream(KWOHC_Stream* stream);

/* Zeroes the field bytes of memory, sets level 9 and returns memory as a stream; null when
 * memory is null, size is below 262200 or memory is not 8-byte aligned. */
KWO_API KWOHC_Stream* KWOHC_initStreamInPlace(void* memory, size_t size);

/* Full reset (as KWOHC_initStreamInPlace), then KWOHC_setLevel. */
KWO_API void KWOHC_resetStream(KWOHC_Stream* stream, int level);

/* Cheap reset for an independent next block: the tables are kept and the next input is
 * placed above every index used so far, so old entries cannot be reached. A stream whose
 * last compression failed is fully reset instead. Then KWOHC_setLevel. */
KWO_API void KWOHC_resetStreamQuick(KWOHC_Stream* stream, int level);

/* Stores the level: below 1 becomes 9, above 12 becomes 12. */
KWO_API void KWOHC_setLevel(KWOHC_Stream* stream, int level);

/* Levels 10 to 12 trade some ratio for faster decoding when flag is nonzero (the same bytes
 * decode either way). */
KWO_API void KWOHC_setFavorDecSpeed(KWOHC_Stream* stream, int flag);

/* ---- One-shot compression ------------------------------------------------------------- */

/* Compresses srcSize bytes into at most dstCapacity bytes at the given level (below 1 means 9,
 * above 12 means 12) with a private stream from the heap. With dstCapacity at least
 * KWO_maxCompressedSize(srcSize) it fails only for lack of memory; below that the result is
 * exactly the bytes an ample capacity gives, or 0. */
KWO_API int KWOHC_encode(const char* src, char* dst, int srcSize, int dstCapacity, int level);

/* KWOHC_encode on caller memory (8-byte aligned, at least 262200 bytes), fully reset first. */
KWO_API int KWOHC_encodeWithState(void* state, const char* src, char* dst, int srcSize, int dstCapacity,
                                  int level);

/* Like KWOHC_encodeWithState, but state must already be a valid stream and gets the cheap
 * reset; the bytes are those of KWOHC_encode. */
KWO_API int KWOHC_encodeWithStateQuickReset(void* state, const char* src, char* dst, int srcSize,
                                            int dstCapacity, int level);

/* Compresses as much of the input as fits in targetDstSize bytes. On entry *srcSize is the
 * input length; on return the number of input bytes the block encodes. The state is fully
 * reset first. 0 when the target is below 1 or the size is out of range. */
KWO_API int KWOHC_encodeToFit(void* state, const char* src, char* dst, int* srcSize, int targetDstSize,
                              int level);

/* ---- Linked blocks and dictionaries --------------------------------------------------- */

/* Primes the stream with a dictionary (only its last 65536 bytes are used) after a full reset
 * that keeps the level. Returns the number of bytes kept (0 for a null or negative-sized
 * dictionary, which leaves the stream reset; 0 for a null stream). The bytes must stay in place
 * while the stream refers to them. */
KWO_API int KWOHC_loadDictionary(KWOHC_Stream* stream, const char* dictionary, int dictSize);

/* Compresses the next block of a linked series; it may refer to up to 64 KB of earlier blocks
 * (or the dictionary). A block that does not follow the previous one in memory makes the
 * previous data an older segment. Result: the block size, or 0 when it does not fit
 * dstCapacity (never with KWO_maxCompressedSize(srcSize) or more) or srcSize is out of range;
 * after 0 the next quick reset is a full one. */
KWO_API int KWOHC_encodeContinue(KWOHC_Stream* stream, const char* src, char* dst, int srcSize,
                                 int dstCapacity);

/* KWOHC_encodeContinue filling at most targetDstSize bytes; on entry *srcSize is the input
 * length, on return the number of input bytes the block encodes. 0 when the target is below 1
 * or the size is out of range. */
KWO_API int KWOHC_encodeContinueToFit(KWOHC_Stream* stream, const char* src, char* dst, int* srcSize,
                                      int targetDstSize);

/* Moves the last min(maxSize, 65536) bytes of history (none when maxSize is below 4 or buffer
 * is null) into buffer, which then serves as the history of the next block. Returns the bytes
 * moved (0 for a null stream). */
KWO_API int KWOHC_saveDictionary(KWOHC_Stream* stream, char* buffer, int maxSize);

/* Lets the next block of stream search the dictionary loaded into dictionaryStream (null:
 * none) read-only; dictionaryStream must stay alive and unchanged while attached. Callers
 * reset stream first. */
KWO_API void KWOHC_attachDictionary(KWOHC_Stream* stream, const KWOHC_Stream* dictionaryStream);

#ifdef __cplusplus
} /* extern "C" */
#endif

/* The record layout is part of the interface: hold it to its size and field places (64-bit
 * pointers). */
#ifdef __cplusplus
static_assert(sizeof(KWOHC_Stream) == KWOHC_STREAM_STATE_SIZE, "KWOHC_Stream must be 262200 bytes");
static_assert(alignof(KWOHC_Stream) == 8, "KWOHC_Stream must be 8-byte aligned");
static_assert(offsetof(KWOHC_Stream, chainDeltas) == 131072, "chain table follows the hash table");
static_assert(offsetof(KWOHC_Stream, inputEnd) == 262144, "pointers follow the tables");
static_assert(offsetof(KWOHC_Stream, attachedDictionary) == 262184, "fields in order");
static_assert(offsetof(KWOHC_Stream, reserved) == KWOHC_STREAM_FIELD_BYTES, "fields take 262192 bytes");
#elif defined(__STDC_VERSION__) && __STDC_VERSION__ >= 201112L
_Static_assert(sizeof(KWOHC_Stream) == KWOHC_STREAM_STATE_SIZE, "KWOHC_Stream must be 262200 bytes");
_Static_assert(_Alignof(KWOHC_Stream) == 8, "KWOHC_Stream must be 8-byte aligned");
_Static_assert(offsetof(KWOHC_Stream, reserved) == KWOHC_STREAM_FIELD_BYTES, "fields take 262192 bytes");
#endif

#endif /* KWO_KWO_HC_H */
