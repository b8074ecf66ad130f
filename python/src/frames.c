/*
 * frames.c - kwo.compress and kwo.decompress: whole buffers to frames and back in one call.
 *
 * Compression writes one frame, the one `kwo -c` writes. With one worker it is
 * KWOF_encodeFrameStandalone, which needs no heap memory below level 3 (what makes small
 * messages cheap); with more, KWOP_compressFrame, which the library promises writes the same
 * bytes. Linked frames of at least a block are written in the tool's steps instead
 * (stepper.c tells why their bytes depend on that), on the caller's thread, where the library
 * compresses linked blocks whatever the worker count. Both take the frame's worst case as room,
 * and the bytes object is then shrunk to the frame: for a large buffer the allocator moves page
 * mappings, not bytes, so the shrink costs nothing that grows with the input.
 *
 * Decompression reads what `kwo -d` reads: frames and skippable frames one after another, until
 * the input ends or a stream starts with a magic number that is neither (the tool warns and
 * stops there; this call ignores the rest the same way), while unrecognised input before any
 * stream is an error. The decoded size of a frame is known only when its header stores it:
 *
 *   - with a stored size, KWOP_decompressFrame decodes the frame in one call straight into a
 *     bytes object of exactly that size, with the workers asked for;
 *   - without one and with one worker, the resumable decoder writes into a bytes object that
 *     starts with room for four times the compressed bytes left and always keeps at least a
 *     block of room beyond what is decoded, so every block is decoded in place (less room
 *     would make the decoder go through its own buffer and copy); the object doubles when it
 *     must grow, again by moving page mappings, and is cut to size at the end;
 *   - without one and with several workers, KWOP_decompressFrame is given a guess (four times
 *     the compressed bytes left) and, when the frame does not fit, four times as much again.
 *
 * A stored size is trusted only as far as the input could hold it: one compressed byte never
 * decodes to more than 255, so a header that claims more than 256 times the bytes left is
 * decoded as if it stored no size (and the decoder then reports the mismatch), rather than
 * being allowed to demand an allocation of any size from a few bytes of input.
 *
 * Errors are reported in the words of the tool and are the same for any number of workers:
 * when a parallel call fails, the frame is decoded once more by the resumable decoder, whose
 * error is the one raised. Failures are rare, so the second pass costs nothing in practice.
 */
#include "module.h"

#include "kwo/kwo_parallel.h"
#include "stepper.h"

/* ---- Compression ----------------------------------------------------------------------- */

/* A linked frame of at least one block, in the tool's steps. */
static size_t encode_stepped(char* dst, size_t capacity, const void* src, size_t n, const KWOF_Preferences* prefs) {
  KwoStepper stepper;
  size_t r = kwo_stepper_init(&stepper, prefs);
  size_t written = 0;
  if (!KWOF_isError(r)) r = kwo_stepper_feed(&stepper, dst, capacity, src, n);
  if (!KWOF_isError(r)) {
    written = r;
    r = kwo_stepper_finish(&stepper, dst + written, capacity - written);
  }
  kwo_stepper_free(&stepper);
  return KWOF_isError(r) ? r : written + r;
}

static size_t encode(char* dst, size_t capacity, const void* src, size_t n, const KWOF_Preferences* prefs,
                     unsigned workers) {
  if (prefs->info.blockMode == KWOF_BLOCK_LINKED && n >= KWOF_blockSizeOf(prefs->info.blockSizeCode)) {
    return encode_stepped(dst, capacity, src, n, prefs);
  }
  return workers == 1 ? KWOF_encodeFrameStandalone(dst, capacity, src, n, prefs)
                      : KWOP_compressFrame(dst, capacity, src, n, NULL, prefs, workers);
}

PyObject* kwo_compress(PyObject* module, PyObject* args, PyObject* kwargs) {
  (void)module;
  static char* keywords[] = {"data",           "level", "block_size",         "linked", "checksum", "content_size",
                             "block_checksum", "favor_decode_speed", "workers", NULL};
  Py_buffer data;
  int level = 1, linked = 0, checksum = 1, contentSize = 0, blockChecksum = 0, favor = 0, workers = 1;
  Py_ssize_t blockSize = 4194304;
  if (!PyArg_ParseTupleAndKeywords(args, kwargs, "y*|i$npppppi:compress", keywords, &data, &level, &blockSize,
                                   &linked, &checksum, &contentSize, &blockChecksum, &favor, &workers)) {
    return NULL;
  }
  PyObject* out = NULL;
  KWOF_Preferences prefs;
  if (kwo_fill_preferences(&prefs, level, blockSize, linked, checksum, blockChecksum, favor) < 0 ||
      kwo_check_workers(workers) < 0) {
    goto done;
  }
  const size_t n = (size_t)data.len;
  if (contentSize) prefs.info.contentSize = n;
  /* Room for the whole-frame calls and for the streaming ones (header, chunk and end). */
  const size_t frameBound = KWOF_frameBound(n, &prefs);
  const size_t streamBound = KWOF_HEADER_MAX_BYTES + KWOF_chunkBound(n, &prefs);
  const size_t bound = frameBound > streamBound ? frameBound : streamBound;
  if (frameBound < n || streamBound < n || bound > (size_t)PY_SSIZE_T_MAX) {
    PyErr_NoMemory();
    goto done;
  }
  out = PyBytes_FromStringAndSize(NULL, (Py_ssize_t)bound);
  if (out == NULL) goto done;
  char* dst = PyBytes_AS_STRING(out);
  kwo_advise_large(dst, bound);
  size_t r;
  KWO_PY_RELEASING_IF(n >= KWO_PY_GIL_THRESHOLD, r = encode(dst, bound, data.buf, n, &prefs, (unsigned)workers));
  if (KWOF_isError(r)) {
    Py_CLEAR(out);
    kwo_raise_frame_error("Compression failed", r);
    goto done;
  }
  if (_PyBytes_Resize(&out, (Py_ssize_t)r) < 0) out = NULL;
done:
  PyBuffer_Release(&data);
  return out;
}

