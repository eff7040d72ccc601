#pragma once
// Move generation in a fixed order, the attack queries, and every legality
// question: whether a move is one the generator gives and whether it leaves
// the mover's king safe.

#include "board.hpp"
#include "magic.hpp"
#include "move.hpp"

namespace tarvo {

// All pseudo-legal moves (CapturesOnly = false) or only captures, capture
// promotions and en passant (true).
template <bool CapturesOnly>
MoveList gen_moves(const Board& board);

// Generators writing from slot i on and returning the next free slot.
// The pawn and castling moves:
std::size_t pawn_push_moves(MoveList& list, const Board& b, std::size_t i);
std::size_t castling_moves(MoveList& list, const Board& b, std::size_t i);
std::size_t gen_pawn_captures(MoveList& list, const Board& b, std::size_t i);
// The moves of gen_moves<true>:
std::size_t gen_captures(MoveList& list, const Board& b, std::size_t i);
// What quiescence searches out of check: the queen promotions that capture
// nothing (a pawn about to queen changes the score as much as a capture),
// then the moves of gen_captures.
std::size_t gen_quiescence(MoveList& list, const Board& b, std::size_t i);
// The moves of gen_moves<false> in two parts, each in that list's order:
// the noisy ones (captures, en passant and every promotion) and the quiet rest.
std::size_t gen_noisy(MoveList& list, const Board& b, std::size_t i);
std::size_t gen_quiets(MoveList& list, const Board& b, std::size_t i);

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

// Every square a piece of `by` attacks, sliders stopped by the pieces of `occ`.
Bitboard attacked_by(const Board& b, Colour by, Bitboard occ);
inline Bitboard attacked_by(const Board& b, Colour by) { return attacked_by(b, by, b.all()); }

inline bool is_attacked(Square s, Colour by, const Board& b) { return attackers_to(b, s, b.all()) & b.occupancies[by]; }

// Whether m is one of the moves gen_moves<false> gives, without generating
// them: a move from the table or a killer may come from another position.
bool is_pseudo_legal(const Board& b, Move m);
// Whether a pseudo-legal move of the side to move leaves its king safe.
bool is_legal(const Board& board, Move m);
// The legal moves, in generation order.
MoveList gen_legal(Board& board);

// The parts of is_legal. Whether a king move lands on a square no enemy
// attacks once the king has left its own:
bool legal_king_move(const Board& board, Move m);
// Where the other pieces may go: any square but their own, and in check
// (single; a double check leaves only king moves) the checker's square or
// one between it and the king.
Bitboard target_squares(const Board& board, bool in_check);
// Whether an en passant capture leaves the mover's king safe.
bool check_en_passant(Move m, const Board& board);

extern template MoveList gen_moves<false>(const Board&);
extern template MoveList gen_moves<true>(const Board&);

}  // namespace tarvo
