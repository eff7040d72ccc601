#pragma once
// What a search learns about move order: the quiet, capture and continuation
// histories and the killer moves, with the bonus and malus that teach them.

#include <algorithm>
#include <array>
#include <cstdint>
#include <cstdlib>
#include <memory>

#include "board.hpp"
#include "move.hpp"
#include "score.hpp"

namespace tarvo {

// History scores approach +-HISTORY_MAX and never pass it: each update moves
// a score by its bonus less a share proportional to the score itself.
constexpr std::int32_t HISTORY_MAX = 16384;

// Moves a history score towards +-HISTORY_MAX by `bonus`, less the share the
// score already has, so scores saturate smoothly instead of at a clamp. The
// one update every history table takes.
inline void update_history(std::int16_t& h, std::int32_t bonus) {
  const std::int32_t b = std::clamp(bonus, -HISTORY_MAX, HISTORY_MAX);
  h = std::int16_t(h + b - h * std::abs(b) / HISTORY_MAX);
}

// Quiet moves by [mover and threats][from][to], the first index being
// 4 * colour + 2 * (from-square attacked) + (to-square attacked), attacked by
// the opponent: a move out of an attack or into one is another move than
// the same one played in peace.
using QuietHistory = std::array<std::array<std::array<std::int16_t, 64>, 64>, 8>;

// The quiet history's score of m by the board's mover, `threats` being the
// squares the opponent attacks.
inline std::int16_t& quiet_entry(QuietHistory& h, const Board& b, Bitboard threats, Move m) {
  const Square from = m.square_from(), to = m.square_to();
  return h[4 * b.side_to_move + 2 * ((threats >> from) & 1) + ((threats >> to) & 1)][from][to];
}
inline std::int16_t quiet_entry(const QuietHistory& h, const Board& b, Bitboard threats, Move m) {
  return quiet_entry(const_cast<QuietHistory&>(h), b, threats, m);
}

// Captures by [moving piece][to][victim type].
using CaptureHistory = std::array<std::array<std::array<std::int16_t, 6>, 64>, 12>;
// A score for (moving piece, to-square): one row of a continuation history.
using PieceToHistory = std::array<std::array<std::int16_t, 64>, 12>;
// [piece][to] of the move one or two plies up -> PieceToHistory of this move.
using ContinuationHistory = std::array<std::array<PieceToHistory, 64>, 12>;
// The continuation rows of the moves one and two plies up; null where there
// is no such move.
using ContinuationRows = std::array<PieceToHistory*, 2>;

// Bonus of a history update at `depth`: the good move gains it, the moves
// searched before it lose it.
std::int32_t history_bonus(int depth);

// One search thread's move-order tables. They carry over from one search to
// the next (clear() forgets them, for a new game), except the killers, which
// belong to the plies of one search.
struct HistoryTables {
  QuietHistory quiet{};
  CaptureHistory captures{};
  // Large: kept apart so that a thread record stays small.
  std::unique_ptr<ContinuationHistory> continuation = std::make_unique<ContinuationHistory>();
  std::array<std::array<Move, PLY_SLOTS>, 2> killers{};  // [slot][ply]

  // The continuation row that `piece` moving to `to` opens for the replies.
  PieceToHistory* continuation_row(Piece piece, Square to) { return &(*continuation)[piece][to]; }

  void clear();
  void clear_killers();
  // A new node at `ply` starts its children without killers.
  void clear_killers_at(std::size_t ply) {
    killers[0][ply] = NULL_MOVE;
    killers[1][ply] = NULL_MOVE;
  }

  // After a cut-off at `ply` of `b` by `best` at `depth`: it gains (and
  // becomes the first killer, if quiet); the quiet moves searched before it
  // (when it is quiet) and the captures searched before it lose. `rows` are
  // the node's continuation rows, `threats` the squares its opponent attacks.
  void reward_cutoff(const Board& b, std::size_t ply, const ContinuationRows& rows, Bitboard threats, Move best,
                     bool best_quiet, int depth, const Move* quiets, int quiet_count, const Move* captures,
                     int capture_count);

 private:
  void update_quiet(const Board& b, Bitboard threats, const ContinuationRows& rows, Move m, std::int32_t bonus);
  void update_capture(const Board& b, Move m, std::int32_t bonus);
};

}  // namespace tarvo
