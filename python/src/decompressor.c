/*
 * decompressor.c - kwo.KwoDecompressor: one frame decoded from pieces of any size, with the
 * methods and attributes of lzma.LZMADecompressor and bz2.BZ2Decompressor.
 *
 * decompress(data, max_length=-1) feeds data to the library's resumable decoder and returns
 * what it decodes, at most max_length bytes when max_length is not negative. The decoder takes
 * input up to the end of the frame and no further, and holds back decoded bytes that do not fit
 * for the next call; what it leaves of the input is kept here until the next call (so that
 * max_length can stop a call early), and what follows the end of the frame becomes
 * unused_data. The attributes say where the stream stands:
 *
 *   eof          the frame (or skippable frame) has ended;
 *   unused_data  the bytes after it, which begin the next stream if there is one;
 *   needs_input  false when a call with no new input may still return bytes (max_length
 *                stopped the last call, or input is left over), true otherwise.
 *
 * One object reads one stream, as the standard library's do: a reader of several frames makes
 * a new object for what follows (kwo.KwoFile does). A skippable frame is a stream of its own,
 * decoding to nothing, so that a reader steps over skippable frames anywhere, as `kwo -d` does.
 *
 * Without max_length the output grows as kwo.decompress's does (always a block of room, so the
 * decoder writes in place). After an error the object is spent: the decoder's state is lost,
 * and every later call raises KwoError again.
 */
#include "module.h"

typedef struct {
  PyObject_HEAD
  KWOF_DecompressionContext* context;
  unsigned char* input; /* input offered but not taken by the decoder, carried to the next call */
  size_t inputSize;
  size_t inputCapacity;
  PyObject* unusedData;
  char eof;
  char needsInput;
  char failed;
  PyThread_type_lock lock;
} Decompressor;

static PyObject* decompressor_new(PyTypeObject* type, PyObject* args, PyObject* kwargs) {
  static char* keywords[] = {NULL};
  if (!PyArg_ParseTupleAndKeywords(args, kwargs, ":KwoDecompressor", keywords)) return NULL;
  Decompressor* self = (Decompressor*)type->tp_alloc(type, 0);
  if (self == NULL) return NULL;
  self->needsInput = 1;
  self->unusedData = PyBytes_FromStringAndSize(NULL, 0);
  self->lock = PyThread_allocate_lock();
  if (self->unusedData == NULL || self->lock == NULL ||
      KWOF_isError(KWOF_createDecompressionContext(&self->context, KWOF_VERSION))) {
    Py_DECREF(self);
    return PyErr_NoMemory();
  }
  return (PyObject*)self;
}

static void decompressor_dealloc(Decompressor* self) {
  KWOF_freeDecompressionContext(self->context);
  PyMem_Free(self->input);
  Py_XDECREF(self->unusedData);
  if (self->lock != NULL) PyThread_free_lock(self->lock);
  Py_TYPE(self)->tp_free((PyObject*)self);
}

/* Keeps src[0..n) as the carried input (src may point into the carried input itself). */
static int keep_input(Decompressor* self, const unsigned char* src, size_t n) {
  if (n == 0) {
    self->inputSize = 0;
    return 0;
  }
  if (n > self->inputCapacity) {
    unsigned char* grown = PyMem_Malloc(n);
    if (grown == NULL) {
      PyErr_NoMemory();
      return -1;
    }
    memcpy(grown, src, n);
    PyMem_Free(self->input);
    self->input = grown;
    self->inputCapacity = n;
  } else {
    memmove(self->input, src, n);
  }
  self->inputSize = n;
  return 0;
}

