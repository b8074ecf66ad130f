// levels.h - what each high-compression level does, as data.
//
// A level names a parser and its effort. Levels 1 to 9 use the lazy hash-chain parser and
// differ only in how many candidates one search may examine (doubling per level from 4 at
// level 3 to 256 at level 9); 10 to 12 use the optimal parser, whose targetLength is the match
// length taken at once without pricing the alternatives. Row 0 is never selected (level 0
// means 9) but keeps the table indexed by the level itself. Levels 1 and 2 are reachable only
// through this codec's own operations: the command line and the frame codec send them to the
// fast compressor.
#pragma once

#include <cstdint>

#include "kwo/kwo_hc.h"

namespace kwo::hc {

enum class Strategy : uint32_t { Chain, Optimal };

struct LevelParams {
  Strategy strategy;
  int32_t attempts;       // the most candidates one search examines
  uint32_t targetLength;  // optimal parser: length taken at once; ignored by the chain parser
};

inline constexpr LevelParams kLevelTable[KWOHC_LEVEL_MAX + 1] = {
    {Strategy::Chain, 2, 16},        {Strategy::Chain, 2, 16},       {Strategy::Chain, 2, 16},
    {Strategy::Chain, 4, 16},        {Strategy::Chain, 8, 16},       {Strategy::Chain, 16, 16},
    {Strategy::Chain, 32, 16},       {Strategy::Chain, 64, 16},      {Strategy::Chain, 128, 16},
    {Strategy::Chain, 256, 16},      {Strategy::Optimal, 96, 64},    {Strategy::Optimal, 512, 128},
    {Strategy::Optimal, 16384, 4096},
};

// Below 1 means the default, above the maximum means the maximum.
constexpr int clampLevel(int level) {
  return level < 1 ? KWOHC_LEVEL_DEFAULT : (level > KWOHC_LEVEL_MAX ? KWOHC_LEVEL_MAX : level);
}

}  // namespace kwo::hc
