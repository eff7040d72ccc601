#pragma once
// The small value types every subsystem speaks in.

#include <cstddef>
#include <cstdint>
#include <stdexcept>
#include <string>

namespace tarvo {

using Bitboard = std::uint64_t;

// Deepest search ply (a node there returns its static evaluation); the
// deepest iteration too.
constexpr std::size_t MAX_PLY = 246;
// Rows of every ply-indexed table.
constexpr std::size_t PLY_SLOTS = MAX_PLY + 1;

// clang-format off
enum Square : std::uint8_t {
  A1, B1, C1, D1, E1, F1, G1, H1,
  A2, B2, C2, D2, E2, F2, G2, H2,
  A3, B3, C3, D3, E3, F3, G3, H3,
  A4, B4, C4, D4, E4, F4, G4, H4,
  A5, B5, C5, D5, E5, F5, G5, H5,
  A6, B6, C6, D6, E6, F6, G6, H6,
  A7, B7, C7, D7, E7, F7, G7, H7,
  A8, B8, C8, D8, E8, F8, G8, H8,
  NO_SQUARE  // the "none" of an optional square
};
// clang-format on

enum Piece : std::uint8_t { WP, WN, WB, WR, WQ, WK, BP, BN, BB, BR, BQ, BK, NO_PIECE };

enum PieceType : std::uint8_t { Pawn, Knight, Bishop, Rook, Queen, King };

enum Colour : std::uint8_t { White, Black };

constexpr Colour opponent(Colour c) { return Colour(c ^ 1); }
constexpr Square add_unchecked(Square s, unsigned n) { return Square(s + n); }
constexpr Square sub_unchecked(Square s, unsigned n) { return Square(s - n); }
constexpr Piece make_piece(Colour c, PieceType t) { return Piece(t + 6 * c); }
constexpr PieceType piece_type(Piece p) { return PieceType(p < 6 ? p : p - 6); }
constexpr Colour piece_colour(Piece p) { return p < 6 ? White : Black; }
constexpr unsigned file_of(Square s) { return s & 7; }
constexpr std::uint64_t rank(Square s) { return s >> 3; }
// Mirror top to bottom: a1 <-> a8.
constexpr Square flip_rank(Square s) { return Square(s ^ 56); }

// Castling rights bits.
constexpr std::uint8_t WHITE_KING_SIDE = 1;
constexpr std::uint8_t WHITE_QUEEN_SIDE = 2;
constexpr std::uint8_t BLACK_KING_SIDE = 4;
constexpr std::uint8_t BLACK_QUEEN_SIDE = 8;
// Castling rights are indexed 0..3 in the order of their bits: white king
// side, white queen side, black king side, black queen side.
constexpr std::size_t CASTLING_RIGHTS = 4;

// Text from outside (FEN, move text, numbers in commands) that breaks a rule.
// The message is the exact text shown to the user.
struct ParseError : std::runtime_error {
  using std::runtime_error::runtime_error;
};

// A broken internal invariant (an index outside a fixed table, an impossible
// move kind). It is an exception rather than an abort so that one self-play
// game can fail without ending a long data-generation run.
struct InternalError : std::logic_error {
  using std::logic_error::logic_error;
};

// Kept out of line and marked cold: the callers sit on hot paths.
[[noreturn, gnu::cold, gnu::noinline]] inline void internal_error(const char* what) { throw InternalError(what); }

// Cheap check for invariants on paths that are not the innermost loops.
inline void invariant(bool ok, const char* what) {
  if (!ok) [[unlikely]]
    internal_error(what);
}

}  // namespace tarvo
