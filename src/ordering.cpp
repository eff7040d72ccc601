#include "ordering.hpp"

#include <algorithm>
#include <functional>

#include "magic.hpp"
#include "movegen.hpp"

namespace tarvo {

std::int32_t quiet_history(const OrderingTables& t, const Board& b, Move m) {
  const Piece mover = b.pieces_array[m.square_from()];
  std::int32_t h = quiet_entry(t.quiet, b, t.threats, m);
  for (const PieceToHistory* row : t.continuation)
    if (row)
      h += (*row)[mover][m.square_to()];
  return h;
}

namespace {

bool is_under_promotion(Move m) { return m.is_promotion() && m.promoted_piece() != Queen; }

// Whether a pseudo-legal move is one of gen_quiescence's.
bool is_quiescence_move(Move m, const Board& b) {
  return m.is_capture(b) || m.is_en_passant() || (m.is_promotion() && m.promoted_piece() == Queen);
}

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

MovePicker::MovePicker(const Board& b, const OrderingTables& t, Move tt, bool captures)
    : board(b), tables(t), tt_move(tt), captures_only(captures) {}

namespace {

// A move, its score and its place in generation order in one number, so
// that comparing two keys compares the scores and, between equal scores,
// puts the earlier move first. Picking the largest key is then a stable
// sort's next move wherever the keys stand, and nothing is shifted to keep
// the order.
std::int64_t sort_key(std::int32_t score, std::size_t slot, Move m) {
  return std::int64_t(std::uint64_t(std::int64_t(score)) << 32 | std::uint64_t(0xFFFF - slot) << 16 | m.data);
}

Move key_move(std::int64_t key) { return Move(std::uint16_t(key)); }

// Moves handed out by selection before the rest of the quiet moves is sorted
// at once: most nodes that reach the quiet moves want only a few of them.
constexpr std::size_t SELECTION_PICKS = 4;

// Brings the largest key of [from, to) to `from`.
void select_best(std::array<std::int64_t, MAX_MOVES>& keys, std::size_t from, std::size_t to) {
  std::size_t best = from;
  for (std::size_t i = from + 1; i < to; ++i)
    if (keys[i] > keys[best])
      best = i;
  std::swap(keys[from], keys[best]);
}

}  // namespace

Move MovePicker::next_move() {
  switch (stage) {
    case Stage::TableMove:
      stage = Stage::GenerateNoisy;
      if (is_pseudo_legal(board, tt_move) && (!captures_only || is_quiescence_move(tt_move, board)))
        return tt_move;
      [[fallthrough]];

    case Stage::GenerateNoisy: {
      stage = Stage::GoodNoisy;
      const std::size_t n = captures_only ? gen_quiescence(list, board, 0) : gen_noisy(list, board, 0);
      for (std::size_t i = 0; i < n; ++i) {
        const Move m = list.moves[i];
        if (m == tt_move)
          continue;
        if (is_under_promotion(m)) {
          if (under_end < under_promotions.size())
            under_promotions[under_end++] = m;
        } else {
          keys[end++] = sort_key(capture_score(m, board, tables), i, m);
        }
      }
      [[fallthrough]];
    }

    case Stage::GoodNoisy:
      while (next < end) {
        select_best(keys, next, end);
        const std::int64_t key = keys[next++];
        if (see(key_move(key), board, 0))
          return key_move(key);
        // Put aside in the order they come, which is theirs.
        keys[bad_end++] = key;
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
        // Behind the noisy moves' keys, without the moves handed out already.
        const std::size_t n = gen_quiets(list, board, 0);
        for (std::size_t i = 0; i < n; ++i) {
          const Move m = list.moves[i];
          if (m == tt_move || m == tables.killers[0] || m == tables.killers[1])
            continue;
          keys[end++] = sort_key(quiet_history(tables, board, m), i, m);
        }
      }
      [[fallthrough]];

    case Stage::Quiets:
      if (!quiets_skipped && next < end) {
        if (quiet_picks < SELECTION_PICKS) {
          ++quiet_picks;
          select_best(keys, next, end);
        } else if (!quiets_sorted) {
          quiets_sorted = true;
          std::sort(keys.begin() + std::ptrdiff_t(next), keys.begin() + std::ptrdiff_t(end), std::greater<>());
        }
        return key_move(keys[next++]);
      }
      stage = Stage::BadNoisy;
      next = 0;
      [[fallthrough]];

    case Stage::BadNoisy:
      if (next < bad_end)
        return key_move(keys[next++]);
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
  const std::int32_t victim_value = m.is_en_passant()    ? SEE_VALUES[Pawn]
                                    : target == NO_PIECE ? 0
                                                         : SEE_VALUES[piece_type(target)];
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

}  // namespace tarvo