/* ---- Decompression --------------------------------------------------------------------- */

/* The decoded bytes so far: a bytes object of cap bytes, the first size of them written. */
typedef struct {
  PyObject* bytes;
  size_t size;
  size_t cap;
} Output;

/* Makes room for at least `room` bytes after the decoded ones; 0, or -1 with MemoryError. */
static int output_reserve(Output* o, size_t room) {
  if (o->cap - o->size >= room) return 0;
  size_t want = o->size + room;
  if (want < o->size || want > (size_t)PY_SSIZE_T_MAX) {
    PyErr_NoMemory();
    return -1;
  }
  const size_t grown = o->cap * 2;
  if (grown > want && grown <= (size_t)PY_SSIZE_T_MAX) want = grown;
  if (o->bytes == NULL) {
    o->bytes = PyBytes_FromStringAndSize(NULL, (Py_ssize_t)want);
    if (o->bytes == NULL) return -1;
  } else if (_PyBytes_Resize(&o->bytes, (Py_ssize_t)want) < 0) {
    o->bytes = NULL;
    return -1;
  }
  o->cap = want;
  kwo_advise_large(PyBytes_AS_STRING(o->bytes), want);
  return 0;
}

/* The most that `remaining` compressed bytes can decode to, with a block of slack. */
static size_t plausible_size(size_t remaining) {
  const size_t limit = (size_t)PY_SSIZE_T_MAX / 512;
  return (remaining > limit ? limit : remaining) * 256 + (4u << 20);
}

/* The first room offered for a frame whose decoded size is not stored: four times the
 * compressed bytes left and a block, within plausible_size. */
static size_t guessed_size(size_t remaining, size_t blockBytes) {
  const size_t limit = plausible_size(remaining);
  return remaining >= (limit - blockBytes) / 4 ? limit : remaining * 4 + blockBytes;
}

/* One frame or skippable frame at src[*pos] decoded by the resumable decoder into o; the
 * context is in its initial state on entry and again on success. blockBytes is the frame's
 * block size (0 for a skippable frame). 0, or -1 with KwoError set. */
static int decode_resumable(KWOF_DecompressionContext* context, const unsigned char* src, size_t n, size_t* pos,
                            Output* o, size_t blockBytes) {
  /* Room for four times the input left at once: most data is decoded with no growth at all,
   * and room that is never written costs address space only. When the system refuses that
   * much address space for the first output, the room grows from a block instead (a failed
   * growth of an existing output has lost it, so that one is an error). */
  if (blockBytes > 0) {
    const int first = o->bytes == NULL;
    if (output_reserve(o, guessed_size(n - *pos, blockBytes)) < 0) {
      if (!first) return -1;
      PyErr_Clear();
    }
  }
  for (;;) {
    /* A block of room keeps every block decoded in place; 64 KB for the first call keeps a
     * skippable frame or a header cheap. */
    if (output_reserve(o, blockBytes > 65536 ? blockBytes : 65536) < 0) return -1;
    size_t dstSize = o->cap - o->size;
    size_t srcSize = n - *pos;
    char* dst = PyBytes_AS_STRING(o->bytes) + o->size;
    size_t hint;
    KWO_PY_RELEASING_IF(srcSize >= KWO_PY_GIL_THRESHOLD,
                        hint = KWOF_decodeChunk(context, dst, &dstSize, src + *pos, &srcSize, NULL));
    if (KWOF_isError(hint)) {
      kwo_raise_frame_error("Decompression error", hint);
      return -1;
    }
    *pos += srcSize;
    o->size += dstSize;
    if (hint == 0) return 0;
    if (srcSize == 0 && dstSize == 0) {
      /* No input is left (the decoder takes any input it is offered before a frame ends) and
       * nothing more comes out: the input ends inside the frame. */
      kwo_raise("Unfinished stream");
      return -1;
    }
  }
}

/* One frame at src[*pos] by KWOP_decompressFrame into exactly `room` bytes after o's decoded
 * ones. Result: 1 decoded, 0 the frame did not fit (o unchanged), -1 any other failure of the
 * frame (no exception set: the caller decodes again to find the error), -2 no memory for the
 * room (MemoryError set). */
