#pragma once
// Leaf counts of the legal move tree, and the self-test over a fixed suite.

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string_view>

#include "board.hpp"

namespace tarvo {

struct PerftCase {
  std::string_view fen;
  unsigned depth;
  std::uint64_t nodes;
};
extern const PerftCase PERFT_SUITE[25];
// Chess960 positions (set up with UCI_Chess960's castling), run after the
// standard suite.
extern const PerftCase PERFT_960_SUITE[7];

// reporting_depth: the depth whose calls print one line per legal move.
std::uint64_t perft(unsigned depth, Board& b, std::optional<unsigned> reporting_depth);
// Runs both suites; returns false (after reporting) on the first mismatch.
bool full_perft();

}  // namespace tarvo
