/*
 * parallel_consumer.c - a C program linked to kwo's static library: it compresses a buffer of
 * several blocks into one frame with four workers, decodes it back with four workers, and checks
 * that the bytes agree and that the frame is the one a single worker writes. Exit status 0 when
 * all of that holds.
 */
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include "kwo/kwo_parallel.h"

int main(void) {
  enum { size = 1 << 20 };
  char* source = malloc(size);
  char* decoded = malloc(size);
  if (source == NULL || decoded == NULL) return 1;
  for (int i = 0; i < size; ++i) source[i] = (char)("a parallel frame from C "[i % 24] + (i / 7000) % 5);

  KWOF_Preferences prefs;
  memset(&prefs, 0, sizeof prefs);
  prefs.info.blockMode = KWOF_BLOCK_INDEPENDENT;
  prefs.info.contentChecksumFlag = 1;
  const size_t bound = KWOF_frameBound(size, &prefs);
  char* frame = malloc(bound);
  char* single = malloc(bound);
  if (frame == NULL || single == NULL) return 1;
  const size_t frameSize = KWOP_compressFrame(frame, bound, source, size, NULL, &prefs, 4);
  const size_t singleSize = KWOP_compressFrame(single, bound, source, size, NULL, &prefs, 1);
  if (KWOF_isError(frameSize) || frameSize != singleSize || memcmp(frame, single, frameSize) != 0) {
    fprintf(stderr, "compression: %s\n", KWOF_isError(frameSize) ? KWOF_errorName(frameSize) : "frames differ");
    return 1;
  }
  size_t consumed = 0;
  const size_t got = KWOP_decompressFrame(decoded, size, frame, frameSize, NULL, 0, &consumed, 4);
  if (KWOF_isError(got) || got != size || consumed != frameSize || memcmp(source, decoded, size) != 0) {
    fprintf(stderr, "decoding: %s\n", KWOF_isError(got) ? KWOF_errorName(got) : "bytes differ");
    return 1;
  }
  printf("%d bytes into a frame of %zu with four workers and back\n", (int)size, frameSize);
  free(source);
  free(decoded);
  free(frame);
  free(single);
  return 0;
}
