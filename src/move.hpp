#pragma once
// The packed 16-bit move, the fixed move list, and making / unmaking moves.

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>

#include "board.hpp"
#include "types.hpp"

namespace tarvo {

constexpr std::uint16_t FLAG_NORMAL = 0x0000;
constexpr std::uint16_t FLAG_EN_PASSANT = 0x4000;
constexpr std::uint16_t FLAG_CASTLING = 0x8000;
constexpr std::uint16_t FLAG_PROMOTION = 0xC000;

struct Move {
  std::uint16_t data = 0;

  constexpr Move() = default;
  constexpr explicit Move(std::uint16_t d) : data(d) {}
  static constexpr Move from_flags(Square from, Square to, std::uint16_t flags) {
    return Move(std::uint16_t(from | (to << 6) | flags));
  }
  static constexpr Move from_promotion(Square from, Square to, PieceType promoted) {
    return Move(std::uint16_t(from | (to << 6) | ((promoted - 1) << 12) | FLAG_PROMOTION));
  }

  constexpr Square square_from() const { return Square(data & 63); }
  constexpr Square square_to() const { return Square((data >> 6) & 63); }
  constexpr PieceType promoted_piece() const { return PieceType(Knight + ((data >> 12) & 3)); }
  constexpr bool is_promotion() const { return data >= 0xC000; }
  constexpr bool is_castling() const { return (data & 0xC000) == FLAG_CASTLING; }
  constexpr bool is_en_passant() const { return (data & 0xC000) == FLAG_EN_PASSANT; }
  constexpr bool is_null() const { return data == 0; }

  Piece piece_moved(const Board& b) const { return b.pieces_array[square_from()]; }
  // Castling never captures, though in Chess960 the king's destination may
  // hold its own rook.
  bool is_capture(const Board& b) const { return b.pieces_array[square_to()] != NO_PIECE && !is_castling(); }
  // A pawn's two-square step: the only pawn move that spans 16 squares.
  bool is_double_push(const Board& b) const {
    return piece_type(piece_moved(b)) == Pawn && (square_from() ^ square_to()) == 16;
  }
  bool is_tactical(const Board& b) const { return is_promotion() || is_capture(b) || is_en_passant(); }

  // Long algebraic notation of standard chess: castling as the king's move
  // (e1g1). move_text writes it for a position.
  std::string uci() const;

  constexpr bool operator==(const Move&) const = default;
};

constexpr Move NULL_MOVE{};

// The moves in long algebraic notation, separated by single spaces.
std::string moves_text(std::span<const Move> moves);
// A move as UCI sends it in the game of `position`: in Chess960 castling is
// the king taking its own rook (e1h1), else the king's move (e1g1). The
// castling squares are the game's, so any position of the game will do.
std::string move_text(Move m, const Board& position);
std::string moves_text(std::span<const Move> moves, const Board& position);

// The square of the pawn that an en passant capture to `to` by `mover` takes:
// the one just behind `to`.
constexpr Square en_passant_victim(Square to, Colour mover) {
  return mover == White ? sub_unchecked(to, 8) : add_unchecked(to, 8);
}

// The rook's part of a castling, chosen by the king's destination.
struct CastlingRook {
  Piece rook;
  Square from, to;
};
inline CastlingRook castling_rook(const Board& b, Square king_to) {
  const std::size_t index = castling_index(king_to);
  const CastlingPath& path = b.castle.paths[index];
  return {index < 2 ? WR : BR, path.rook_from, path.rook_to};
}

// promoted: nullopt for no promotion (the flag is then used).
Move encode_move(Square from, Square to, std::optional<PieceType> promoted, std::uint16_t flag);

// Legal chess positions have at most 218 moves; the extra room keeps
// pseudo-legal lists of composed positions whole.
constexpr std::size_t MAX_MOVES = 256;

// No count: the list ends at the first null move or after the last slot.
struct MoveList {
  std::array<Move, MAX_MOVES> moves{};

  // Walks the moves before the terminator in one pass, as range-for needs.
  struct End {};
  struct Iterator {
    const Move* at;
    const Move* last;  // one past the last slot
    Move operator*() const { return *at; }
    Iterator& operator++() {
      ++at;
      return *this;
    }
    bool operator==(End) const { return at == last || at->is_null(); }
  };
  Iterator begin() const { return {moves.data(), moves.data() + MAX_MOVES}; }
  End end() const { return {}; }

  // Number of moves before the terminator.
  std::size_t size() const;
  bool contains(Move m) const;
  // Writes m at slot i and returns the next free slot. A move past the
  // capacity is dropped: positions that could produce one are refused when
  // they are set up, so this only guards against composed positions reached
  // by play.
  std::size_t push(std::size_t i, Move m) {
    if (i >= MAX_MOVES) [[unlikely]]
      return i;
    moves[i] = m;
    return i + 1;
  }
};

// Undo record of one move.
struct Commit {
  std::uint8_t castling_reset;
  Square ep_reset;
  std::uint8_t fifty_move_reset;
  Piece piece_captured;
  std::uint64_t hash_key;
  Bitboard pinned;
  Bitboard checkers;
};

// Undo record of a null move.
struct NullMoveUndo {
  Square ep;  // NO_SQUARE when none
  Bitboard pinned;
  std::uint64_t hash_key;
};

// Passes the move to the other side. Only for a side not in check.
NullMoveUndo make_null_move(Board& b);
void undo_null_move(Board& b, const NullMoveUndo& undo);

// Plays a move already known to be legal.
Commit play_unchecked(Board& board, Move m);
void undo_move(Board& board, Move m, const Commit& commit);
// is_legal (movegen.hpp) then play_unchecked; nullopt (board unchanged) for
// an illegal move.
std::optional<Commit> try_move(Board& board, Move m);

}  // namespace tarvo
