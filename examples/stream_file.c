/*
 * stream_file - compresses a file into a KWO frame and decompresses it again, both through
 * small buffers, so the file may be far larger than memory.
 *
 *   stream_file INPUT OUTPUT      writes OUTPUT (a .kwo frame, readable by `kwo -d`), then
 *                                 decodes it and compares with INPUT; exit status 0 when exact
 *
 * Compression reads 4 KiB at a time; decompression feeds the decoder 1000 bytes at a time and
 * takes its output 512 bytes at a time. Neither side needs to know the file's size.
 */
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include "kwo/kwo_frame.h"

enum { readSize = 4096, decodeInSize = 1000, decodeOutSize = 512 };

static int fail(const char* what, size_t result) {
  fprintf(stderr, "stream_file: %s: %s\n", what, KWOF_errorName(result));
  return 1;
}

/* Writes all of src into dst, reading readSize bytes at a time. */
static int compressFile(FILE* src, FILE* dst) {
  KWOF_Preferences prefs;
  memset(&prefs, 0, sizeof prefs);
  prefs.info.blockSizeCode = KWOF_BLOCK_SIZE_64KB;
  prefs.info.blockMode = KWOF_BLOCK_LINKED;
  prefs.info.contentChecksumFlag = 1;
  prefs.compressionLevel = 1;

  /* One output buffer fits the header and the worst case of any one chunk together with the
   * flush or end that may follow it. */
  const size_t outCapacity = KWOF_chunkBound(readSize, &prefs);
  char* out = malloc(outCapacity);
  char* in = malloc(readSize);
  KWOF_CompressionContext* context = NULL;
  size_t r = KWOF_createCompressionContext(&context, KWOF_VERSION);
  if (KWOF_isError(r) || out == NULL || in == NULL) return fail("setting up", r);

  r = KWOF_beginFrame(context, out, outCapacity, NULL, &prefs);
  if (KWOF_isError(r)) return fail("header", r);
  fwrite(out, 1, r, dst);

  size_t got;
  while ((got = fread(in, 1, readSize, src)) > 0) {
    /* Often 0: input is held back until a whole block has arrived. */
    r = KWOF_encodeChunk(context, out, outCapacity, in, got, NULL);
    if (KWOF_isError(r)) return fail("compressing", r);
    fwrite(out, 1, r, dst);
  }

  r = KWOF_endFrame(context, out, outCapacity, NULL);
  if (KWOF_isError(r)) return fail("ending the frame", r);
  fwrite(out, 1, r, dst);

  KWOF_freeCompressionContext(context);
  free(in);
  free(out);
  return ferror(src) || ferror(dst);
}

/* Decodes every frame of src and compares the result with original; 0 when identical. */
static int decompressAndCompare(FILE* src, FILE* original) {
  char in[decodeInSize];
  char out[decodeOutSize];
  char expected[decodeOutSize];
  KWOF_DecompressionContext* context = NULL;
  size_t r = KWOF_createDecompressionContext(&context, KWOF_VERSION);
  if (KWOF_isError(r)) return fail("setting up", r);

  size_t hint = 1; /* what the decoder wants next; 0 right after the end of a frame */
  for (;;) {
    const size_t got = fread(in, 1, sizeof in, src);
    size_t pos = 0;
    /* Every byte read goes in; once the input is over, calls without input still hand out
     * what the decoder holds, until the frame is complete or nothing more comes. */
    while (pos < got || (got == 0 && hint != 0)) {
      size_t srcSize = got - pos;
      size_t dstSize = sizeof out;
      hint = KWOF_decodeChunk(context, out, &dstSize, in + pos, &srcSize, NULL);
      if (KWOF_isError(hint)) return fail("decoding", hint);
      pos += srcSize;
      if (dstSize > 0 &&
          (fread(expected, 1, dstSize, original) != dstSize || memcmp(out, expected, dstSize) != 0)) {
        fprintf(stderr, "stream_file: decoded bytes differ from the input\n");
        return 1;
      }
      if (got == 0 && dstSize == 0) break;
    }
    if (got == 0) break;
  }
  KWOF_freeDecompressionContext(context);
  if (hint != 0) {
    fprintf(stderr, "stream_file: the compressed file ends inside a frame\n");
    return 1;
  }
  if (fgetc(original) != EOF) {
    fprintf(stderr, "stream_file: the decoded data is shorter than the input\n");
    return 1;
  }
  return 0;
}

int main(int argc, char** argv) {
  if (argc != 3) {
    fprintf(stderr, "usage: stream_file INPUT OUTPUT\n");
    return 2;
  }
  FILE* input = fopen(argv[1], "rb");
  FILE* output = fopen(argv[2], "wb");
  if (input == NULL || output == NULL) {
    perror("stream_file");
    return 1;
  }
  int failed = compressFile(input, output);
  failed |= fclose(output) != 0;
  if (failed) return 1;

  rewind(input);
  FILE* compressed = fopen(argv[2], "rb");
  if (compressed == NULL) {
    perror("stream_file");
    return 1;
  }
  failed = decompressAndCompare(compressed, input);
  fclose(compressed);
  fclose(input);
  if (failed) return 1;
  printf("%s: compressed into %s and decoded back exactly\n", argv[1], argv[2]);
  return 0;
}
