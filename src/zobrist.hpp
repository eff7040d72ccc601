#pragma once
// Position keys: the XOR of fixed random values, one per feature.

#include <array>
#include <cstdint>

#include "types.hpp"

namespace tarvo {

struct Board;
struct Move;

using KeyTable64x12 = std::array<std::array<std::uint64_t, 12>, 64>;
extern const KeyTable64x12 PIECE_KEYS;
extern const std::array<std::uint64_t, 64> EP_KEYS;
extern const std::array<std::uint64_t, 16> CASTLING_KEYS;
constexpr std::uint64_t SIDE_KEY = 0xE209F619232A3640ULL;

// The castling term of a key for each set of rights, given the rook square
// of each right (NO_SQUARE for none): CASTLING_KEYS itself when every rook
// starts in its corner, as in standard chess.
std::array<std::uint64_t, 16> castling_keys(const std::array<Square, CASTLING_RIGHTS>& rooks);
// Key of a position computed from scratch.
std::uint64_t hash(const Board& b);
// Key after move m from the position b (which is still before the move),
// except for the castling-rights term, which make-move exchanges itself.
std::uint64_t hash_update(std::uint64_t key, Move m, const Board& b);

}  // namespace tarvo
