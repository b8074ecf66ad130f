/*
 * stepper.c - a stream compressed in the tool's steps, so that its bytes are the tool's.
 *
 * `kwo` compresses a file by reading one block size of input at a time into one buffer and
 * handing each read to KWOF_encodeChunk with every chunk written at once (flushEachUpdate); an
 * input shorter than one read becomes a whole frame in one call, whose header announces the
 * block size fitted to the data. The bytes of a frame of linked blocks depend on that shape and
 * not only on the data: the high-compression compressor treats history that lies just before
 * the next block in memory differently from history elsewhere (an older segment), and every
 * read of the tool lands at the same address. So a module that wants the tool's bytes whatever
 * way its caller cuts the data has to cut it the tool's way, and this file does:
 *
 *   - input is gathered into a buffer of one block size and handed over a full buffer at a
 *     time, from that buffer (for linked blocks) or straight from the caller's memory when a
 *     whole step lies there (independent blocks have no history, so their address is free);
 *   - the frame header is written with the first full step; an input that never fills one is
 *     written at the end as one whole frame, as the tool's one-step shortcut does.
 *
 * KwoCompressor runs on it, and kwo.compress for linked frames of a block or more (the
 * whole-frame calls, which serve every other case, would mark a frame of exactly one block as
 * independent). The copy into the step buffer costs a memory copy of linked input, a few
 * percent of the fast compressor's time and nothing beside the high-compression one.
 *
 * These functions never touch Python objects, so they run with the interpreter lock released.
 */
#include "stepper.h"

#include <stdlib.h>
#include <string.h>

size_t kwo_stepper_init(KwoStepper* s, const KWOF_Preferences* prefs) {
  memset(s, 0, sizeof *s);
  s->prefs = *prefs;
  s->prefs.flushEachUpdate = 1;
  s->stepSize = KWOF_blockSizeOf(prefs->info.blockSizeCode);
  return KWOF_createCompressionContext(&s->context, KWOF_VERSION);
}

void kwo_stepper_free(KwoStepper* s) {
  KWOF_freeCompressionContext(s->context);
  free(s->step);
  s->context = NULL;
  s->step = NULL;
}

/* Worst case of the output of kwo_stepper_feed(n) or, with n = 0, of kwo_stepper_finish:
 * a header, the blocks of everything held and given, the end; SIZE_MAX when it cannot be
 * represented. */
size_t kwo_stepper_bound(const KwoStepper* s, size_t n) {
  const size_t held = s->filled + n;
  if (held < n) return SIZE_MAX;
  const size_t chunk = KWOF_chunkBound(held, &s->prefs);
  const size_t whole = KWOF_frameBound(held, &s->prefs);
  const size_t larger = chunk > whole ? chunk : whole;
  if (chunk < held || whole < held || larger > SIZE_MAX - KWOF_HEADER_MAX_BYTES) return SIZE_MAX;
  return larger + KWOF_HEADER_MAX_BYTES;
}

/* One full step at chunk; the header first when the frame is not begun. */
static size_t write_step(KwoStepper* s, char* dst, size_t capacity, const void* chunk) {
  size_t written = 0;
  if (!s->begun) {
    const size_t r = KWOF_beginFrame(s->context, dst, capacity, NULL, &s->prefs);
    if (KWOF_isError(r)) return r;
    s->begun = 1;
    written = r;
  }
  const size_t r = KWOF_encodeChunk(s->context, dst + written, capacity - written, chunk, s->stepSize, NULL);
  return KWOF_isError(r) ? r : written + r;
}

size_t kwo_stepper_feed(KwoStepper* s, char* dst, size_t capacity, const unsigned char* src, size_t n) {
  size_t written = 0;
  while (n > 0) {
    const void* chunk;
    if (s->filled == 0 && n >= s->stepSize && s->prefs.info.blockMode == KWOF_BLOCK_INDEPENDENT) {
      chunk = src;
      src += s->stepSize;
      n -= s->stepSize;
    } else {
      if (s->step == NULL && (s->step = malloc(s->stepSize)) == NULL) {
        return (size_t)0 - (size_t)KWOF_ERROR_allocation_failed;
      }
      const size_t take = n < s->stepSize - s->filled ? n : s->stepSize - s->filled;
      memcpy(s->step + s->filled, src, take);
      s->filled += take;
      src += take;
      n -= take;
      if (s->filled < s->stepSize) break;
      chunk = s->step;
      s->filled = 0;
    }
    const size_t r = write_step(s, dst + written, capacity - written, chunk);
    if (KWOF_isError(r)) return r;
    written += r;
  }
  return written;
}

size_t kwo_stepper_finish(KwoStepper* s, char* dst, size_t capacity) {
  if (!s->begun) {
    /* The one-step shortcut: the whole input is held, shorter than a step. */
    static const unsigned char none[1] = {0};
    return KWOF_encodeWholeFrame(s->context, dst, capacity, s->filled > 0 ? s->step : none, s->filled, NULL,
                                 &s->prefs);
  }
  size_t written = 0;
  if (s->filled > 0) {
    const size_t r = KWOF_encodeChunk(s->context, dst, capacity, s->step, s->filled, NULL);
    if (KWOF_isError(r)) return r;
    written = r;
    s->filled = 0;
  }
  const size_t r = KWOF_endFrame(s->context, dst + written, capacity - written, NULL);
  return KWOF_isError(r) ? r : written + r;
}
