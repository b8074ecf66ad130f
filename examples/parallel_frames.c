/*
 * parallel_frames - a large buffer compressed into one frame by several worker threads, and
 * decoded again by several workers.
 *
 * The frame is the same, byte for byte, whatever the number of workers, and the same as the
 * single-threaded frame compressor writes; the program checks both. Its blocks are independent,
 * so the workers can compress and decode them side by side.
 *
 *   parallel_frames          exit status 0 when the frames agree and decode back exactly
 */
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include "kwo/kwo_frame.h"
#include "kwo/kwo_parallel.h"

enum { inputSize = 16 << 20, workers = 4 };

/* Compressible data: records that repeat with small changes. */
static void makeInput(unsigned char* p, size_t size) {
  unsigned x = 12345;
  for (size_t i = 0; i < size; i++) {
    x = x * 1103515245u + 12345u;
    p[i] = (i % 64 < 48) ? (unsigned char)("kwo parallel frame record "[i % 26]) : (unsigned char)(x >> 24);
  }
}

int main(void) {
  unsigned char* input = malloc(inputSize);
  if (input == NULL) return 1;
  makeInput(input, inputSize);

  KWOF_Preferences prefs;
  memset(&prefs, 0, sizeof prefs);
  prefs.info.blockSizeCode = KWOF_BLOCK_SIZE_256KB;
  prefs.info.blockMode = KWOF_BLOCK_INDEPENDENT;
  prefs.info.contentChecksumFlag = 1;
  prefs.info.contentSize = 1; /* any nonzero value: the real size is recorded */

  const size_t bound = KWOF_frameBound(inputSize, &prefs);
  unsigned char* frame = malloc(bound);
  unsigned char* reference = malloc(bound);
  if (frame == NULL || reference == NULL) return 1;

  /* Four workers write exactly the frame the single-threaded compressor writes. */
  const size_t frameSize = KWOP_compressFrame(frame, bound, input, inputSize, NULL, &prefs, workers);
  if (KWOF_isError(frameSize)) {
    fprintf(stderr, "parallel compression: %s\n", KWOF_errorName(frameSize));
    return 1;
  }
  const size_t referenceSize = KWOF_encodeFrameStandalone(reference, bound, input, inputSize, &prefs);
  if (KWOF_isError(referenceSize) || referenceSize != frameSize || memcmp(frame, reference, frameSize) != 0) {
    fprintf(stderr, "the parallel frame differs from the single-threaded one\n");
    return 1;
  }

  /* The header says how much room the decoded frame needs. */
  KWOF_DecompressionContext* context = NULL;
  KWOF_FrameInfo info;
  size_t headerBytes = frameSize;
  if (KWOF_isError(KWOF_createDecompressionContext(&context, KWOF_VERSION)) ||
      KWOF_isError(KWOF_readFrameInfo(context, &info, frame, &headerBytes))) {
    return 1;
  }
  KWOF_freeDecompressionContext(context);

  unsigned char* decoded = malloc((size_t)info.contentSize);
  if (decoded == NULL) return 1;
  size_t consumed = 0;
  const size_t decodedSize =
      KWOP_decompressFrame(decoded, (size_t)info.contentSize, frame, frameSize, NULL, 0, &consumed, workers);
  if (KWOF_isError(decodedSize)) {
    fprintf(stderr, "parallel decoding: %s\n", KWOF_errorName(decodedSize));
    return 1;
  }
  if (decodedSize != inputSize || consumed != frameSize || memcmp(decoded, input, inputSize) != 0) {
    fprintf(stderr, "the frame did not decode back\n");
    return 1;
  }
  printf("%d bytes -> %zu bytes with %d workers, decoded back exactly\n", inputSize, frameSize, workers);

  free(decoded);
  free(reference);
  free(frame);
  free(input);
  return 0;
}
