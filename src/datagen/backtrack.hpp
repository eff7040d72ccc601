#pragma once
// Backtracking over a finished game: where a move lost value and the reply
// kept the loss, the node is searched again without the move played, and
// the labels before it learn the better value.

#include <cstdint>
#include <functional>
#include <vector>

#include "datagen/node.hpp"

namespace tarvo {

// Expected score of a value, in single precision.
float wdl(std::int32_t x);
// The backtracking decision for one node from its value v_a, the reply's
// value v_b and the value after the reply v_c, all from the node's side to
// move. The random draw only happens when v_b < v_c < v_a.
bool should_revisit(std::int32_t v_a, std::int32_t v_b, std::int32_t v_c, Rng& rng);

// The searches of the backtracking pass; tests supply their own.
struct BacktrackSearches {
  std::function<void(Node&)> choose_second;
  std::function<std::int32_t(const Node&)> value;
};
// The backtracking pass over a finished game: from its end back to its
// first position, where a move lost value and the reply kept the loss, the
// node is searched again without the move played.
void backtrack_positions(std::vector<Node>& positions, const BacktrackSearches& searches, Rng& rng);

}  // namespace tarvo
