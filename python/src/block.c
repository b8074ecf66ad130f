/*
 * block.c - kwo.block: single blocks, for callers that store the sizes themselves.
 *
 * A block records neither its own length nor the length of the data, so the caller keeps both
 * (a database page header, a message length field) and gives the decoded size back to
 * decompress(). That makes blocks the smallest encoding of a short message, and the caller
 * carries the responsibility the frame would otherwise take: a wrong size is a failed decode.
 *
 * compress() picks the compressor as the frame writer does: levels below 3 go to the fast
 * compressor (negative levels are accelerations 1 - level), 3 to 12 to the high-compression
 * compressor; an explicit acceleration asks for the fast compressor with that knob. A
 * dictionary (only its last 64 KB count) primes the compressor's history, and the same bytes
 * must be given to decompress().
 *
 * The decoder is the library's bounds-checked one: any byte string is safe, and a malformed
 * block raises KwoError with the tool's message for a block that does not decode.
 */
#include "module.h"

#include "kwo/kwo_hc.h"

/* The block's data sizes are C ints: 0 or -1 with ValueError when n does not fit one. */
static int check_block_size(const char* what, Py_ssize_t n) {
  if (n < 0 || n > KWO_MAX_INPUT_SIZE) {
    PyErr_Format(PyExc_ValueError, "%s must be between 0 and %d bytes, not %zd", what, KWO_MAX_INPUT_SIZE, n);
    return -1;
  }
  return 0;
}

/* An int argument, or -1 with an exception set (and *value untouched). */
static int int_argument(PyObject* arg, int* value) {
  const long v = PyLong_AsLong(arg);
  if (v == -1 && PyErr_Occurred()) return -1;
  if (v < INT_MIN || v > INT_MAX) {
    PyErr_SetString(PyExc_OverflowError, "Python int too large to convert to C int");
    return -1;
  }
  *value = (int)v;
  return 0;
}

/* Only the last KWO_WINDOW_SIZE bytes of a dictionary can be reached: those are the ones
 * handed to the library, which keeps every size within a C int. */
static void last_window(const Py_buffer* dict, const char** start, int* size) {
  const Py_ssize_t n = dict->len > KWO_WINDOW_SIZE ? KWO_WINDOW_SIZE : dict->len;
  *start = (const char*)dict->buf + (dict->len - n);
  *size = (int)n;
}

/* The bytes object out cut to its first size bytes (NULL with an exception on failure). */
static PyObject* cut_to(PyObject* out, int size) {
  return _PyBytes_Resize(&out, size) < 0 ? NULL : out;
}

/* Releases out after a failure; returns the failure's NULL. */
static PyObject* dropped(PyObject* out, PyObject* failure) {
  Py_DECREF(out);
  return failure;
}

/* Compresses with the fast compressor (acceleration > 0) or at an HC level; the result is the
 * block size, 0 when it failed (memory for a stream). */
static int encode(const Py_buffer* data, const Py_buffer* dict, char* dst, int capacity, int level,
                  int acceleration) {
  const char* src = data->buf;
  const int n = (int)data->len;
  if (acceleration > 0) {
    if (dict == NULL) return KWO_encodeFast(src, dst, n, capacity, acceleration);
    KWO_Stream* stream = KWO_createStream();
    if (stream == NULL) return 0;
    const char* start;
    int size;
    last_window(dict, &start, &size);
    KWO_loadDictionary(stream, start, size);
    const int r = KWO_encodeFastContinue(stream, src, dst, n, capacity, acceleration);
    KWO_freeStream(stream);
    return r;
  }
  if (dict == NULL) return KWOHC_encode(src, dst, n, capacity, level);
  KWOHC_Stream* stream = KWOHC_createStream();
  if (stream == NULL) return 0;
  const char* start;
  int size;
  last_window(dict, &start, &size);
  KWOHC_resetStream(stream, level);
  KWOHC_loadDictionary(stream, start, size);
  const int r = KWOHC_encodeContinue(stream, src, dst, n, capacity);
  KWOHC_freeStream(stream);
  return r;
}

