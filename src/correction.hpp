#pragma once
// How far the static evaluation has been off, learnt from the searches that
// followed it: per pawn structure, and per side's set of other pieces. The
// search adds the learnt error to the network's score before it prunes on it.

#include <array>
#include <cstdint>

#include "board.hpp"

namespace tarvo {

// Slots of each table (a power of two); positions share a slot by key.
constexpr std::size_t CORRECTION_SLOTS = 16384;
// A slot holds centipawns in this many parts, so that small steps add up.
constexpr std::int32_t CORRECTION_GRAIN = 256;
// The most a slot may correct, in centipawns.
constexpr std::int32_t CORRECTION_MAX_CP = 96;
// An update moves a slot by at most this share (of 256) of the error.
constexpr std::int32_t CORRECTION_MAX_WEIGHT = 16;

struct CorrectionHistory {
  // [side to move][key of both sides' pawns]
  std::array<std::array<std::int16_t, CORRECTION_SLOTS>, 2> pawns;
  // [side to move][colour][key of that colour's pieces other than pawns]
  std::array<std::array<std::array<std::int16_t, CORRECTION_SLOTS>, 2>, 2> pieces;

  // Centipawns to add to the static evaluation of `b`.
  std::int32_t correction(const Board& b) const;
  // The search of `b` to `depth` found `error` centipawns more than the
  // corrected static evaluation said.
  void update(const Board& b, int depth, std::int32_t error);
  void clear();
};

// The slots of `b` in each table.
std::size_t pawn_slot(const Board& b);
std::size_t piece_slot(const Board& b, Colour c);

}  // namespace tarvo
