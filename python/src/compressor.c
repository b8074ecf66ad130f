/*
 * compressor.c - kwo.KwoCompressor: one frame written piece by piece, as bz2.BZ2Compressor
 * writes one stream.
 *
 * compress(data) returns whatever compressed bytes are ready (often none: the library holds
 * input back until a whole block has arrived), flush() returns the rest, the end mark and the
 * content checksum, and the object is then spent. The frame header is written with the first
 * output, so an object that is never used costs only its context.
 *
 * Partial blocks are held back (the library's flushEachUpdate is off), so every block but the
 * last is a full block and the bytes depend on the data and the options alone, never on how
 * the data was cut into calls. The frame equals `kwo`'s streaming frame for the same options;
 * kwo.compress writes the tool's one-step frame instead, which differs from it only for data
 * smaller than a block (whose header announces the smaller block size that fits the data).
 *
 * Each call sizes its output with KWOF_chunkBound, the library's worst case for one chunk and
 * the flush after it, and shrinks the bytes object to what was written. A lock makes calls
 * from several threads take turns, since the interpreter lock is released while the library
 * works.
 */
#include "module.h"

#include <pythread.h>

typedef struct {
  PyObject_HEAD
  KWOF_CompressionContext* context;
  KWOF_Preferences prefs;
  int begun;
  int flushed;
  PyThread_type_lock lock;
} Compressor;

static PyObject* compressor_new(PyTypeObject* type, PyObject* args, PyObject* kwargs) {
  static char* keywords[] = {"level", "block_size", "linked", "checksum", "block_checksum", "favor_decode_speed",
                             NULL};
  int level = 1, linked = 0, checksum = 1, blockChecksum = 0, favor = 0;
  Py_ssize_t blockSize = 4194304;
  if (!PyArg_ParseTupleAndKeywords(args, kwargs, "|i$npppp:KwoCompressor", keywords, &level, &blockSize, &linked,
                                   &checksum, &blockChecksum, &favor)) {
    return NULL;
  }
  KWOF_Preferences prefs;
  if (kwo_fill_preferences(&prefs, level, blockSize, linked, checksum, blockChecksum, favor) < 0) return NULL;
  Compressor* self = (Compressor*)type->tp_alloc(type, 0);
  if (self == NULL) return NULL;
  self->prefs = prefs;
  self->lock = PyThread_allocate_lock();
  if (self->lock == NULL || KWOF_isError(KWOF_createCompressionContext(&self->context, KWOF_VERSION))) {
    Py_DECREF(self);
    return PyErr_NoMemory();
  }
  return (PyObject*)self;
}

static void compressor_dealloc(Compressor* self) {
  KWOF_freeCompressionContext(self->context);
  if (self->lock != NULL) PyThread_free_lock(self->lock);
  Py_TYPE(self)->tp_free((PyObject*)self);
}

/* Writes the header if it is not yet written, then `data` (NULL: the end of the frame).
 * Returns the bytes written, or NULL with an exception set. */
static PyObject* compressor_step(Compressor* self, const Py_buffer* data) {
  const size_t n = data != NULL ? (size_t)data->len : 0;
  const size_t header = self->begun ? 0 : KWOF_HEADER_MAX_BYTES;
  const size_t bound = KWOF_chunkBound(n, &self->prefs);
  if (bound < n || bound > (size_t)PY_SSIZE_T_MAX - header) return PyErr_NoMemory();
  const size_t capacity = header + bound;
  PyObject* out = PyBytes_FromStringAndSize(NULL, (Py_ssize_t)capacity);
  if (out == NULL) return NULL;
  char* dst = PyBytes_AS_STRING(out);
  size_t written = 0;
  const char* failedStep = NULL;
  size_t r = 0;
  Py_BEGIN_ALLOW_THREADS;
  if (!self->begun) {
    r = KWOF_beginFrame(self->context, dst, capacity, NULL, &self->prefs);
    if (KWOF_isError(r)) failedStep = "File header generation failed";
    else written = r;
  }
  if (failedStep == NULL) {
    r = data != NULL ? KWOF_encodeChunk(self->context, dst + written, capacity - written, data->buf, n, NULL)
                     : KWOF_endFrame(self->context, dst + written, capacity - written, NULL);
    if (KWOF_isError(r)) failedStep = data != NULL ? "Compression failed" : "End of frame error";
    else written += r;
  }
  Py_END_ALLOW_THREADS;
  if (failedStep != NULL) {
    Py_DECREF(out);
    return kwo_raise_frame_error(failedStep, r);
  }
  self->begun = 1;
  if (_PyBytes_Resize(&out, (Py_ssize_t)written) < 0) return NULL;
  return out;
}

static PyObject* compressor_compress(Compressor* self, PyObject* arg) {
  Py_buffer data;
  if (PyObject_GetBuffer(arg, &data, PyBUF_SIMPLE) < 0) return NULL;
  PyObject* out = NULL;
  Py_BEGIN_ALLOW_THREADS;
  PyThread_acquire_lock(self->lock, 1);
  Py_END_ALLOW_THREADS;
  if (self->flushed) {
    PyErr_SetString(PyExc_ValueError, "Compressor has been flushed");
  } else {
    out = compressor_step(self, &data);
  }
  PyThread_release_lock(self->lock);
  PyBuffer_Release(&data);
  return out;
}

static PyObject* compressor_flush(Compressor* self, PyObject* unused) {
  (void)unused;
  PyObject* out = NULL;
  Py_BEGIN_ALLOW_THREADS;
  PyThread_acquire_lock(self->lock, 1);
  Py_END_ALLOW_THREADS;
  if (self->flushed) {
    PyErr_SetString(PyExc_ValueError, "Repeated call to flush()");
  } else {
    out = compressor_step(self, NULL);
    if (out != NULL) self->flushed = 1;
  }
  PyThread_release_lock(self->lock);
  return out;
}

static PyMethodDef compressor_methods[] = {
    {"compress", (PyCFunction)compressor_compress, METH_O,
     "compress(data) -> bytes\n\nFeed data to the compressor. Returns the compressed bytes that are ready,\n"
     "often none: input is held back until a whole block has arrived. Join every result and\n"
     "that of flush() to get the frame."},
    {"flush", (PyCFunction)compressor_flush, METH_NOARGS,
     "flush() -> bytes\n\nFinish the frame: the held-back input, the end mark and the checksum.\n"
     "The compressor cannot be used afterwards."},
    {NULL, NULL, 0, NULL}};

PyTypeObject kwo_compressor_type = {
    PyVarObject_HEAD_INIT(NULL, 0).tp_name = "kwo.KwoCompressor",
    .tp_basicsize = sizeof(Compressor),
    .tp_dealloc = (destructor)compressor_dealloc,
    .tp_flags = Py_TPFLAGS_DEFAULT | Py_TPFLAGS_BASETYPE,
    .tp_doc = "KwoCompressor(level=1, *, block_size=4194304, linked=False, checksum=True,\n"
              "              block_checksum=False, favor_decode_speed=False)\n\n"
              "Create a compressor that writes one kwo frame incrementally, as bz2.BZ2Compressor does.\n"
              "For one-shot compression use kwo.compress() instead.",
    .tp_methods = compressor_methods,
    .tp_new = compressor_new,
};
