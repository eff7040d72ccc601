#pragma once
// Score of a position for the side to move.

#include <cstdint>

#include "board.hpp"

bool side_has_sufficient_material(const Board& b, Colour side);
std::int32_t evaluate(const Board& b);
