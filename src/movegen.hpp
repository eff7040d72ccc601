#pragma once
// Pseudo-legal move generation in a fixed order, and the attack queries.

#include "board.hpp"
#include "magic.hpp"
#include "move.hpp"

// All pseudo-legal moves (CapturesOnly = false) or only captures, capture
// promotions and en passant (true).
template <bool CapturesOnly>
MoveList gen_moves(const Board& board);
// The legal moves, in generation order.
MoveList gen_legal(Board& board);

// Generators of the pawn and castling moves, writing from slot i on and
// returning the next free slot.
std::size_t pawn_push_moves(MoveList& list, const Board& b, std::size_t i);
std::size_t castling_moves(MoveList& list, const Board& b, std::size_t i);
std::size_t gen_pawn_captures(MoveList& list, const Board& b, std::size_t i);

// Pieces of both colours that attack `s`, with sliders seeing through every
// square that `occ` leaves empty. Pieces are taken from the piece sets, so a
// piece lifted out of `occ` still counts; mask with `occ` to drop it.
inline Bitboard attackers_to(const Board& b, Square s, Bitboard occ) {
  const Bitboard diagonal = b.bitboards[WB] | b.bitboards[BB] | b.bitboards[WQ] | b.bitboards[BQ];
  const Bitboard straight = b.bitboards[WR] | b.bitboards[BR] | b.bitboards[WQ] | b.bitboards[BQ];
  return (PAWN_ATTACKS[Black][s] & b.bitboards[WP]) | (PAWN_ATTACKS[White][s] & b.bitboards[BP]) |
         (KNIGHT_ATTACKS[s] & (b.bitboards[WN] | b.bitboards[BN])) |
         (KING_ATTACKS[s] & (b.bitboards[WK] | b.bitboards[BK])) | (get_bishop_attacks(s, occ) & diagonal) |
         (get_rook_attacks(s, occ) & straight);
}

inline bool is_attacked(Square s, Colour by, const Board& b) {
  return attackers_to(b, s, b.all()) & b.occupancies[by];
}

// Whether an en passant capture leaves the mover's king safe.
bool check_en_passant(Move m, const Board& board);

extern template MoveList gen_moves<false>(const Board&);
extern template MoveList gen_moves<true>(const Board&);
