#pragma once
// The draw rules of a position: the fifty-move rule, repetition and
// insufficient material, in one place for the search and the game drivers.

#include <cstdint>

#include "board.hpp"

namespace tarvo {

// Half-moves without a capture or a pawn move after which the game is drawn.
constexpr std::uint8_t FIFTY_MOVE_PLIES = 100;

// The fifty-move rule: drawn once the halfmove clock has reached 100 (any
// larger count too, as a FEN may give), unless the side to move is
// checkmated: a mate delivered by the move that reaches the limit stands.
// `has_legal_move` tells whether the side to move has a legal move.
bool is_fifty_move_draw(const Board& position, bool has_legal_move);
// Whether the position counts as repeated, with the same side to move.
// `root_ply` is the board ply of the search root. Inside the tree (the
// root included) one earlier occurrence is enough: the side that could
// avoid the return chose it. An occurrence before the root is part of the
// game already played and needs a second one, as the game's own rule does.
// With the default every earlier position is inside.
bool is_repetition(const Board& position, std::uint64_t root_ply = 0);
// Neither side can mate: bare kings, or at most one minor piece (or two
// knights) against such a set.
bool is_insufficient_material(const Board& position);
// The three rules as the search applies them at a node. Finding out whether
// the side to move is mated costs a move generation, which the fifty-move
// rule needs only in check with a run-out clock.
bool is_drawn(const Board& position, std::uint64_t root_ply = 0);

}  // namespace tarvo