static int decode_parallel(const unsigned char* src, size_t n, size_t* pos, Output* o, size_t room,
                           unsigned workers) {
  if (output_reserve(o, room) < 0) return -2;
  char* dst = PyBytes_AS_STRING(o->bytes) + o->size;
  size_t frameSize = 0;
  size_t r;
  Py_BEGIN_ALLOW_THREADS;
  r = KWOP_decompressFrame(dst, room, src + *pos, n - *pos, NULL, 0, &frameSize, workers);
  Py_END_ALLOW_THREADS;
  if (KWOF_isError(r)) return KWOF_errorCode(r) == KWOF_ERROR_dstMaxSize_tooSmall ? 0 : -1;
  *pos += frameSize;
  o->size += r;
  return 1;
}

/* One frame (magic already checked) at src[*pos]. 0, or -1 with an exception set. */
static int decode_frame(KWOF_DecompressionContext* context, const unsigned char* src, size_t n, size_t* pos, Output* o,
                        unsigned workers) {
  const size_t remaining = n - *pos;
  if (remaining < KWOF_HEADER_PROBE_BYTES) {
    kwo_raise("Unfinished stream");
    return -1;
  }
  const size_t headerSize = KWOF_headerSize(src + *pos, remaining);
  if (KWOF_isError(headerSize)) {
    kwo_raise_frame_error("Decompression error", headerSize);
    return -1;
  }
  if (remaining < headerSize) {
    kwo_raise("Unfinished stream");
    return -1;
  }
  /* The header alone, to learn the block size and the stored content size; the resumable
   * decoder then goes on from the first block. */
  KWOF_FrameInfo info;
  size_t consumed = headerSize;
  const size_t hint = KWOF_readFrameInfo(context, &info, src + *pos, &consumed);
  if (KWOF_isError(hint)) {
    kwo_raise_frame_error("Decompression error", hint);
    return -1;
  }
  const size_t blockBytes = KWOF_blockSizeOf(info.blockSizeCode);
  const size_t limit = plausible_size(remaining);
  const int sizeKnown = info.contentSize != 0 && info.contentSize <= limit;
  if (sizeKnown || workers != 1) {
    size_t room = sizeKnown ? (size_t)info.contentSize : guessed_size(remaining, blockBytes);
    for (;;) {
      if (room > limit) room = limit;
      const int done = decode_parallel(src, n, pos, o, room, workers);
      if (done == -2) return -1;
      if (done == 1) {
        KWOF_resetDecompression(context);
        return 0;
      }
      if (done < 0 || sizeKnown || room == limit) break;
      room *= 4;
    }
    /* The parallel call failed: the resumable decoder finds the same fault and names it. */
    KWOF_resetDecompression(context);
    consumed = headerSize;
    if (KWOF_isError(KWOF_readFrameInfo(context, &info, src + *pos, &consumed))) {
      kwo_raise("Decompression error : ERROR_GENERIC");
      return -1;
    }
  }
  *pos += consumed;
  return decode_resumable(context, src, n, pos, o, blockBytes);
}

PyObject* kwo_decompress(PyObject* module, PyObject* args, PyObject* kwargs) {
  (void)module;
  static char* keywords[] = {"data", "workers", NULL};
  Py_buffer data;
  int workers = 1;
  if (!PyArg_ParseTupleAndKeywords(args, kwargs, "y*|$i:decompress", keywords, &data, &workers)) return NULL;
  Output o = {NULL, 0, 0};
  KWOF_DecompressionContext* context = NULL;
  if (kwo_check_workers(workers) < 0) goto fail;
  context = kwo_take_dctx();
  if (context == NULL) goto fail;
  const unsigned char* src = (const unsigned char*)data.buf;
  const size_t n = (size_t)data.len;
  size_t pos = 0;
  for (int streams = 0; pos < n; ++streams) {
    if (n - pos < 4) {
      kwo_raise("Unrecognized header : Magic Number unreadable");
      goto fail;
    }
    if (!kwo_is_stream_start(src + pos)) {
      if (streams == 0) {
        kwo_raise("Unrecognized header : file cannot be decoded");
        goto fail;
      }
      break; /* undecodable data after a stream: ignored, as the tool does */
    }
    const int failed = KWOF_IS_SKIPPABLE_MAGIC(kwo_read_le32(src + pos))
                           ? decode_resumable(context, src, n, &pos, &o, 0)
                           : decode_frame(context, src, n, &pos, &o, (unsigned)workers);
    if (failed) goto fail;
  }
  kwo_return_dctx(context);
  PyBuffer_Release(&data);
  if (o.bytes == NULL) return PyBytes_FromStringAndSize(NULL, 0);
  if (_PyBytes_Resize(&o.bytes, (Py_ssize_t)o.size) < 0) return NULL;
  return o.bytes;
fail:
  kwo_return_dctx(context);
  Py_XDECREF(o.bytes);
  PyBuffer_Release(&data);
  return NULL;
}