/* The decoding loop; the lock is held. */
static PyObject* decompress_locked(Decompressor* self, const Py_buffer* data, Py_ssize_t maxLength) {
  if (self->eof) {
    PyErr_SetString(PyExc_EOFError, "End of stream already reached");
    return NULL;
  }
  if (self->failed) return kwo_raise("Decompression error : the stream failed before");
  /* The input of this call: the carried bytes followed by data. */
  const unsigned char* src = data->buf;
  size_t n = (size_t)data->len;
  if (self->inputSize > 0) {
    if (n > 0) {
      const size_t total = self->inputSize + n;
      if (total > self->inputCapacity) {
        unsigned char* grown = PyMem_Realloc(self->input, total);
        if (grown == NULL) return PyErr_NoMemory();
        self->input = grown;
        self->inputCapacity = total;
      }
      memcpy(self->input + self->inputSize, src, n);
    }
    src = self->input;
    n = self->inputSize + n;
  }
  const size_t limit = maxLength < 0 ? (size_t)PY_SSIZE_T_MAX : (size_t)maxLength;
  size_t cap = limit < 65536 ? limit : 65536;
  if (maxLength < 0 && n * 2 > cap) cap = n * 2;
  PyObject* out = PyBytes_FromStringAndSize(NULL, (Py_ssize_t)cap);
  if (out == NULL) return NULL;
  kwo_advise_large(PyBytes_AS_STRING(out), cap);
  size_t size = 0, pos = 0;
  for (;;) {
    if (size == cap) {
      if (cap == limit) break;
      size_t grown = cap + cap / 2;
      if (grown < (4u << 20)) grown = 4u << 20;
      if (grown > limit) grown = limit;
      if (_PyBytes_Resize(&out, (Py_ssize_t)grown) < 0) return NULL;
      cap = grown;
      kwo_advise_large(PyBytes_AS_STRING(out), cap);
    }
    size_t dstSize = cap - size;
    size_t srcSize = n - pos;
    char* dst = PyBytes_AS_STRING(out) + size;
    size_t hint;
    KWO_PY_RELEASING_IF(srcSize >= KWO_PY_GIL_THRESHOLD || dstSize >= KWO_PY_GIL_THRESHOLD,
                        hint = KWOF_decodeChunk(self->context, dst, &dstSize, src + pos, &srcSize, NULL));
    if (KWOF_isError(hint)) {
      self->failed = 1;
      self->inputSize = 0;
      Py_DECREF(out);
      return kwo_raise_frame_error("Decompression error", hint);
    }
    pos += srcSize;
    size += dstSize;
    if (hint == 0) {
      self->eof = 1;
      break;
    }
    if (srcSize == 0 && dstSize == 0) break;
  }
  const size_t left = n - pos;
  if (self->eof) {
    Py_SETREF(self->unusedData, PyBytes_FromStringAndSize((const char*)src + pos, (Py_ssize_t)left));
    self->inputSize = 0;
    if (self->unusedData == NULL) {
      Py_DECREF(out);
      return NULL;
    }
    self->needsInput = 0;
  } else {
    if (keep_input(self, src + pos, left) < 0) {
      Py_DECREF(out);
      return NULL;
    }
    /* More may come without new input when input is left or the room ran out. */
    self->needsInput = left == 0 && size < limit;
  }
  if (_PyBytes_Resize(&out, (Py_ssize_t)size) < 0) return NULL;
  return out;
}

static PyObject* decompressor_decompress(Decompressor* self, PyObject* args, PyObject* kwargs) {
  static char* keywords[] = {"data", "max_length", NULL};
  Py_buffer data;
  Py_ssize_t maxLength = -1;
  if (!PyArg_ParseTupleAndKeywords(args, kwargs, "y*|n:decompress", keywords, &data, &maxLength)) return NULL;
  kwo_take_lock(self->lock);
  PyObject* out = decompress_locked(self, &data, maxLength);
  PyThread_release_lock(self->lock);
  PyBuffer_Release(&data);
  return out;
}

static PyObject* decompressor_get_eof(Decompressor* self, void* closure) {
  (void)closure;
  return PyBool_FromLong(self->eof);
}

static PyObject* decompressor_get_needs_input(Decompressor* self, void* closure) {
  (void)closure;
  return PyBool_FromLong(self->needsInput);
}

static PyObject* decompressor_get_unused_data(Decompressor* self, void* closure) {
  (void)closure;
  return Py_NewRef(self->unusedData);
}

static PyMethodDef decompressor_methods[] = {
    {"decompress", (PyCFunction)(void (*)(void))decompressor_decompress, METH_VARARGS | METH_KEYWORDS,
     "decompress(data, max_length=-1) -> bytes\n\n"
     "Decompress data (a bytes-like object), returning the decoded bytes. With max_length\n"
     "not negative, at most max_length bytes are returned; the rest waits for the next call\n"
     "(see needs_input). Data after the end of the frame is kept in unused_data. Raises\n"
     "EOFError after the end of the frame and KwoError for malformed input."},
    {NULL, NULL, 0, NULL}};

static PyGetSetDef decompressor_getset[] = {
    {"eof", (getter)decompressor_get_eof, NULL, "True once the end of the frame has been reached.", NULL},
    {"needs_input", (getter)decompressor_get_needs_input, NULL,
     "False if decompress() can return more decoded bytes before it needs new input.", NULL},
    {"unused_data", (getter)decompressor_get_unused_data, NULL, "Data found after the end of the frame.", NULL},
    {NULL, NULL, NULL, NULL, NULL}};

PyTypeObject kwo_decompressor_type = {
    PyVarObject_HEAD_INIT(NULL, 0).tp_name = "kwo.KwoDecompressor",
    .tp_basicsize = sizeof(Decompressor),
    .tp_dealloc = (destructor)decompressor_dealloc,
    .tp_flags = Py_TPFLAGS_DEFAULT | Py_TPFLAGS_BASETYPE,
    .tp_doc = "KwoDecompressor()\n\n"
              "Create a decompressor that decodes one kwo frame (or steps over one skippable frame)\n"
              "incrementally, as lzma.LZMADecompressor does. For data of several frames, make a new\n"
              "object for unused_data, or use kwo.decompress().",
    .tp_methods = decompressor_methods,
    .tp_getset = decompressor_getset,
    .tp_new = decompressor_new,
};
