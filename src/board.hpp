#pragma once
// The position record with its incremental state, FEN in and out, and the diagram.

#include <array>
#include <cstdint>
#include <string>
#include <string_view>

#include "bits.hpp"
#include "magic.hpp"
#include "types.hpp"

namespace tarvo {

constexpr std::size_t HISTORY_SIZE = 1024;

// What one castling right needs and does. The king goes to the g- or c-file
// and the rook to the f- or d-file, wherever they start (Chess960).
struct CastlingPath {
  Bitboard empty = 0;  // squares both pieces cross or land on, but for their own
  Bitboard safe = 0;   // the king's squares before its destination: none attacked
  Square king_from = NO_SQUARE, king_to = NO_SQUARE;
  Square rook_from = NO_SQUARE, rook_to = NO_SQUARE;
};

// The castling of one game, fixed when the position is set up: the rights
// can only be lost, so their squares never change.
struct CastlingSetup {
  std::array<CastlingPath, CASTLING_RIGHTS> paths{};
  std::array<std::uint8_t, 64> keep{};   // rights that survive a move from or to each square
  std::array<std::uint64_t, 16> keys{};  // the castling term of the key for each set of rights
};

// Index of the right a castling move uses, from the king's destination.
inline std::size_t castling_index(Square king_to) {
  if (file_of(king_to) != 2 && file_of(king_to) != 6) [[unlikely]]
    internal_error("castling move with an impossible destination");
  if (rank(king_to) != 0 && rank(king_to) != 7) [[unlikely]]
    internal_error("castling move with an impossible destination");
  return (rank(king_to) ? 2 : 0) + (file_of(king_to) == 2);
}

// How castling rights are written in a FEN: X-FEN (KQkq for the outermost
// rook on a side, the rook's file letter otherwise) or Shredder-FEN (always
// the file letter, HAha).
enum class CastlingStyle : std::uint8_t { XFen, Shredder };
constexpr std::string_view START_FEN = "rnbqkbnr/pppppppp/8/8/8/8/PPPPPPPP/RNBQKBNR w KQkq - 0 1";

struct Board {
  std::array<Bitboard, 12> bitboards;
  std::array<Piece, 64> pieces_array;
  std::array<Bitboard, 3> occupancies;  // white, black, all
  std::uint8_t castling;
  Square en_passant;  // NO_SQUARE when none
  Colour side_to_move;
  std::uint8_t fifty_move;
  // Half-moves made since this record was set up; it indexes `history`, so
  // it starts at 0 whatever move number the FEN gave (see `ply_offset`).
  std::uint64_t ply;
  // Game ply of the set-up position (from the FEN's move number); only the
  // FEN writer needs it.
  std::uint64_t ply_offset;
  // A null move is on the board: set by make_null_move, cleared by its undo
  // alone, so it stays set below it (the search reads its own stack to
  // refuse a second null move in a row).
  bool last_move_null;
  std::uint64_t hash_key;
  // history[p] is the key of the position at ply p; history[0] is the set-up
  // position, so a return to it counts as a repetition.
  std::array<std::uint64_t, HISTORY_SIZE> history;
  Bitboard checkers;
  Bitboard pinned;
  CastlingSetup castle;
  // Set up as a Chess960 position: castling rights may name any rook, and
  // castling is written as the king taking its own rook.
  bool chess960;

  // Throws ParseError with the user-facing message. Without `chess960` the
  // castling field is standard chess's (KQkq, or HAha for the same rights).
  static Board from(std::string_view fen, bool chess960 = false);
  std::string fen(CastlingStyle style = CastlingStyle::XFen) const;
  // The castling field alone ("-" for none).
  std::string castling_field(CastlingStyle style = CastlingStyle::XFen) const;
  // The diagram of the "d" command, every line ending in a line feed.
  std::string diagram() const;
  void print_board() const;

  Piece get_piece_at(Square s) const { return pieces_array[s]; }
  // Both sets of a position set up from scratch (they must start empty).
  void compute_checkers_and_pins();
  // The part that sliders make: adds the sliders that give check to the side
  // to move and the pieces that stand alone between one and its king. Moves
  // set the leapers' checks themselves and call this for the rest.
  void add_slider_checks_and_pins() {
    const Colour them = opponent(side_to_move);
    const Square k = king_square(side_to_move);
    Bitboard candidates = (BISHOP_RAYS[k] & (pieces(them, Bishop) | pieces(them, Queen))) |
                          (ROOK_RAYS[k] & (pieces(them, Rook) | pieces(them, Queen)));
    while (candidates) {
      const Square s = pop_lsb(candidates);
      const Bitboard between = RAY_BETWEEN[s][k] & all();
      if (!between)
        checkers |= bb(s);
      else if (!more_than_one(between))
        pinned |= between;
    }
  }

  // Keeps the key history short enough for a full search after a long game:
  // positions before the last irreversible move can never repeat, so older
  // keys are dropped. Only for command time, never inside a search.
  void trim_history();

  Bitboard pieces(Piece p) const { return bitboards[p]; }
  Bitboard pieces(Colour c, PieceType t) const { return bitboards[make_piece(c, t)]; }
  Bitboard us() const { return occupancies[side_to_move]; }
  Bitboard them() const { return occupancies[side_to_move ^ 1]; }
  Bitboard all() const { return occupancies[2]; }
  Square king_square(Colour c) const { return lsfb(bitboards[make_piece(c, King)]); }
  std::uint64_t game_ply() const { return ply + ply_offset; }
};

}  // namespace tarvo
