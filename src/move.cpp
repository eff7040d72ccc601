/*
 * Writes moves as text and plays and takes back moves on a Board in place. play_unchecked first
 * saves in a Commit what the move itself cannot give back, then updates the piece sets and the
 * square array together, rebuilds the occupancies, and only then looks for checks and pins.
 * undo_move needs the same move and its Commit, and moves must be undone in reverse order of play.
 * The null-move pair works the same way with a smaller record, and try_move puts the legality test
 * in front.
 */
#include "move.hpp"

#include "magic.hpp"
#include "movegen.hpp"
#include "text.hpp"
#include "zobrist.hpp"

namespace tarvo {

std::string Move::uci() const {
  std::string s = coordinate(square_from()) + coordinate(square_to());
  // The two bits hold the offset from the knight, which is also the index into the letters: 0
  // gives 'n', 3 gives 'q'.
  if (is_promotion())
    s += "nbrq"[(data >> 12) & 3];
  return s;
}

std::string moves_text(std::span<const Move> moves) {
  std::string text;
  for (Move m : moves) {
    if (!text.empty())
      text += ' ';
    text += m.uci();
  }
  return text;
}

std::string move_text(Move m, const Board& position) {
  if (!position.chess960 || !m.is_castling())
    return m.uci();
  // The packed move holds only the king's squares, so the rook's square is looked up by the king's
  // destination.
  const Square rook = castling_rook(position, m.square_to()).from;
  // A castling the game has no right for: only ever an illegal move.
  return rook == NO_SQUARE ? m.uci() : coordinate(m.square_from()) + coordinate(rook);
}

std::string moves_text(std::span<const Move> moves, const Board& position) {
  std::string text;
  for (Move m : moves) {
    if (!text.empty())
      text += ' ';
    text += move_text(m, position);
  }
  return text;
}

// A promoted piece must lie between Knight and Queen, since only two bits hold it.
Move encode_move(Square from, Square to, std::optional<PieceType> promoted, std::uint16_t flag) {
  return promoted ? Move::from_promotion(from, to, *promoted) : Move::from_flags(from, to, flag);
}

std::size_t MoveList::size() const {
  std::size_t n = 0;
  // The bound is tested before the slot is read: a full list has no terminator.
  while (n < MAX_MOVES && !moves[n].is_null())
    ++n;
  return n;
}

// Asking for the null move gives false, as the walk stops at the terminator without comparing it.
bool MoveList::contains(Move m) const {
  for (Move x : *this)
    if (x == m)
      return true;
  return false;
}

namespace {

// Clears nothing of a captured piece: its entry in pieces_array is overwritten, but its bitboard
// is left for the caller.
inline void move_piece(Board& b, Piece p, Square from, Square to) {
  b.bitboards[p] ^= bb(from) | bb(to);
  b.pieces_array[from] = NO_PIECE;
  b.pieces_array[to] = p;
}

// Lifts king and rook, then puts them on their squares (`king_to`, hop.to);
// its own reverse when the squares are swapped.
inline void castle_pieces(Board& b, Piece king, Square king_from, Square king_to, const CastlingRook& hop) {
  // XOR between the two squares, not OR: a king that stays put gives an empty mask and keeps its
  // bit, where OR would clear it.
  b.bitboards[king] ^= bb(king_from) ^ bb(king_to);
  b.bitboards[hop.rook] ^= bb(hop.from) ^ bb(hop.to);
  b.pieces_array[king_from] = NO_PIECE;
  b.pieces_array[hop.from] = NO_PIECE;
  b.pieces_array[king_to] = king;
  b.pieces_array[hop.to] = hop.rook;
}

inline void recompute_occupancies(Board& b) {
  b.occupancies[0] =
      b.bitboards[WP] | b.bitboards[WN] | b.bitboards[WB] | b.bitboards[WR] | b.bitboards[WQ] | b.bitboards[WK];
  b.occupancies[1] =
      b.bitboards[BP] | b.bitboards[BN] | b.bitboards[BB] | b.bitboards[BR] | b.bitboards[BQ] | b.bitboards[BK];
  b.occupancies[2] = b.occupancies[0] | b.occupancies[1];
}

}  // namespace

Commit play_unchecked(Board& b, Move m) {
  // The new position's key goes into slot ply + 1 at the end, so that slot must exist.
  invariant(b.ply + 1 < HISTORY_SIZE, "key history full");
  Commit c{b.castling, b.en_passant, b.fifty_move, NO_PIECE, b.hash_key, b.pinned, b.checkers};
  // Done while the board still shows the position before the move, which is what hash_update is
  // handed.
  b.hash_key = hash_update(b.hash_key, m, b);
  b.checkers = 0;
  b.pinned = 0;

  const Square from = m.square_from(), to = m.square_to();
  const Piece piece = b.pieces_array[from];
  const Piece victim = b.pieces_array[to];
  // Must be asked before the pieces move, because it reads the piece on the origin square.
  const bool double_push = m.is_double_push(b);
  const Colour us = b.side_to_move, them = opponent(us);
  const Square enemy_king = b.king_square(them);
  const PieceType type = piece_type(piece);

  // Saturates instead of wrapping: a wrapped clock would hide both the
  // fifty-move draw and the keys that repetition detection needs.
  b.fifty_move = (victim != NO_PIECE || type == Pawn) ? 0 : std::uint8_t(b.fifty_move + (b.fifty_move < 255));
  b.en_passant = NO_SQUARE;

  if (m.is_castling()) {
    // In Chess960 the king or the rook may stay put, and each may land on
    // the other's square: both leave before either arrives.
    const CastlingRook hop = castling_rook(b, to);
    castle_pieces(b, piece, from, to, hop);
    // Keeps only the opponent's rights; both of the mover's end, whichever side was castled to.
    b.castling &= us == White ? (BLACK_KING_SIDE | BLACK_QUEEN_SIDE) : (WHITE_KING_SIDE | WHITE_QUEEN_SIDE);
    // Castling captures nothing and keeps the fifty-move count going.
    b.fifty_move = std::uint8_t(c.fifty_move_reset + (c.fifty_move_reset < 255));
  } else {
    move_piece(b, piece, from, to);
    if (victim != NO_PIECE) {
      b.bitboards[victim] ^= bb(to);
      // Rights are masked by the capture square as well as by the square left, so a side can lose
      // one without moving.
      b.castling &= b.castle.keep[to];
      c.piece_captured = victim;
    }
    b.castling &= b.castle.keep[from];
    Piece promoted = NO_PIECE;
    if (type == Pawn) {
      if (m.is_promotion()) {
        promoted = make_piece(us, m.promoted_piece());
        // move_piece has already carried the pawn to the last rank, so it is taken off there, not
        // on its origin.
        b.bitboards[piece] ^= bb(to);
        b.bitboards[promoted] |= bb(to);
        b.pieces_array[to] = promoted;
        if (m.promoted_piece() == Knight && (KNIGHT_ATTACKS[to] & bb(enemy_king)))
          b.checkers |= bb(to);
      } else {
        if (double_push) {
          // The midpoint is the square jumped over: 12 to 28 (e2e4) gives 20 (e3).
          b.en_passant = Square((from + to) / 2);
        } else if (m.is_en_passant()) {
          // The destination was empty, so the victim is removed here and piece_captured stays
          // NO_PIECE; undo_move relies on the move's flag instead.
          const Square cap = en_passant_victim(to, us);
          const Piece pawn = make_piece(them, Pawn);
          b.bitboards[pawn] ^= bb(cap);
          b.pieces_array[cap] = NO_PIECE;
        }
        // Looks from the king outwards: the squares a pawn of the king's colour would attack from
        // there are those from which our pawn attacks it.
        if (PAWN_ATTACKS[them][enemy_king] & bb(to))
          b.checkers |= bb(to);
      }
    } else if (type == Knight && (KNIGHT_ATTACKS[to] & bb(enemy_king))) {
      b.checkers |= bb(to);
    }
  }

  recompute_occupancies(b);

  b.side_to_move = them;
  // Direct slider checks (including the castling rook and promoted pieces),
  // discovered checks and the pins of the side now to move.
  b.add_slider_checks_and_pins();
  ++b.ply;
  // The castling part of the key changes here, once the new rights are known; with unchanged
  // rights the two keys cancel.
  b.hash_key ^= b.castle.keys[c.castling_reset] ^ b.castle.keys[b.castling];
  b.history[b.ply] = b.hash_key;
  return c;
}

void undo_move(Board& b, Move m, const Commit& c) {
  // Turned back first, so that `us` below is the side that made the move.
  b.side_to_move = opponent(b.side_to_move);
  b.hash_key = c.hash_key;
  const Square from = m.square_from(), to = m.square_to();
  const Piece p = b.pieces_array[to];
  const Colour us = b.side_to_move;

  if (m.is_castling()) {
    const CastlingRook hop = castling_rook(b, to);
    // The hop is found again from the same path table, then swapped so that the rook runs from
    // hop.to to hop.from.
    castle_pieces(b, p, to, from, {hop.rook, hop.to, hop.from});
  } else {
    if (m.is_promotion()) {
      PieceType t = piece_type(p);
      invariant(t >= Knight && t <= Queen, "undoing a promotion without a promoted piece");
      Piece pawn = make_piece(us, Pawn);
      b.bitboards[p] ^= bb(to);
      b.pieces_array[to] = c.piece_captured;
      b.bitboards[pawn] |= bb(from);
      b.pieces_array[from] = pawn;
    } else {
      b.bitboards[p] ^= bb(from) | bb(to);
      // Puts back the victim, or NO_PIECE after a quiet move, which empties the square.
      b.pieces_array[to] = c.piece_captured;
      b.pieces_array[from] = p;
    }
    if (c.piece_captured != NO_PIECE)
      b.bitboards[c.piece_captured] |= bb(to);
    if (m.is_en_passant()) {
      const Square cap = en_passant_victim(to, us);
      const Piece pawn = make_piece(opponent(us), Pawn);
      b.bitboards[pawn] |= bb(cap);
      b.pieces_array[cap] = pawn;
    }
  }

  recompute_occupancies(b);
  b.en_passant = c.ep_reset;
  b.castling = c.castling_reset;
  b.fifty_move = c.fifty_move_reset;
  b.checkers = c.checkers;
  b.pinned = c.pinned;
  // Clears the slot this move filled, so it must come before ply steps back.
  b.history[b.ply] = 0;
  --b.ply;
}

NullMoveUndo make_null_move(Board& b) {
  // Checkers are not saved: the passer must not be in check. Ply, history and the fifty-move count
  // are not touched by a null move.
  const NullMoveUndo undo{b.en_passant, b.pinned, b.hash_key};
  b.side_to_move = opponent(b.side_to_move);
  b.last_move_null = true;
  // Pins now concern the other king; the old set would wrongly tie its pieces.
  // The passer was not in check, so nothing gives check now either.
  b.pinned = 0;
  b.add_slider_checks_and_pins();
  b.hash_key ^= SIDE_KEY;
  if (b.en_passant != NO_SQUARE) {
    // The right to capture en passant lapses with the pass. Its key is removed before the square
    // is cleared, because the square is the index.
    b.hash_key ^= EP_KEYS[b.en_passant];
    b.en_passant = NO_SQUARE;
  }
  return undo;
}

void undo_null_move(Board& b, const NullMoveUndo& undo) {
  b.side_to_move = opponent(b.side_to_move);
  b.last_move_null = false;
  b.en_passant = undo.ep;
  b.pinned = undo.pinned;
  b.hash_key = undo.hash_key;
}

// The move must already be pseudo-legal: is_legal tests king safety, not whether the piece can
// move that way.
std::optional<Commit> try_move(Board& b, Move m) {
  if (!is_legal(b, m))
    return std::nullopt;
  return play_unchecked(b, m);
}

}  // namespace tarvo
