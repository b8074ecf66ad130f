/* c_api_check.c - the public headers compile as C11 and their operations link from C. */
#include <stddef.h>

#include "kwo/kwo.h"
#include "kwo/kwo_frame.h"
#include "kwo/kwo_hc.h"
#include "kwo/kwo_legacy.h"
#include "kwo/kwo_parallel.h"
#include "kwo/vrn.h"

/* Runs one short text through block, high-compression, frame and parallel-frame round trips, all
   from C. Each failed check returns its own number from 1 to 13, so the result alone names the
   step that broke; 0 means every step passed. */
int kwo_c_api_check(void);

/* The legacy writer's reader: a C string, read once. */
static long long readOnce(void* source, void* dst, size_t size) {
  const char** text = (const char**)source;
  size_t n = 0;
  while (n < size && (*text)[n] != 0) {
    ((char*)dst)[n] = (*text)[n];
    n++;
  }
  *text += n;
  return (long long)n;
}

int kwo_c_api_check(void) {
  static const char input[] = "a block compressed and decoded from C, a block compressed and decoded";
  char compressed[KWO_MAX_COMPRESSED_SIZE(sizeof input)];
  char decoded[sizeof input];
  int size = KWO_encode(input, compressed, (int)sizeof input, (int)sizeof compressed);
  if (size <= 0) return 1;
  if (KWO_decodeSafe(compressed, decoded, size, (int)sizeof decoded) != (int)sizeof input) return 2;
  if (VRN32_hash(decoded, sizeof decoded, 0) != VRN32_hash(input, sizeof input, 0)) return 3;
  if (KWO_libraryVersion() != KWO_VERSION_NUMBER) return 4;

  size = KWOHC_encode(input, compressed, (int)sizeof input, (int)sizeof compressed, 9);
  if (size <= 0) return 5;
  if (KWO_decodeSafe(compressed, decoded, size, (int)sizeof decoded) != (int)sizeof input) return 6;

  {
    char frame[256];
    size_t frameSize = KWOF_encodeFrameStandalone(frame, sizeof frame, input, sizeof input, NULL);
    KWOF_DecompressionContext* context = NULL;
    size_t dstSize = sizeof decoded;
    size_t srcSize;
    size_t hint;
    if (KWOF_isError(frameSize) || frameSize > sizeof frame) return 7;
    if (KWOF_isError(KWOF_createDecompressionContext(&context, KWOF_VERSION))) return 8;
    srcSize = frameSize;
    hint = KWOF_decodeChunk(context, decoded, &dstSize, frame, &srcSize, NULL);
    KWOF_freeDecompressionContext(context);
    if (hint != 0 || srcSize != frameSize || dstSize != sizeof input) return 9;
    if (VRN32_hash(decoded, sizeof decoded, 0) != VRN32_hash(input, sizeof input, 0)) return 10;
  }
  {
    char frame[256];
    size_t consumed = 0;
    size_t frameSize = KWOP_compressFrame(frame, sizeof frame, input, sizeof input, NULL, NULL, 2);
    if (KWOF_isError(frameSize)) return 11;
    if (KWOP_decompressFrame(decoded, sizeof decoded, frame, frameSize, NULL, 0, &consumed, 2) != sizeof input) return 12;
    if (consumed != frameSize || VRN32_hash(decoded, sizeof decoded, 0) != VRN32_hash(input, sizeof input, 0)) return 13;
    if (KWOP_resolveWorkers(3) != 3 || KWOP_resolveWorkers(0) < 1) return 14;
  }
  {
    const char* text = input;
    unsigned char magic[KWOL_WORD_BYTES];
    const void* block = NULL;
    uint32_t blockSize = 0;
    uint32_t word = 0;
    size_t taken;
    KWOL_Writer* writer = KWOL_createWriter(1, 2);
    if (writer == NULL) return 14;
    if (KWOL_beginStream(writer, magic, sizeof magic, readOnce, (void*)&text) != KWOL_WORD_BYTES) return 15;
    taken = KWOL_takeBlock(writer, &block);
    if (KWOF_isError(taken) || taken <= KWOL_WORD_BYTES || KWOL_readBlockWord(block, &blockSize) != 1) return 16;
    if (blockSize + KWOL_WORD_BYTES != taken || KWOL_readBlockWord(magic, &word) != 0) return 17;
    if (KWO_decodeSafe((const char*)block + KWOL_WORD_BYTES, decoded, (int)blockSize, (int)sizeof decoded) !=
        (int)sizeof input - 1)
      return 18;
    if (KWOL_takeBlock(writer, &block) != 0) return 19;
    KWOL_freeWriter(writer);
  }
  return 0;
}
