#pragma once
// Win, draw and loss chances of a search score, as UCI_ShowWDL shows them:
// a model fitted to our own self-play records (docs/wdl.md).

#include <cstdint>

#include "board.hpp"

namespace tarvo {

struct Wdl {
  unsigned win, draw, loss;  // per mille, summing to 1000
};

// The material the model reads: pawn 1, knight and bishop 3, rook 5, queen 9.
int wdl_material(const Board& position);
// The chances of the side whose score `score` is, with `material` on the
// board. A mate score is a certain win or loss.
Wdl wdl_of(std::int32_t score, int material);

}  // namespace tarvo
