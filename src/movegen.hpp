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

bool is_attacked(Square s, Colour by, const Board& board);
Bitboard get_attackers(Square s, Colour by, const Board& board, Bitboard occupancies);
// Whether an en passant capture leaves the mover's king safe.
bool check_en_passant(Move m, const Board& board);

extern template MoveList gen_moves<false>(const Board&);
extern template MoveList gen_moves<true>(const Board&);
