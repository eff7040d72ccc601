#include "ordering.hpp"

#include "magic.hpp"
#include "movegen.hpp"

std::int32_t quiet_history(const OrderingTables& t, const Board& b, Move m) {
  const Piece mover = b.pieces_array[m.square_from()];
  std::int32_t h = t.quiet[b.side_to_move][m.square_from()][m.square_to()];
  for (const PieceToHistory* row : t.continuation)
    if (row)
      h += (*row)[mover][m.square_to()];
  return h;
}

namespace {

bool is_under_promotion(Move m) { return m.is_promotion() && m.promoted_piece() != Queen; }

// The victim's value (a promotion adds what the queen gains over the pawn),
// weighted against the capture's history.
std::int32_t capture_score(Move m, const Board& b, const OrderingTables& t) {
  const Piece mover = b.pieces_array[m.square_from()];
  const Piece victim = b.pieces_array[m.square_to()];
  const PieceType victim_type = victim == NO_PIECE ? Pawn : piece_type(victim);
  const std::int32_t value = (victim == NO_PIECE && !m.is_en_passant() ? 0 : SEE_VALUES[victim_type]) +
                             (m.is_promotion() ? SEE_VALUES[Queen] - SEE_VALUES[Pawn] : 0);
  return MVV_WEIGHT * value + t.captures[mover][m.square_to()][victim_type];
}

}  // namespace

std::int32_t score_move(Move m, const Board& b, const OrderingTables& t, Move best_move) {
  if (m == best_move)
    return TT_MOVE_SCORE;
  if (is_under_promotion(m))
    return UNDER_PROMOTION_SCORE;
  if (m.is_tactical(b))
    return (see(m, b, 0) ? GOOD_CAPTURE_SCORE : BAD_CAPTURE_SCORE) + capture_score(m, b, t);
  if (m == t.killers[0])
    return FIRST_KILLER_SCORE;
  if (m == t.killers[1])
    return SECOND_KILLER_SCORE;
  return quiet_history(t, b, m);
}

MovePicker::MovePicker(const Board& b, const OrderingTables& t, Move tt, bool captures)
    : board(b), tables(t), tt_move(tt), captures_only(captures) {}

namespace {

// Moves handed out by selection before the rest of the quiet moves is sorted
// at once.
constexpr std::size_t SELECTION_PICKS = 2;

// Brings the first of the highest scores in [from, to) to `from`; the moves
// passed over shift up one slot, so the rest keep generation order.
void select_best(MoveList& list, std::array<std::int32_t, MAX_MOVES>& scores, std::size_t from, std::size_t to) {
  std::size_t best = from;
  for (std::size_t i = from + 1; i < to; ++i)
    if (scores[i] > scores[best])
      best = i;
  const Move m = list.moves[best];
  const std::int32_t score = scores[best];
  for (std::size_t j = best; j > from; --j) {
    list.moves[j] = list.moves[j - 1];
    scores[j] = scores[j - 1];
  }
  list.moves[from] = m;
  scores[from] = score;
}

// Stable insertion sort of [from, to) by descending score: fastest for lists
// this short.
void sort_by_score(MoveList& list, std::array<std::int32_t, MAX_MOVES>& scores, std::size_t from, std::size_t to) {
  for (std::size_t i = from + 1; i < to; ++i) {
    const Move m = list.moves[i];
    const std::int32_t score = scores[i];
    std::size_t j = i;
    while (j > from && scores[j - 1] < score) {
      list.moves[j] = list.moves[j - 1];
      scores[j] = scores[j - 1];
      --j;
    }
    list.moves[j] = m;
    scores[j] = score;
  }
}

}  // namespace

