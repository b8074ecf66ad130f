/*
 * compressor.c - kwo.KwoCompressor: one frame written piece by piece, as bz2.BZ2Compressor
 * writes one stream.
 *
 * compress(data) returns whatever compressed bytes are ready (often none: input is gathered
 * until a whole block has arrived), flush() returns the rest, the end mark and the content
 * checksum, and the object is then spent.
 *
 * The frame is written in the steps the tool reads a file in (stepper.c), so the bytes depend
 * on the data and the options alone, never on how the data was cut into calls, and they are
 * the bytes `kwo -c` and kwo.compress write for the same options: data shorter than a block
 * comes out at flush() as one whole frame, as the tool's one-step shortcut writes it.
 *
 * Each call sizes its output with the worst case of what it may write and shrinks the bytes
 * object to what was written. A lock makes calls from several threads take turns, since the
 * interpreter lock is released while the library works.
 */
#include "module.h"

#include "stepper.h"

typedef struct {
  PyObject_HEAD
  KwoStepper stepper;
  int ready; /* the stepper is initialised */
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
  self->lock = PyThread_allocate_lock();
  if (self->lock == NULL || KWOF_isError(kwo_stepper_init(&self->stepper, &prefs))) {
    Py_DECREF(self);
    return PyErr_NoMemory();
  }
  self->ready = 1;
  return (PyObject*)self;
}

static void compressor_dealloc(Compressor* self) {
  if (self->ready) kwo_stepper_free(&self->stepper);
  if (self->lock != NULL) PyThread_free_lock(self->lock);
  Py_TYPE(self)->tp_free((PyObject*)self);
}

/* Feeds `data` (NULL: ends the frame). Returns the bytes written, or NULL with an exception. */
static PyObject* compressor_step(Compressor* self, const Py_buffer* data) {
  const size_t n = data != NULL ? (size_t)data->len : 0;
  const size_t capacity = kwo_stepper_bound(&self->stepper, n);
  if (capacity > (size_t)PY_SSIZE_T_MAX) return PyErr_NoMemory();
  PyObject* out = PyBytes_FromStringAndSize(NULL, (Py_ssize_t)capacity);
  if (out == NULL) return NULL;
  char* dst = PyBytes_AS_STRING(out);
  size_t r;
  KWO_PY_RELEASING_IF(n >= KWO_PY_GIL_THRESHOLD || data == NULL,
                      r = data != NULL ? kwo_stepper_feed(&self->stepper, dst, capacity, data->buf, n)
                                       : kwo_stepper_finish(&self->stepper, dst, capacity));
  if (KWOF_isError(r)) {
    Py_DECREF(out);
    return kwo_raise_frame_error(data != NULL ? "Compression failed" : "End of frame error", r);
  }
  if (_PyBytes_Resize(&out, (Py_ssize_t)r) < 0) return NULL;
  return out;
}

static PyObject* compressor_compress(Compressor* self, PyObject* arg) {
  Py_buffer data;
  if (PyObject_GetBuffer(arg, &data, PyBUF_SIMPLE) < 0) return NULL;
  PyObject* out = NULL;
  kwo_take_lock(self->lock);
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
  kwo_take_lock(self->lock);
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
