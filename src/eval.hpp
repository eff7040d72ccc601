#pragma once
// Score of a position for the side to move.

#include <cstdint>

#include "board.hpp"
#include "nnue/nnue.hpp"

namespace tarvo {

bool side_has_sufficient_material(const Board& b, Colour side);
// The score of `b` from `acc`, its accumulator (the search keeps one per ply).
std::int32_t evaluate(const Board& b, const Accumulator& acc);
// The same from an accumulator built afresh: for evaluations outside a search.
std::int32_t evaluate(const Board& b);

}  // namespace tarvo
