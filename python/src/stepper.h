/*
 * stepper.h - a frame written in the steps `kwo` reads a file in (see stepper.c for why).
 *
 * Results follow the frame codec's size-or-error convention (KWOF_isError).
 */
#ifndef KWO_PY_STEPPER_H
#define KWO_PY_STEPPER_H

#include <stddef.h>

#include "kwo/kwo_frame.h"

typedef struct {
  KWOF_CompressionContext* context;
  KWOF_Preferences prefs; /* the frame's, with every chunk written at once */
  unsigned char* step;    /* one block size of input, gathered; allocated when first needed */
  size_t stepSize;
  size_t filled;
  int begun; /* the header is written */
} KwoStepper;

/* 0, or ERROR_allocation_failed. kwo_stepper_free releases what init and feed took. */
size_t kwo_stepper_init(KwoStepper* s, const KWOF_Preferences* prefs);
void kwo_stepper_free(KwoStepper* s);

/* The most that kwo_stepper_feed of n bytes (n = 0: kwo_stepper_finish) can write. */
size_t kwo_stepper_bound(const KwoStepper* s, size_t n);
/* Takes n bytes; writes the steps they complete. Result: bytes written. */
size_t kwo_stepper_feed(KwoStepper* s, char* dst, size_t capacity, const unsigned char* src, size_t n);
/* Ends the frame. Result: bytes written. */
size_t kwo_stepper_finish(KwoStepper* s, char* dst, size_t capacity);

#endif /* KWO_PY_STEPPER_H */
