/*
 * module.h - what the parts of the extension module kwo._kwo share.
 *
 * The module is a thin layer: every byte it hands out was written by the C library through its
 * public headers (kwo/kwo.h, kwo/kwo_hc.h, kwo/kwo_frame.h, kwo/kwo_parallel.h), and the module
 * only sizes buffers, converts arguments and turns the library's results into Python objects
 * and exceptions. Four files hold the four surfaces: frames.c the one-shot frame calls,
 * compressor.c and decompressor.c the incremental objects, block.c the raw block calls; this
 * file and module.c hold what they have in common.
 *
 * The interpreter lock. The library never calls back into Python, so every call into it runs
 * with the lock released, letting other threads run while a frame is compressed or decoded.
 * Releasing and taking back the lock costs a few hundred nanoseconds, which is a large share
 * of the work on a message of a few dozen bytes; below KWO_PY_GIL_THRESHOLD input bytes the
 * lock is kept (the standard library's hash functions draw the same line).
 *
 * Errors. One exception class, kwo.KwoError, as zlib.error and lzma.LZMAError are for theirs.
 * Its text is the message the command-line tool prints for the same fault, with the name the
 * library gives the error ("Decompression error : ERROR_contentChecksum_invalid").
 */
#ifndef KWO_PY_MODULE_H
#define KWO_PY_MODULE_H

#define PY_SSIZE_T_CLEAN
#include <Python.h>
#include <pythread.h>

#include <stddef.h>
#include <stdint.h>

#include "kwo/kwo.h"
#include "kwo/kwo_frame.h"

#define KWO_PY_GIL_THRESHOLD 2048

/* The largest worker count a call takes (the tool's own ceiling). */
#define KWO_PY_MAX_WORKERS 256

extern PyObject* kwo_error; /* kwo.KwoError */
extern PyTypeObject kwo_compressor_type;
extern PyTypeObject kwo_decompressor_type;

/* Raises KwoError with the text "<what> : <library error name>"; returns NULL. */
PyObject* kwo_raise_frame_error(const char* what, size_t result);
/* Raises KwoError with a plain text; returns NULL. */
PyObject* kwo_raise(const char* message);

/* Fills *prefs from the keyword options the frame calls share; 0, or -1 with ValueError set.
 * blockSize is in bytes (65536, 262144, 1048576 or 4194304). */
int kwo_fill_preferences(KWOF_Preferences* prefs, int level, Py_ssize_t blockSize, int linked, int checksum,
                         int blockChecksum, int favorDecodeSpeed);
/* 0 when workers is in 0..KWO_PY_MAX_WORKERS, else -1 with ValueError set. */
int kwo_check_workers(int workers);

/* A decompression context for one call, taken from a one-place cache under the interpreter
 * lock (creating one costs more than decoding a small message); NULL with MemoryError set.
 * kwo_return_dctx gives it back reset, or frees it when the place is taken. */
KWOF_DecompressionContext* kwo_take_dctx(void);
void kwo_return_dctx(KWOF_DecompressionContext* context);

/* Asks the system to back a large output buffer with huge pages where it can (Linux's
 * transparent huge pages). A new bytes object of 100 MB is fresh memory: mapping it 4 KB page
 * by page on first write costs as much as decoding into it, and 2 MB pages take 512 times
 * fewer faults. Nothing changes where the system ignores the hint. */
void kwo_advise_large(void* memory, size_t size);

/* Runs the statement `call` with the interpreter lock released when `large` holds (see above
 * for why small calls keep it). */
#define KWO_PY_RELEASING_IF(large, call) \
  do {                                  \
    if (large) {                        \
      Py_BEGIN_ALLOW_THREADS;           \
      call;                             \
      Py_END_ALLOW_THREADS;             \
    } else {                            \
      call;                             \
    }                                   \
  } while (0)

/* Takes an object's own lock, letting other threads run while it waits. */
static inline void kwo_take_lock(PyThread_type_lock lock) {
  if (!PyThread_acquire_lock(lock, 0)) {
    Py_BEGIN_ALLOW_THREADS;
    PyThread_acquire_lock(lock, 1);
    Py_END_ALLOW_THREADS;
  }
}

/* Little-endian 32-bit read at any alignment. */
static inline uint32_t kwo_read_le32(const unsigned char* p) {
  return (uint32_t)p[0] | ((uint32_t)p[1] << 8) | ((uint32_t)p[2] << 16) | ((uint32_t)p[3] << 24);
}

/* Whether four bytes open a frame or a skippable frame: the streams a decoder takes. */
static inline int kwo_is_stream_start(const unsigned char* p) {
  const uint32_t magic = kwo_read_le32(p);
  return magic == KWOF_FRAME_MAGIC || KWOF_IS_SKIPPABLE_MAGIC(magic);
}

/* Module functions defined in frames.c and block.c. */
PyObject* kwo_compress(PyObject* module, PyObject* args, PyObject* kwargs);
PyObject* kwo_decompress(PyObject* module, PyObject* args, PyObject* kwargs);
PyObject* kwo_block_compress(PyObject* module, PyObject* args, PyObject* kwargs);
PyObject* kwo_block_decompress(PyObject* module, PyObject* args, PyObject* kwargs);
PyObject* kwo_block_compress_bound(PyObject* module, PyObject* arg);

#endif /* KWO_PY_MODULE_H */
