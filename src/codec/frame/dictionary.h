// dictionary.h - the record behind KWOF_Dictionary.
//
// A prepared dictionary is loaded once into both kinds of compressor state, so that each
// frame or block that uses it only attaches the ready state by reference instead of hashing
// 64 KB again. Both states refer to `content`, the dictionary's own copy of the bytes, which
// is why the record owns it: the caller's buffer may go away right after creation.
#pragma once

#include <cstddef>
#include <cstdint>

#include "kwo/kwo.h"
#include "kwo/kwo_frame.h"
#include "kwo/kwo_hc.h"

struct KWOF_Dictionary {
  uint8_t* content;        // the last up to 65536 bytes of the dictionary
  size_t size;
  KWO_Stream* fastState;   // content loaded for the fast compressor
  KWOHC_Stream* hcState;   // content loaded at level 9 for the high-compression compressor
};