PyObject* kwo_block_compress(PyObject* module, PyObject* args, PyObject* kwargs) {
  (void)module;
  static char* keywords[] = {"data", "level", "acceleration", "dictionary", NULL};
  Py_buffer data, dict = {0};
  PyObject* levelArg = Py_None;
  PyObject* accelerationArg = Py_None;
  if (!PyArg_ParseTupleAndKeywords(args, kwargs, "y*|O$Oz*:compress", keywords, &data, &levelArg, &accelerationArg,
                                   &dict)) {
    return NULL;
  }
  PyObject* out = NULL;
  int level = 1, acceleration = 0;
  if (levelArg != Py_None && accelerationArg != Py_None) {
    PyErr_SetString(PyExc_ValueError, "give a level or an acceleration, not both");
    goto done;
  }
  if (levelArg != Py_None) {
    if (int_argument(levelArg, &level) < 0) goto done;
    if (level > KWOF_MAX_LEVEL || level < 1 - KWO_ACCEL_CEILING) {
      PyErr_Format(PyExc_ValueError, "level must be between %d and %d, not %d", 1 - KWO_ACCEL_CEILING, KWOF_MAX_LEVEL,
                   level);
      goto done;
    }
  }
  if (accelerationArg != Py_None) {
    if (int_argument(accelerationArg, &acceleration) < 0) goto done;
    if (acceleration < 1) {
      PyErr_Format(PyExc_ValueError, "acceleration must be at least 1, not %d", acceleration);
      goto done;
    }
  } else if (level < 3) {
    acceleration = level < 0 ? 1 - level : 1;
  }
  if (check_block_size("data", data.len) < 0) goto done;
  const int capacity = KWO_maxCompressedSize((int)data.len);
  out = PyBytes_FromStringAndSize(NULL, capacity);
  if (out == NULL) goto done;
  const Py_buffer* dictionary = dict.buf != NULL ? &dict : NULL;
  int r;
  KWO_PY_RELEASING_IF(data.len >= KWO_PY_GIL_THRESHOLD,
                      r = encode(&data, dictionary, PyBytes_AS_STRING(out), capacity, level, acceleration));
  out = r > 0 ? cut_to(out, r) : dropped(out, PyErr_NoMemory());
done:
  PyBuffer_Release(&data);
  if (dict.obj != NULL) PyBuffer_Release(&dict);
  return out;
}

PyObject* kwo_block_decompress(PyObject* module, PyObject* args, PyObject* kwargs) {
  (void)module;
  static char* keywords[] = {"data", "decoded_size", "dictionary", NULL};
  Py_buffer data, dict = {0};
  Py_ssize_t decodedSize;
  if (!PyArg_ParseTupleAndKeywords(args, kwargs, "y*n|$z*:decompress", keywords, &data, &decodedSize, &dict)) {
    return NULL;
  }
  PyObject* out = NULL;
  if (check_block_size("decoded_size", decodedSize) < 0) goto done;
  if (data.len > INT_MAX) {
    kwo_raise("Decoding Failed ! Corrupted input detected !");
    goto done;
  }
  out = PyBytes_FromStringAndSize(NULL, decodedSize);
  if (out == NULL) goto done;
  char* dst = PyBytes_AS_STRING(out);
  const int n = (int)data.len, capacity = (int)decodedSize;
  const char* dictStart = NULL;
  int dictSize = 0;
  if (dict.buf != NULL) last_window(&dict, &dictStart, &dictSize);
  int r;
  KWO_PY_RELEASING_IF(n >= KWO_PY_GIL_THRESHOLD || capacity >= KWO_PY_GIL_THRESHOLD,
                      r = dict.buf != NULL
                              ? KWO_decompress_safe_usingDict(data.buf, dst, n, capacity, dictStart, dictSize)
                              : KWO_decodeSafe(data.buf, dst, n, capacity));
  out = r >= 0 ? cut_to(out, r) : dropped(out, kwo_raise("Decoding Failed ! Corrupted input detected !"));
done:
  PyBuffer_Release(&data);
  if (dict.obj != NULL) PyBuffer_Release(&dict);
  return out;
}

PyObject* kwo_block_compress_bound(PyObject* module, PyObject* arg) {
  (void)module;
  const Py_ssize_t n = PyLong_AsSsize_t(arg);
  if (n == -1 && PyErr_Occurred()) return NULL;
  if (check_block_size("size", n) < 0) return NULL;
  return PyLong_FromLong(KWO_maxCompressedSize((int)n));
}