Move MovePicker::next_move() {
  switch (stage) {
    case Stage::TableMove:
      stage = Stage::GenerateNoisy;
      if (is_pseudo_legal(board, tt_move) &&
          (!captures_only || tt_move.is_capture(board) || tt_move.is_en_passant()))
        return tt_move;
      [[fallthrough]];

    case Stage::GenerateNoisy: {
      stage = Stage::GoodNoisy;
      const std::size_t n = captures_only ? gen_captures(list, board, 0) : gen_noisy(list, board, 0);
      // Kept in place, in generation order, without the table's move.
      for (std::size_t i = 0; i < n; ++i) {
        const Move m = list.moves[i];
        if (m == tt_move)
          continue;
        if (is_under_promotion(m)) {
          if (under_end < under_promotions.size())
            under_promotions[under_end++] = m;
        } else {
          list.moves[end] = m;
          scores[end++] = capture_score(m, board, tables);
        }
      }
      [[fallthrough]];
    }

    case Stage::GoodNoisy:
      while (next < end) {
        select_best(list, scores, next, end);
        const Move m = list.moves[next];
        const std::int32_t score = scores[next++];
        if (see(m, board, 0))
          return m;
        list.moves[bad_end] = m;
        scores[bad_end++] = score;
      }
      stage = Stage::FirstKiller;
      [[fallthrough]];

    case Stage::FirstKiller:
      stage = Stage::SecondKiller;
      if (is_quiet_killer(tables.killers[0]))
        return tables.killers[0];
      [[fallthrough]];

    case Stage::SecondKiller:
      stage = Stage::GenerateQuiets;
      if (tables.killers[1] != tables.killers[0] && is_quiet_killer(tables.killers[1]))
        return tables.killers[1];
      [[fallthrough]];

    case Stage::GenerateQuiets:
      stage = Stage::Quiets;
      if (!captures_only && !quiets_skipped) {
        const std::size_t n = gen_quiets(list, board, end);
        // Kept in place behind the noisy moves, without those handed out already.
        for (std::size_t i = end; i < n; ++i) {
          const Move m = list.moves[i];
          if (m == tt_move || m == tables.killers[0] || m == tables.killers[1])
            continue;
          list.moves[end] = m;
          scores[end++] = quiet_history(tables, board, m);
        }
      }
      [[fallthrough]];

    case Stage::Quiets:
      if (!quiets_skipped && next < end) {
        if (quiet_picks < SELECTION_PICKS) {
          ++quiet_picks;
          select_best(list, scores, next, end);
        } else if (!quiets_sorted) {
          quiets_sorted = true;
          sort_by_score(list, scores, next, end);
        }
        return list.moves[next++];
      }
      stage = Stage::BadNoisy;
      next = 0;
      [[fallthrough]];

    case Stage::BadNoisy:
      if (next < bad_end)
        return list.moves[next++];
      stage = Stage::UnderPromotions;
      next = 0;
      [[fallthrough]];

    case Stage::UnderPromotions:
      if (next < under_end)
        return under_promotions[next++];
      stage = Stage::Done;
      [[fallthrough]];

    case Stage::Done:
      break;
  }
  return NULL_MOVE;
}

bool MovePicker::is_quiet_killer(Move m) const {
  return !captures_only && !quiets_skipped && m != tt_move && is_pseudo_legal(board, m) && !m.is_tactical(board);
}

bool see(Move m, const Board& b, std::int32_t threshold) {
  const Square from = m.square_from(), to = m.square_to();
  const Colour us = b.side_to_move;
  // 64-bit balance: the king's value plus a threshold must not overflow.
  const PieceType first_victim = m.is_promotion() ? Queen : piece_type(b.pieces_array[from]);
  const Piece target = b.pieces_array[to];
  // En passant takes a pawn from beside the empty target square.
  const std::int32_t victim_value =
      m.is_en_passant() ? SEE_VALUES[Pawn] : target == NO_PIECE ? 0 : SEE_VALUES[piece_type(target)];
  std::int64_t balance = std::int64_t(victim_value) + threshold;
  if (m.is_promotion())
    balance += SEE_VALUES[Queen] - SEE_VALUES[Pawn];
  if (balance < 0)
    return false;
  balance -= SEE_VALUES[first_victim];
  if (balance >= 0)
    return true;

  const Bitboard bishops = b.bitboards[WB] | b.bitboards[BB] | b.bitboards[WQ] | b.bitboards[BQ];
  const Bitboard rooks = b.bitboards[WR] | b.bitboards[BR] | b.bitboards[WQ] | b.bitboards[BQ];
  Bitboard occupied = b.all() ^ bb(from) ^ bb(to);
  if (m.is_en_passant())
    occupied ^= bb(en_passant_victim(to, us));
  Bitboard attackers = attackers_to(b, to, occupied);
  Colour colour = opponent(us);

  // Cheapest attacker first; bishops go before knights on purpose.
  static constexpr PieceType ATTACKER_ORDER[6] = {Pawn, Bishop, Knight, Rook, Queen, King};
  for (;;) {
    const Bitboard own = attackers & b.occupancies[colour];
    if (!own)
      break;
    PieceType attacker = King;
    for (PieceType t : ATTACKER_ORDER) {
      const Bitboard of_type = own & b.pieces(colour, t);
      if (of_type) {
        attacker = t;
        occupied &= ~bb(lsfb(of_type));
        break;
      }
    }
    // Taking the piece away can reveal a slider behind it.
    if (attacker == Pawn || attacker == Bishop || attacker == Queen)
      attackers |= get_bishop_attacks(to, occupied) & bishops;
    if (attacker == Rook || attacker == Queen)
      attackers |= get_rook_attacks(to, occupied) & rooks;
    attackers &= occupied;
    colour = opponent(colour);
    balance = -balance - 1 - SEE_VALUES[attacker];
    if (balance >= 0) {
      // A king may not capture into a square that is still defended.
      if (attacker == King && (attackers & b.occupancies[colour]))
        colour = opponent(colour);
      break;
    }
  }
  return us != colour;
}
