#pragma once
// What a search is asked about its root beyond its limits: the moves it may
// play ("go searchmoves"), how many lines it shows (MultiPV) and a mate to
// prove ("go mate").

#include <cstddef>
#include <cstdint>

#include "move.hpp"
#include "score.hpp"

namespace tarvo {

struct RootMoves {
  MoveList only;           // the moves the search may play; empty: every move
  std::size_t lines = 1;   // lines shown per depth, the best first
  std::uint64_t mate = 0;  // stop once a mate in this many moves or fewer is proved; 0: no such goal
  // The moves that head the better lines of the depth being searched, left
  // out of the search of the next line. Empty outside MultiPV.
  MoveList shown;
  std::size_t shown_count = 0;
  // At a root the tables hold, the moves that keep its result (each search
  // sets it); empty: no such limit.
  MoveList tablebase;

  bool allows(Move m) const {
    return (only.moves[0].is_null() || only.contains(m)) && (tablebase.moves[0].is_null() || tablebase.contains(m)) &&
           !shown.contains(m);
  }
  bool mate_found(std::int32_t score) const {
    return mate && score >= MATE_BOUND && std::uint64_t((MATE - score + 1) / 2) <= mate;
  }
  void show(Move m) { shown_count = shown.push(shown_count, m); }
  void clear_shown() {
    shown.moves.fill(NULL_MOVE);
    shown_count = 0;
  }
};

}  // namespace tarvo
