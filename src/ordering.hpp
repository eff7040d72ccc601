#pragma once
// Move ordering and static exchange evaluation.

#include <array>
#include <cstdint>

#include "board.hpp"
#include "move.hpp"

// History scores approach +-HISTORY_MAX and never pass it: each update moves
// a score by its bonus less a share proportional to the score itself.
constexpr std::int32_t HISTORY_MAX = 16384;

// Quiet moves by [colour][from][to].
using QuietHistory = std::array<std::array<std::array<std::int16_t, 64>, 64>, 2>;
// Captures by [moving piece][to][victim type].
using CaptureHistory = std::array<std::array<std::array<std::int16_t, 6>, 64>, 12>;
// A score for (moving piece, to-square): one row of a continuation history.
using PieceToHistory = std::array<std::array<std::int16_t, 64>, 12>;
// [piece][to] of the move one or two plies up -> PieceToHistory of this move.
using ContinuationHistory = std::array<std::array<PieceToHistory, 64>, 12>;

// What move ordering reads at one node: the search's history tables, the
// continuation rows of the moves one and two plies up (null where there is
// no such move) and the node's two killer moves.
struct OrderingTables {
  const QuietHistory& quiet;
  const CaptureHistory& captures;
  std::array<const PieceToHistory*, 2> continuation;
  std::array<Move, 2> killers;
};

// Piece values of exchange evaluation, by PieceType. The king's value makes
// any exchange that loses it hopeless.
constexpr std::array<std::int32_t, 6> SEE_VALUES = {85, 306, 322, 490, 925, 1000000000};

// Bands of the ordering score, far enough apart that the scores within a
// band (histories of at most three times HISTORY_MAX) never reach the next.
constexpr std::int32_t TT_MOVE_SCORE = 1000000;
constexpr std::int32_t GOOD_CAPTURE_SCORE = 500000;
constexpr std::int32_t FIRST_KILLER_SCORE = 200000;
constexpr std::int32_t SECOND_KILLER_SCORE = 190000;
constexpr std::int32_t BAD_CAPTURE_SCORE = -200000;
constexpr std::int32_t UNDER_PROMOTION_SCORE = -400000;
// Victim value weight of a capture's score against its capture history.
constexpr std::int32_t MVV_WEIGHT = 16;

// History of a quiet move: its from/to score plus the continuation scores
// of the moves one and two plies up.
std::int32_t quiet_history(const OrderingTables& tables, const Board& b, Move m);
// Score of one move for ordering; best_move is the table's move or the null
// move. The tests sort by it to check the picker's order.
std::int32_t score_move(Move m, const Board& board, const OrderingTables& tables, Move best_move);

// Hands out the moves of a list in descending score order, equal scores in
// generation order. Every move is scored when the picker is made (scores
// read the history and killers of that moment); sorting is done only as far
// as the search walks: most nodes that cut off never need the whole order.
// After k moves were handed out, the first k slots of the list hold them.
struct MovePicker {
  MoveList& list;
  std::array<std::int32_t, MAX_MOVES> scores;  // parallel to the list's slots
  std::size_t size;
  std::size_t next = 0;
  bool sorted = false;

  MovePicker(MoveList& moves, const Board& board, const OrderingTables& tables, Move best_move);
  // The next move, or the null move after the last one.
  Move next_move();
};

// Whether the capture sequence that m starts on its to-square ends with a
// material balance of at least -threshold for the side to move.
bool see(Move m, const Board& board, std::int32_t threshold);
