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

// Inlined into the ordering loop; score_move is the same for callers outside.
inline std::int32_t move_score(Move m, const Board& b, const OrderingTables& t, Move best_move) {
  if (m == best_move)
    return TT_MOVE_SCORE;
  const Piece mover = b.pieces_array[m.square_from()];
  const Piece victim = b.pieces_array[m.square_to()];
  if (m.is_promotion() && m.promoted_piece() != Queen)
    return UNDER_PROMOTION_SCORE;
  if (victim != NO_PIECE || m.is_promotion() || m.is_en_passant()) {
    const PieceType victim_type = victim == NO_PIECE ? Pawn : piece_type(victim);
    // A promotion gains the queen for the pawn besides any victim.
    const std::int32_t value = (victim == NO_PIECE && !m.is_en_passant() ? 0 : SEE_VALUES[victim_type]) +
                               (m.is_promotion() ? SEE_VALUES[Queen] - SEE_VALUES[Pawn] : 0);
    const std::int32_t score = MVV_WEIGHT * value + t.captures[mover][m.square_to()][victim_type];
    return (see(m, b, 0) ? GOOD_CAPTURE_SCORE : BAD_CAPTURE_SCORE) + score;
  }
  if (m == t.killers[0])
    return FIRST_KILLER_SCORE;
  if (m == t.killers[1])
    return SECOND_KILLER_SCORE;
  return quiet_history(t, b, m);
}

}  // namespace

std::int32_t score_move(Move m, const Board& b, const OrderingTables& t, Move best_move) {
  return move_score(m, b, t, best_move);
}

MovePicker::MovePicker(MoveList& moves, const Board& b, const OrderingTables& t, Move best_move) : list(moves) {
  std::size_t n = 0;
  for (Move m : list)
    scores[n++] = move_score(m, b, t, best_move);
  size = n;
}

namespace {

// Moves handed out by selection before the rest is sorted at once.
constexpr std::size_t SELECTION_PICKS = 2;

}  // namespace

Move MovePicker::next_move() {
  if (next >= size)
    return NULL_MOVE;
  if (!sorted) {
    if (next < SELECTION_PICKS) {
      // The first of the highest scores; the moves passed over shift up one
      // slot, so the rest stay in generation order.
      std::size_t best = next;
      for (std::size_t i = next + 1; i < size; ++i)
        if (scores[i] > scores[best])
          best = i;
      const Move m = list.moves[best];
      const std::int32_t score = scores[best];
      for (std::size_t j = best; j > next; --j) {
        list.moves[j] = list.moves[j - 1];
        scores[j] = scores[j - 1];
      }
      list.moves[next] = m;
      scores[next] = score;
    } else {
      // Stable insertion sort of the rest: fastest for lists this short.
      for (std::size_t i = next + 1; i < size; ++i) {
        const Move m = list.moves[i];
        const std::int32_t score = scores[i];
        std::size_t j = i;
        while (j > next && scores[j - 1] < score) {
          list.moves[j] = list.moves[j - 1];
          scores[j] = scores[j - 1];
          --j;
        }
        list.moves[j] = m;
        scores[j] = score;
      }
      sorted = true;
    }
  }
  return list.moves[next++];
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
