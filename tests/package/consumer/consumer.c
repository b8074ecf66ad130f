/*
 * consumer.c - a program outside the kwo tree, built against an installed kwo: it compresses a
 * buffer into a frame, decodes the frame back and checks that the bytes and the versions agree.
 * Exit status 0 when all of that holds.
 */
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include "kwo/kwo.h"
#include "kwo/kwo_frame.h"

int main(void) {
  enum { size = 100000 };
  static char source[size], decoded[size];
  for (int i = 0; i < size; ++i) source[i] = (char)("installed kwo "[i % 14] + (i / 5000));

  if (KWO_libraryVersion() != KWO_VERSION_NUMBER) {
    fprintf(stderr, "header version %d, library version %d\n", KWO_VERSION_NUMBER, KWO_libraryVersion());
    return 1;
  }

  KWOF_Preferences prefs;
  memset(&prefs, 0, sizeof prefs);
  prefs.info.contentChecksumFlag = 1;
  const size_t bound = KWOF_frameBound(size, &prefs);
  char* frame = malloc(bound);
  if (frame == NULL) return 1;
  const size_t frameSize = KWOF_encodeFrameStandalone(frame, bound, source, size, &prefs);
  if (KWOF_isError(frameSize) || frameSize >= size) {
    fprintf(stderr, "compression: %s\n", KWOF_errorName(frameSize));
    return 1;
  }

  KWOF_DecompressionContext* context = NULL;
  if (KWOF_isError(KWOF_createDecompressionContext(&context, KWOF_VERSION))) return 1;
  size_t written = sizeof decoded, consumed = frameSize;
  const size_t hint = KWOF_decodeChunk(context, decoded, &written, frame, &consumed, NULL);
  KWOF_freeDecompressionContext(context);
  free(frame);
  if (hint != 0 || consumed != frameSize || written != size || memcmp(source, decoded, size) != 0) {
    fprintf(stderr, "decoding: %s, %zu of %zu bytes read, %zu written\n",
            KWOF_isError(hint) ? KWOF_errorName(hint) : "frame not complete", consumed, frameSize, written);
    return 1;
  }
  printf("kwo %s: %d bytes into a frame of %zu and back\n", KWO_libraryVersionText(), (int)size, frameSize);
  return 0;
}
