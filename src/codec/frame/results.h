// results.h - the size-or-error convention of the frame codec, for its own sources.
//
// Every fallible frame operation returns one size_t. Small values are sizes, counts or hints;
// an error code e comes back as the two's complement of e, the top 19 values of the type.
// Real sizes never get near there (a frame is bounded by a few gigabytes at most), so one
// unsigned comparison tells the two apart, and callers need no second out-parameter. The
// helpers here build and read those values inside the codec; the public operations that
// interpret results for callers are in results.cc.
#pragma once

#include <cstddef>

#include "kwo/kwo_frame.h"

namespace kwo::frame {

constexpr size_t errorResult(KWOF_ErrorCode code) { return static_cast<size_t>(0) - static_cast<size_t>(code); }

// True for the encodings of codes 1 to 19: above the encoding of ERROR_maxCode.
constexpr bool isErrorResult(size_t result) { return result > errorResult(KWOF_ERROR_maxCode); }

// The frame API versions a context creator accepts: from the first one up to this header's.
constexpr bool isKnownApiVersion(unsigned version) { return version >= 100 && version <= KWOF_VERSION; }

}  // namespace kwo::frame
