#pragma once
// Score of a position for the side to move.

#include <cstdint>

#include "board.hpp"

// 16-bit lane clamped to 0..255, squared.
std::int32_t squared_crelu(std::int16_t value);
bool side_has_sufficient_matieral(const Board& b, Colour side);
std::int32_t evaluate(const Board& b);
