#pragma once
// Move ordering and static exchange evaluation.

#include <array>
#include <cstdint>

#include "board.hpp"
#include "history.hpp"
#include "move.hpp"

namespace tarvo {

// What move ordering reads at one node: the search's history tables, the
// continuation rows of the moves one and two plies up (null where there is
// no such move) and the node's two killer moves.
struct OrderingTables {
  const QuietHistory& quiet;
  const CaptureHistory& captures;
  std::array<const PieceToHistory*, 2> continuation;
  std::array<Move, 2> killers;
  Bitboard threats;  // squares the opponent attacks; read only by the quiet history
};
static_assert(sizeof(OrderingTables) <= 64, "every picker copies the tables: they hold references, not tables");

// Piece values of exchange evaluation, by PieceType. The king's value makes
// any exchange that loses it hopeless.
constexpr std::array<std::int32_t, 6> SEE_VALUES = {85, 306, 322, 490, 925, 1000000000};

// Victim value weight of a capture's score against its capture history.
constexpr std::int32_t MVV_WEIGHT = 16;

// Whether the capture sequence that m starts on its to-square ends with a
// material balance of at least -threshold for the side to move.
bool see(Move m, const Board& board, std::int32_t threshold);

// History of a quiet move: its from/to score plus the continuation scores
// of the moves one and two plies up.
std::int32_t quiet_history(const OrderingTables& tables, const Board& b, Move m);

// Hands out the moves of a position in stages, each generated and scored
// only when the search gets to it: the table's move; the captures, en
// passant and queen promotions by victim value and capture history, those
// that lose material by exchange evaluation put aside; the two killers; the
// quiet moves by history; the captures put aside; the under-promotions.
// That is a stable sort of gen_moves<false> by those groups and, within a
// noisy group, MVV_WEIGHT times the victim's value (a promotion adds what
// the queen gains over the pawn) plus the capture history, within the quiet
// moves quiet_history; each stage reads the history tables as they are when
// it begins. `captures_only` (quiescence out of check) hands out the moves of
// gen_quiescence alone (the captures and the queen promotions), in the same
// order.
struct MovePicker {
  enum class Stage : std::uint8_t {
    TableMove,
    GenerateNoisy,
    GoodNoisy,
    FirstKiller,
    SecondKiller,
    GenerateQuiets,
    Quiets,
    BadNoisy,
    UnderPromotions,
    Done,
  };

  const Board& board;
  // A copy is cheap (references, two row pointers, two moves) and keeps the
  // killers of the moment the node began: the killer stages and the quiet
  // stage, which leaves the killers out, must agree on them.
  OrderingTables tables;
  Move tt_move;
  bool captures_only;
  bool quiets_skipped = false;
  Stage stage = Stage::TableMove;
  // Where a stage's moves are generated.
  MoveList list;
  // The noisy moves' sort keys, then the quiet ones' behind them; the noisy
  // moves put aside gather at the front, in the order they were put aside.
  std::array<std::int64_t, MAX_MOVES> keys;
  // At most 8 pawns on the seventh rank, each with three squares to go to
  // and three pieces other than the queen to become.
  std::array<Move, 72> under_promotions;
  std::size_t next = 0, end = 0, bad_end = 0, under_end = 0;
  std::size_t quiet_picks = 0;
  bool quiets_sorted = false;

  MovePicker(const Board& board, const OrderingTables& tables, Move tt_move, bool captures_only);
  // The next move, or the null move after the last one.
  Move next_move();
  // No killer and no quiet move from now on (the put-aside captures and the
  // under-promotions still come).
  void skip_quiets() { quiets_skipped = true; }
  // see(m, board, 0) for m, the move just handed out. The noisy moves were
  // sorted into good and bad by that very test, so only the table's move and
  // the under-promotions need it again.
  bool passes_see(Move m) const {
    if (stage == Stage::GoodNoisy)
      return true;
    if (stage == Stage::BadNoisy)
      return false;
    return see(m, board, 0);
  }
  // A killer is handed out only where it is a quiet move of this position.
  bool is_quiet_killer(Move m) const;
};

}  // namespace tarvo
