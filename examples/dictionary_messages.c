/*
 * dictionary_messages - many small messages, each compressed on its own, all against one
 * shared dictionary.
 *
 * A message of a few hundred bytes holds too little repetition to compress well alone; a
 * dictionary of typical content gives every message something to refer to. The program does
 * it twice:
 *   - as frames: a KWOF_Dictionary prepared once and used by every frame (each frame also
 *     names the dictionary by an identifier);
 *   - as bare blocks: the dictionary loaded once into a fast-compressor stream that every
 *     message's stream consults read-only; the least overhead per message.
 * Each message is decoded back with the same dictionary bytes and compared.
 *
 *   dictionary_messages      exit status 0 when every message decodes back exactly and the
 *                            dictionary made the messages smaller
 */
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include "kwo/kwo.h"
#include "kwo/kwo_frame.h"

enum { messageCount = 500, messageCapacity = 400 };

static const char* const kNames[] = {"alice", "bob", "carol", "dave", "erin", "frank"};
static const char* const kEvents[] = {"login", "logout", "upload", "download", "rename"};

/* A message as a service might log it: the same field names every time, varying values. */
static int makeMessage(char* out, int i) {
  return snprintf(out, messageCapacity,
                  "{\"event\":\"%s\",\"user\":\"%s\",\"id\":%d,\"status\":\"ok\","
                  "\"client\":{\"agent\":\"kwo-example/1.0\",\"address\":\"10.0.%d.%d\"},"
                  "\"bytes\":%d,\"path\":\"/home/%s/documents/report-%d.txt\"}",
                  kEvents[i % 5], kNames[i % 6], 100000 + i * 7, i % 7, (i * 13) % 251, i * 977 % 100000,
                  kNames[(i + 2) % 6], i % 40);
}

/* The dictionary: a few messages of the same shape, as an application would collect them. */
static int makeDictionary(char* out, int capacity) {
  int size = 0;
  for (int i = 0; i < 12 && size + messageCapacity <= capacity; i++) size += makeMessage(out + size, 7919 * i + 3);
  return size;
}

/* One message per frame, with and without the dictionary; adds up the frame sizes. */
static int framesRoundTrip(const char* dict, int dictSize, size_t* withDict, size_t* without) {
  KWOF_Dictionary* prepared = KWOF_createDictionary(dict, (size_t)dictSize);
  KWOF_CompressionContext* cctx = NULL;
  KWOF_DecompressionContext* dctx = NULL;
  if (prepared == NULL || KWOF_isError(KWOF_createCompressionContext(&cctx, KWOF_VERSION)) ||
      KWOF_isError(KWOF_createDecompressionContext(&dctx, KWOF_VERSION))) {
    return 0;
  }
  KWOF_Preferences prefs;
  memset(&prefs, 0, sizeof prefs);
  prefs.info.dictionaryId = 0x4B574F31; /* the application's name for this dictionary */
  prefs.info.blockMode = KWOF_BLOCK_INDEPENDENT;

  char message[messageCapacity];
  char frame[messageCapacity + 64];
  char decoded[messageCapacity];
  *withDict = *without = 0;
  for (int i = 0; i < messageCount; i++) {
    const int size = makeMessage(message, i);
    if (KWOF_frameBound((size_t)size, &prefs) > sizeof frame) return 0;

    size_t plain = KWOF_encodeWholeFrame(cctx, frame, sizeof frame, message, (size_t)size, NULL, &prefs);
    if (KWOF_isError(plain)) return 0;
    *without += plain;

    size_t frameSize = KWOF_encodeWholeFrame(cctx, frame, sizeof frame, message, (size_t)size, prepared, &prefs);
    if (KWOF_isError(frameSize)) return 0;
    *withDict += frameSize;

    /* The decoder takes the dictionary bytes themselves, before the frame's first block. */
    size_t srcSize = frameSize;
    size_t dstSize = sizeof decoded;
    size_t hint = KWOF_decodeChunkUsingDict(dctx, decoded, &dstSize, frame, &srcSize, dict, (size_t)dictSize, NULL);
    if (hint != 0 || srcSize != frameSize || dstSize != (size_t)size || memcmp(decoded, message, (size_t)size) != 0) {
      fprintf(stderr, "message %d: frame did not decode back (%s)\n", i, KWOF_errorName(hint));
      return 0;
    }
  }
  KWOF_freeDecompressionContext(dctx);
  KWOF_freeCompressionContext(cctx);
  KWOF_freeDictionary(prepared);
  return 1;
}

/* One message per bare block: the dictionary is loaded once, every message attaches it. */
static int blocksRoundTrip(const char* dict, int dictSize, size_t* total) {
  KWO_Stream* dictionaryStream = KWO_createStream();
  KWO_Stream* work = KWO_createStream();
  if (dictionaryStream == NULL || work == NULL) return 0;
  KWO_loadDictionary(dictionaryStream, dict, dictSize); /* dict must stay in place */

  char message[messageCapacity];
  char block[KWO_MAX_COMPRESSED_SIZE(messageCapacity)];
  char decoded[messageCapacity];
  *total = 0;
  for (int i = 0; i < messageCount; i++) {
    const int size = makeMessage(message, i);
    KWO_resetStreamQuick(work);
    KWO_attachDictionary(work, dictionaryStream);
    const int blockSize = KWO_encodeFastContinue(work, message, block, size, (int)sizeof block, 1);
    if (blockSize == 0) return 0;
    *total += (size_t)blockSize;

    /* The decoded size is not in the block: this application knows its messages' sizes. */
    const int n = KWO_decompress_safe_usingDict(block, decoded, blockSize, size, dict, dictSize);
    if (n != size || memcmp(decoded, message, (size_t)size) != 0) {
      fprintf(stderr, "message %d: block did not decode back\n", i);
      return 0;
    }
  }
  KWO_freeStream(work);
  KWO_freeStream(dictionaryStream);
  return 1;
}

int main(void) {
  char dict[8192];
  const int dictSize = makeDictionary(dict, (int)sizeof dict);

  size_t input = 0;
  char message[messageCapacity];
  for (int i = 0; i < messageCount; i++) input += (size_t)makeMessage(message, i);

  size_t withDict, without, blocks;
  if (!framesRoundTrip(dict, dictSize, &withDict, &without) || !blocksRoundTrip(dict, dictSize, &blocks)) {
    fprintf(stderr, "dictionary_messages: round trip failed\n");
    return 1;
  }
  printf("%d messages, %zu bytes, dictionary of %d bytes\n", messageCount, input, dictSize);
  printf("frames without the dictionary: %zu bytes\n", without);
  printf("frames with the dictionary:    %zu bytes\n", withDict);
  printf("blocks with the dictionary:    %zu bytes\n", blocks);
  if (withDict >= without) {
    fprintf(stderr, "dictionary_messages: the dictionary did not help\n");
    return 1;
  }
  return 0;
}
