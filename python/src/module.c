/*
 * module.c - the extension module kwo._kwo: its functions, its types and its exception.
 *
 * The Python package kwo (kwo/__init__.py) re-exports what is defined here and adds the file
 * object, which is plain Python over KwoCompressor and KwoDecompressor, as the standard
 * library's gzip, bz2 and lzma modules are over theirs.
 *
 * Besides the table of functions this file holds the helpers every part uses: the exception,
 * the translation of the shared keyword options into the library's KWOF_Preferences, and a
 * one-place cache of decompression contexts. A context owns buffers of a block or more, and
 * creating and freeing one per call costs more than decoding a message of a kilobyte; the
 * cache keeps the last one released. It is read and written with the interpreter lock held,
 * so two threads never get the same context, and a call that finds the place empty (another
 * thread holds the context) simply creates its own.
 */
#include "module.h"

#include "kwo/kwo_hc.h"

#if defined(__linux__)
#include <sys/mman.h>
#endif

PyObject* kwo_error = NULL;

static KWOF_DecompressionContext* cached_dctx = NULL;

PyObject* kwo_raise(const char* message) {
  PyErr_SetString(kwo_error, message);
  return NULL;
}

PyObject* kwo_raise_frame_error(const char* what, size_t result) {
  if (KWOF_errorCode(result) == KWOF_ERROR_allocation_failed) return PyErr_NoMemory();
  PyErr_Format(kwo_error, "%s : %s", what, KWOF_errorName(result));
  return NULL;
}

int kwo_fill_preferences(KWOF_Preferences* prefs, int level, Py_ssize_t blockSize, int linked, int checksum,
                         int blockChecksum, int favorDecodeSpeed) {
  memset(prefs, 0, sizeof *prefs);
  /* Negative levels are accelerations 1 - level, which the fast compressor takes up to
   * KWO_ACCEL_CEILING. */
  if (level > KWOF_MAX_LEVEL || level < 1 - KWO_ACCEL_CEILING) {
    PyErr_Format(PyExc_ValueError, "level must be between %d and %d, not %d", 1 - KWO_ACCEL_CEILING,
                 KWOF_MAX_LEVEL, level);
    return -1;
  }
  uint32_t code = 0;
  for (uint32_t c = KWOF_BLOCK_SIZE_64KB; c <= KWOF_BLOCK_SIZE_4MB; ++c) {
    if ((size_t)blockSize == KWOF_blockSizeOf(c)) code = c;
  }
  if (code == 0 || blockSize < 0) {
    PyErr_Format(PyExc_ValueError, "block_size must be 65536, 262144, 1048576 or 4194304, not %zd", blockSize);
    return -1;
  }
  prefs->info.blockSizeCode = code;
  prefs->info.blockMode = linked ? KWOF_BLOCK_LINKED : KWOF_BLOCK_INDEPENDENT;
  prefs->info.contentChecksumFlag = checksum ? 1 : 0;
  prefs->info.blockChecksumFlag = blockChecksum ? 1 : 0;
  prefs->compressionLevel = level;
  prefs->favorDecodeSpeed = favorDecodeSpeed ? 1 : 0;
  return 0;
}

int kwo_check_workers(int workers) {
  if (workers < 0 || workers > KWO_PY_MAX_WORKERS) {
    PyErr_Format(PyExc_ValueError, "workers must be between 0 and %d, not %d", KWO_PY_MAX_WORKERS, workers);
    return -1;
  }
  return 0;
}

void kwo_advise_large(void* memory, size_t size) {
#if defined(__linux__) && defined(MADV_HUGEPAGE)
  const uintptr_t huge = (uintptr_t)2 << 20;
  if (size < 2 * huge) return;
  const uintptr_t start = ((uintptr_t)memory + huge - 1) & ~(huge - 1);
  const uintptr_t end = ((uintptr_t)memory + size) & ~(huge - 1);
  if (end > start) (void)madvise((void*)start, end - start, MADV_HUGEPAGE); /* only a hint */
#else
  (void)memory;
  (void)size;
#endif
}

KWOF_DecompressionContext* kwo_take_dctx(void) {
  KWOF_DecompressionContext* context = cached_dctx;
  cached_dctx = NULL;
  if (context != NULL) return context;
  if (KWOF_isError(KWOF_createDecompressionContext(&context, KWOF_VERSION)) || context == NULL) {
    PyErr_NoMemory();
    return NULL;
  }
  return context;
}

