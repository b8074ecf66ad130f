/*
 * block_roundtrip - one buffer compressed into a single KWO block and decoded back, with the
 * fast compressor and with the high-compression one; then a damaged block, which the decoder
 * refuses.
 *
 * A block stores neither its own length nor the decoded length: the program keeps both beside
 * it, as any container of blocks must.
 *
 *   block_roundtrip         exit status 0 when every round trip is exact
 */
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include "kwo/kwo.h"
#include "kwo/kwo_hc.h"

/* Some compressible text: numbered lines of a few repeated words. */
static int makeInput(char* buffer, int capacity) {
  int size = 0;
  for (int line = 0; size < capacity; line++) {
    char text[80];
    int n = snprintf(text, sizeof text, "line %d: the block holds literals and matches\n", line);
    if (n > capacity - size) n = capacity - size;
    memcpy(buffer + size, text, (size_t)n);
    size += n;
  }
  return size;
}

/* Decodes a block and compares it with the original; 1 when exact. */
static int decodesBack(const char* block, int blockSize, const char* original, int originalSize) {
  char* decoded = malloc((size_t)originalSize);
  if (decoded == NULL) return 0;
  /* The capacity is the decoded size, which the caller kept. */
  int decodedSize = KWO_decodeSafe(block, decoded, blockSize, originalSize);
  int same = decodedSize == originalSize && memcmp(decoded, original, (size_t)originalSize) == 0;
  free(decoded);
  return same;
}

int main(void) {
  enum { inputCapacity = 200000 };
  char* input = malloc(inputCapacity);
  if (input == NULL) return 1;
  const int inputSize = makeInput(input, inputCapacity);

  /* Room for the worst case: with it, compression cannot fail. */
  const int bound = KWO_maxCompressedSize(inputSize);
  char* block = malloc((size_t)bound);
  if (block == NULL) return 1;
  const int blockSize = KWO_encode(input, block, inputSize, bound);
  if (blockSize == 0) {
    fprintf(stderr, "fast compression failed\n");
    return 1;
  }
  if (!decodesBack(block, blockSize, input, inputSize)) {
    fprintf(stderr, "fast block did not decode back\n");
    return 1;
  }
  printf("fast:            %d -> %d bytes\n", inputSize, blockSize);

  const int hcSize = KWOHC_encode(input, block, inputSize, bound, 9);
  if (hcSize == 0 || !decodesBack(block, hcSize, input, inputSize)) {
    fprintf(stderr, "high-compression round trip failed\n");
    return 1;
  }
  printf("high, level 9:   %d -> %d bytes\n", inputSize, hcSize);

  /* A block cut short is malformed: the decoder says so with a negative result and never
   * reads or writes outside the buffers it was given. */
  char* decoded = malloc((size_t)inputSize);
  if (decoded == NULL) return 1;
  const int r = KWO_decodeSafe(block, decoded, hcSize - 1, inputSize);
  free(decoded);
  if (r >= 0) {
    fprintf(stderr, "a truncated block was accepted\n");
    return 1;
  }
  printf("truncated block: refused (%d)\n", r);

  free(block);
  free(input);
  return 0;
}
