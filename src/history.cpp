/*
 * Keeps the move-order scores a search learns from its cut-offs. reward_cutoff() derives one bonus
 * from the depth and passes it, positive for the best move and negated for those tried before it,
 * to update_quiet() and update_capture(), which pick the entries and leave the arithmetic to
 * update_history(). The board must still be the one before the move, as the moving piece is read
 * from its from-square.
 */
#include "history.hpp"

#include "tune.hpp"

namespace tarvo {

std::int32_t history_bonus(int depth) {
  using namespace tune;
  return std::min(HISTORY_BONUS_SCALE * depth - HISTORY_BONUS_OFFSET, HISTORY_BONUS_MAX);
}

void HistoryTables::clear() {
  for (auto& side : quiet)
    for (auto& row : side)
      row.fill(0);
  for (auto& piece : captures)
    for (auto& row : piece)
      row.fill(0);
  for (auto& piece : *continuation)
    for (auto& to : piece)
      for (auto& row : to)
        row.fill(0);
}

void HistoryTables::clear_killers() {
  for (auto& row : killers)
    row.fill(NULL_MOVE);
}

void HistoryTables::update_quiet(const Board& b, Bitboard threats, const ContinuationRows& rows, Move m,
                                 std::int32_t bonus) {
  const Piece piece = b.pieces_array[m.square_from()];
  // Gains shrink as a score grows: a bonus of 1000 lifts 0 to 1000, then 1000 to 1939.
  update_history(quiet_entry(quiet, b, threats, m), bonus);
  for (PieceToHistory* row : rows) {
    if (!row)
      continue;
    update_history((*row)[piece][m.square_to()], bonus);
  }
}

void HistoryTables::update_capture(const Board& b, Move m, std::int32_t bonus) {
  const Piece victim = b.pieces_array[m.square_to()];
  // An empty target square, as in en passant, counts as a pawn taken.
  const PieceType victim_type = victim == NO_PIECE ? Pawn : piece_type(victim);
  update_history(captures[b.pieces_array[m.square_from()]][m.square_to()][victim_type], bonus);
}

void HistoryTables::reward_cutoff(const Board& b, std::size_t ply, const ContinuationRows& rows, Bitboard threats,
                                  Move best, bool best_quiet, int depth, const Move* quiets, int quiet_count,
                                  const Move* captures_tried, int capture_count) {
  const std::int32_t bonus = history_bonus(depth);
  if (best_quiet) {
    // Shifting only for a new move keeps the two slots from holding the same one.
    if (killers[0][ply] != best) {
      killers[1][ply] = killers[0][ply];
      killers[0][ply] = best;
    }
    update_quiet(b, threats, rows, best, bonus);
    for (int i = 0; i < quiet_count; ++i)
      update_quiet(b, threats, rows, quiets[i], -bonus);
  } else {
    update_capture(b, best, bonus);
  }
  for (int i = 0; i < capture_count; ++i)
    update_capture(b, captures_tried[i], -bonus);
}

}  // namespace tarvo