void kwo_return_dctx(KWOF_DecompressionContext* context) {
  if (context == NULL) return;
  KWOF_resetDecompression(context);
  if (cached_dctx == NULL) {
    cached_dctx = context;
  } else {
    KWOF_freeDecompressionContext(context);
  }
}

static PyObject* kwo_is_stream_start_py(PyObject* module, PyObject* arg) {
  (void)module;
  Py_buffer view;
  if (PyObject_GetBuffer(arg, &view, PyBUF_SIMPLE) < 0) return NULL;
  const int yes = view.len >= 4 && kwo_is_stream_start((const unsigned char*)view.buf);
  PyBuffer_Release(&view);
  return PyBool_FromLong(yes);
}

static PyMethodDef kwo_methods[] = {
    {"compress", (PyCFunction)(void (*)(void))kwo_compress, METH_VARARGS | METH_KEYWORDS,
     "compress(data, level=1, *, block_size=4194304, linked=False, checksum=True, content_size=False,\n"
     "         block_checksum=False, favor_decode_speed=False, workers=1) -> bytes\n\n"
     "Compress data into one kwo frame, byte for byte the frame `kwo -c` writes for the same\n"
     "options. level: 1 (the default) and 2 the fast compressor, negative levels faster still\n"
     "(acceleration 1 - level), 3 to 12 high compression. workers: threads that share the blocks\n"
     "of a frame of independent blocks (0: one per processor); the bytes are the same for any count."},
    {"decompress", (PyCFunction)(void (*)(void))kwo_decompress, METH_VARARGS | METH_KEYWORDS,
     "decompress(data, *, workers=1) -> bytes\n\n"
     "Decompress every frame in data and return their contents, one after another. Skippable\n"
     "frames are stepped over; data after the last frame that does not start another frame is\n"
     "ignored, as `kwo -d` does. Raises KwoError for malformed, damaged or truncated input."},
    {"block_compress", (PyCFunction)(void (*)(void))kwo_block_compress, METH_VARARGS | METH_KEYWORDS,
     "See kwo.block.compress."},
    {"block_decompress", (PyCFunction)(void (*)(void))kwo_block_decompress, METH_VARARGS | METH_KEYWORDS,
     "See kwo.block.decompress."},
    {"block_compress_bound", kwo_block_compress_bound, METH_O, "See kwo.block.compress_bound."},
    {"is_stream_start", kwo_is_stream_start_py, METH_O,
     "is_stream_start(data) -> bool\n\nWhether data begins with the magic number of a frame or a skippable frame."},
    {NULL, NULL, 0, NULL}};

static void kwo_module_free(void* module) {
  (void)module;
  KWOF_freeDecompressionContext(cached_dctx);
  cached_dctx = NULL;
}

static struct PyModuleDef kwo_module = {
    PyModuleDef_HEAD_INIT,
    "kwo._kwo",
    "The C part of the kwo module: frames, incremental objects and raw blocks over the kwo library.",
    -1,
    kwo_methods,
    NULL,
    NULL,
    NULL,
    kwo_module_free};

PyMODINIT_FUNC PyInit__kwo(void) {
  PyObject* module = PyModule_Create(&kwo_module);
  if (module == NULL) return NULL;
  kwo_error = PyErr_NewExceptionWithDoc(
      "kwo.KwoError",
      "Raised for malformed, damaged or truncated compressed data and for failed compression;\n"
      "the text is the tool's message with the library's error name.",
      NULL, NULL);
  if (kwo_error == NULL || PyModule_AddObjectRef(module, "KwoError", kwo_error) < 0 ||
      PyType_Ready(&kwo_compressor_type) < 0 || PyType_Ready(&kwo_decompressor_type) < 0 ||
      PyModule_AddObjectRef(module, "KwoCompressor", (PyObject*)&kwo_compressor_type) < 0 ||
      PyModule_AddObjectRef(module, "KwoDecompressor", (PyObject*)&kwo_decompressor_type) < 0 ||
      PyModule_AddIntConstant(module, "MAX_LEVEL", KWOF_MAX_LEVEL) < 0 ||
      PyModule_AddIntConstant(module, "MIN_LEVEL", 1 - KWO_ACCEL_CEILING) < 0 ||
      PyModule_AddIntConstant(module, "MAX_WORKERS", KWO_PY_MAX_WORKERS) < 0 ||
      PyModule_AddIntConstant(module, "BLOCK_MAX_INPUT_SIZE", KWO_MAX_INPUT_SIZE) < 0 ||
      PyModule_AddStringConstant(module, "library_version", KWO_libraryVersionText()) < 0) {
    Py_DECREF(module);
    return NULL;
  }
  return module;
}
