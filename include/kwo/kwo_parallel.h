/*
 * kwo_parallel.h - whole frames compressed and decoded by several worker threads.
 *
 * Both operations work on whole buffers and take the number of workers to use: 1 runs
 * everything on the caller's thread (no thread is started), n above 1 starts n threads for the
 * call and joins them before returning, 0 means one per processor the process may run on (its
 * affinity mask). When the system refuses some of those threads (a limit on threads, no memory
 * for a stack) the call goes on with the ones that started,
 * and with none of them on the caller's thread alone: it is then slower, never wrong, and never
 * fails for that reason. The result never depends on the number of workers:
 *
 *   - KWOP_compressFrame writes exactly the bytes that KWOF_encodeWholeFrame (kwo_frame.h)
 *     writes for the same input, dictionary and preferences. Frames with independent blocks
 *     (KWOF_BLOCK_INDEPENDENT, and every frame of one block) have their blocks compressed by
 *     the workers; a frame of linked blocks is compressed on the caller's thread, since every
 *     block needs the state the one before it left.
 *   - KWOP_decompressFrame decodes one frame (or steps over one skippable frame) at the start
 *     of a buffer into a buffer, and reports the same result, and the same error, whatever the
 *     number of workers. Blocks of frames with independent blocks are decoded by the workers;
 *     linked blocks are decoded on the caller's thread.
 *
 * Results follow the frame codec's size-or-error convention (test them with KWOF_isError; the
 * names come from KWOF_errorName). Pointers: src and dst point at srcSize and dstCapacity
 * bytes. A null dst is no room (ERROR_dstMaxSize_tooSmall wherever room is needed); a null src
 * with a nonzero srcSize is ERROR_srcPtr_wrong for KWOP_compressFrame and no input for
 * KWOP_decompressFrame (ERROR_frameHeader_incomplete). The dictionary and frameSize may be null. Memory in flight is bounded: two
 * blocks of output per worker for compression, nothing beyond the caller's buffers for decoding,
 * whatever the size of the buffers.
 *
 * Both are calls on frame contexts given the worker count (KWOF_setCompressionWorkers,
 * KWOF_setDecompressionWorkers in kwo/kwo_frame.h), which a streaming caller can use directly.
 */
#ifndef KWO_KWO_PARALLEL_H
#define KWO_KWO_PARALLEL_H

#include <stddef.h>

#include "kwo/api.h"
#include "kwo/kwo_frame.h"

#ifdef __cplusplus
extern "C" {
#endif

/* One complete frame of the srcSize bytes at src, written at dst, which needs room for
 * KWOF_frameBound(srcSize, prefs) bytes (else ERROR_dstMaxSize_tooSmall and nothing
 * written). The dictionary (may be null) and the preferences (null: defaults) mean what they
 * mean for KWOF_encodeWholeFrame, whose bytes this writes: a nonzero contentSize, too, is
 * replaced by srcSize. Result: the frame size, or an error
 * (ERROR_allocation_failed when a worker cannot get its memory; the output is then unusable). */
KWO_API size_t KWOP_compressFrame(void* dst, size_t dstCapacity, const void* src, size_t srcSize,
                                  const KWOF_Dictionary* dictionary, const KWOF_Preferences* prefs,
                                  unsigned workers);

/* Decodes the frame that starts at src (srcSize bytes available; bytes after the frame are
 * left alone) into dst (dstCapacity bytes of room). The dictionary (dictSize bytes, may be
 * null) must be the one the frame was compressed with; only its last 64 KB matter.
 *
 * Result: the number of decoded bytes, or an error. When frameSize is not null it receives
 * the length of the frame in src (0 after an error), so that concatenated frames can be
 * decoded one call after another. A skippable frame decodes to 0 bytes.
 *
 * The decoded size need not be known: give the room there is. A frame that decodes to more
 * than dstCapacity gives ERROR_dstMaxSize_tooSmall (the content size in the header, read with
 * KWOF_readFrameInfo, tells how much room a frame needs when it was stored). A frame that the
 * input ends inside gives ERROR_frameHeader_incomplete when its header is cut, ERROR_GENERIC
 * when a later part is. Every other error is the one the frame decompressor reports for the
 * same frame given whole with the same room. After an error the contents of dst are
 * unspecified. */
KWO_API size_t KWOP_decompressFrame(void* dst, size_t dstCapacity, const void* src, size_t srcSize,
                                    const void* dictionary, size_t dictSize, size_t* frameSize,
                                    unsigned workers);

/* The number of workers that `workers` stands for in the calls of this header: workers itself
 * when it is not 0; for 0, one per processor the process may run on (its affinity mask: a
 * process held to fewer processors than the machine has, by taskset, a container's CPU set or
 * a job object, counts only those; the machine's online processors when the mask cannot be
 * read). Result: at least 1. It is a count asked for, not the threads a call starts (the
 * system may refuse some; a frame of linked blocks uses the caller's thread). A program that
 * offers "0 workers" to its users asks here, so that its count is the library's. Any thread may
 * call it at any time; the count for 0 is read again at every call, so it follows a change of
 * the mask. */
KWO_API unsigned KWOP_resolveWorkers(unsigned workers);

#ifdef __cplusplus
} /* extern "C" */
#endif

#endif /* KWO_KWO_PARALLEL_H */
