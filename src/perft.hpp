#pragma once
// Leaf counts of the legal move tree, and the self-test over a fixed suite.

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string_view>

#include "board.hpp"

struct PerftCase {
  std::string_view fen;
  unsigned depth;
  std::uint64_t nodes;
};
extern const PerftCase PERFT_SUITE[25];

// reporting_depth: the depth whose calls print one line per legal move.
std::uint64_t perft(unsigned depth, Board& b, std::optional<unsigned> reporting_depth);
// Runs the suite; returns false (after reporting) on the first mismatch.
bool full_perft();
