#pragma once
// Small helpers shared by the test suites; the position checks that need no
// test framework (and serve the fuzzing harnesses too) are in board_checks.hpp.

#include <gtest/gtest.h>

#include <sstream>
#include <string>
#include <string_view>
#include <vector>

#include "board.hpp"
#include "board_checks.hpp"
#include "move.hpp"
#include "movegen.hpp"
#include "timeman.hpp"

namespace tarvo {

// The move of `list` written `text`, or the null move.
inline Move find_in(const MoveList& list, std::string_view text) {
  for (Move m : list.moves) {
    if (m.is_null())
      break;
    if (m.uci() == text)
      return m;
  }
  return NULL_MOVE;
}

// The pseudo-legal move of `b` written `text`, or the null move.
inline Move find_move(const Board& b, std::string_view text) { return find_in(gen_moves<false>(b), text); }

// As find_move, but a missing move fails the test.
inline Move pseudo_move(const Board& b, std::string_view text) {
  Move m = find_move(b, text);
  if (m.is_null())
    ADD_FAILURE() << "no move " << text << " in " << b.fen();
  return m;
}

// The legal move of `b` written `text`; a missing move fails the test.
inline Move legal_move(Board& b, std::string_view text) {
  Move m = find_in(gen_legal(b), text);
  if (m.is_null())
    ADD_FAILURE() << "no legal move " << text << " in " << b.fen();
  return m;
}

inline std::vector<std::string> lines_of(const std::string& text) {
  std::vector<std::string> lines;
  std::istringstream in(text);
  for (std::string l; std::getline(in, l);)
    lines.push_back(l);
  return lines;
}

// The lines of `text` that start with `prefix`.
inline std::vector<std::string> lines_starting_with(const std::string& text, std::string_view prefix) {
  std::vector<std::string> found;
  for (const std::string& l : lines_of(text))
    if (l.rfind(prefix, 0) == 0)
      found.push_back(l);
  return found;
}

// Search limits of the usual kinds, as a "go" line would give them.
inline SearchLimits clock_limits(std::uint64_t time, std::uint64_t inc = 0, std::uint64_t moves_to_go = 0) {
  SearchLimits l;
  l.clock = true;
  l.time_left = time;
  l.inc = inc;
  l.moves_to_go = moves_to_go;
  return l;
}

inline SearchLimits movetime_limits(std::uint64_t movetime) {
  SearchLimits l;
  l.movetime = movetime;
  return l;
}

inline SearchLimits depth_limits(std::uint64_t depth) {
  SearchLimits l;
  l.depth = depth;
  return l;
}

// gtest's form of board_difference.
inline ::testing::AssertionResult same_board(const Board& a, const Board& b) {
  const std::string diff = board_difference(a, b);
  if (diff.empty())
    return ::testing::AssertionSuccess();
  return ::testing::AssertionFailure() << diff;
}

}  // namespace tarvo
