#pragma once
// A position of a self-play game as the generator keeps it: the position,
// its label, the move chosen and the game's result.

#include <cstdint>
#include <optional>
#include <random>

#include "board.hpp"
#include "move.hpp"

namespace tarvo {

using Rng = std::mt19937_64;

struct Node {
  Board position;
  // Score label from the side to move's point of view.
  std::int32_t value = 0;
  // The move chosen here; after backtracking perhaps the second choice.
  std::optional<Move> choice;
  // Game result from White's point of view.
  std::optional<float> result;
  // The move the game went on with; backtracking changes `choice`, never this.
  Move played = NULL_MOVE;

  static Node from_position(const Board& pos) { return Node{pos, 0, std::nullopt, std::nullopt, NULL_MOVE}; }
};

}  // namespace tarvo
