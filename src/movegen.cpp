/*
 * Generates pseudo-legal moves and decides which of them leave the mover's king safe. The
 * generators append to a MoveList from slot i and return the next free slot, so calls are chained
 * through i; the list starts filled with null moves, so its end needs no writing. gen_moves,
 * gen_noisy, gen_quiets and gen_quiescence are different combinations of the same building blocks.
 * is_legal then filters using the board's pinned and checkers sets, which must be current for the
 * side to move. is_pseudo_legal applies the generators' rules to a single move and has to be kept
 * in step with them.
 */
#include "movegen.hpp"

namespace tarvo {

namespace {
// Shared by promoting pushes and captures, so both list the queen first.
constexpr PieceType PROMOTION_ORDER[4] = {Queen, Rook, Bishop, Knight};
}  // namespace

namespace {

// Which pawn pushes a generator wants.
enum class Pushes : std::uint8_t { All, Promotions, QueenPromotions, Plain };

// The choice is made at compile time. All gives every push, Promotions the four promotions of each
// pawn, QueenPromotions only the queen, and Plain skips pawns about to promote.
template <Pushes Which>
std::size_t pawn_pushes(MoveList& list, const Board& b, std::size_t i) {
  const Colour us = b.side_to_move;
  const int up = us == White ? 8 : -8;
  const Bitboard seventh = us == White ? RANK_7 : RANK_2;
  const Bitboard second = us == White ? RANK_2 : RANK_7;
  Bitboard pawns = b.pieces(us, Pawn);
  while (pawns) {
    Square from = pop_lsb(pawns);
    Square to = Square(from + up);
    if (b.all() & bb(to))
      continue;
    if (bb(from) & seventh) {
      if constexpr (Which == Pushes::QueenPromotions)
        i = list.push(i, Move::from_promotion(from, to, Queen));
      else if constexpr (Which != Pushes::Plain)
        for (PieceType t : PROMOTION_ORDER)
          i = list.push(i, Move::from_promotion(from, to, t));
      // Also taken when nothing was pushed, so a pawn on its seventh rank never yields a move to
      // the last rank without a promotion.
      continue;
    }
    if constexpr (Which == Pushes::All || Which == Pushes::Plain) {
      i = list.push(i, Move::from_flags(from, to, FLAG_NORMAL));
      // Reached only when the first square is empty, so a double push needs just the second one
      // tested: 12 to 28 after 20 was found free.
      Square to2 = Square(to + up);
      if ((bb(from) & second) && !(b.all() & bb(to2)))
        i = list.push(i, Move::from_flags(from, to2, FLAG_NORMAL));
    }
  }
  return i;
}

}  // namespace

std::size_t pawn_push_moves(MoveList& list, const Board& b, std::size_t i) {
  return pawn_pushes<Pushes::All>(list, b, i);
}

namespace {

// Whether the right of `path` may be used now: its squares empty, none of
// the king's attacked, and the rook not pinned along the first rank. Such a
// rook (possible only off the corner, in Chess960) shields the squares the
// king is bound for, which the attack tests alone would miss.
bool castling_allowed(const Board& b, const CastlingPath& path) {
  // Whether the right itself still exists is not asked here; both callers test the castling bit
  // first.
  if ((b.all() & path.empty) || (b.pinned & bb(path.rook_from)))
    return false;
  const Colour them = opponent(b.side_to_move);
  for (Bitboard safe = path.safe; safe;)
    if (is_attacked(pop_lsb(safe), them, b))
      return false;
  return true;
}

}  // namespace

std::size_t castling_moves(MoveList& list, const Board& b, std::size_t i) {
  // White's rights are bits 0 and 1, Black's 2 and 3, and the same number indexes castle.paths.
  const std::size_t first = 2 * b.side_to_move;
  for (std::size_t right = first; right < first + 2; ++right) {
    if (!(b.castling & (1u << right)))
      continue;
    const CastlingPath& path = b.castle.paths[right];
    if (castling_allowed(b, path))
      i = list.push(i, Move::from_flags(path.king_from, path.king_to, FLAG_CASTLING));
  }
  return i;
}

std::size_t gen_pawn_captures(MoveList& list, const Board& b, std::size_t i) {
  const Colour us = b.side_to_move;
  const Bitboard seventh = us == White ? RANK_7 : RANK_2;
  Bitboard enemies = b.them();
  // The en passant square is empty, so it is added to the targets by hand; otherwise the attack
  // mask would drop it.
  if (b.en_passant != NO_SQUARE)
    enemies |= bb(b.en_passant);
  Bitboard pawns = b.pieces(us, Pawn);
  while (pawns) {
    Square from = pop_lsb(pawns);
    Bitboard targets = PAWN_ATTACKS[us][from] & enemies;
    while (targets) {
      Square to = pop_lsb(targets);
      if (bb(from) & seventh) {
        for (PieceType t : PROMOTION_ORDER)
          i = list.push(i, Move::from_promotion(from, to, t));
      } else {
        // The en passant square lies on the third or sixth rank, so it can only turn up in this
        // branch, never among promotions.
        i = list.push(i, Move::from_flags(from, to, to == b.en_passant ? FLAG_EN_PASSANT : FLAG_NORMAL));
      }
    }
  }
  return i;
}

namespace {

// Knight and king ignore `occ`. The result includes squares held by the mover's own pieces, so
// callers must mask them out.
template <PieceType Type>
Bitboard attacks_of(Square s, Bitboard occ) {
  if constexpr (Type == Knight)
    return KNIGHT_ATTACKS[s];
  else if constexpr (Type == Bishop)
    return get_bishop_attacks(s, occ);
  else if constexpr (Type == Rook)
    return get_rook_attacks(s, occ);
  else if constexpr (Type == Queen)
    return get_queen_attacks(s, occ);
  else
    return KING_ATTACKS[s];
}

// `allowed` alone decides the kind of move: the enemy's squares give captures, empty squares quiet
// moves, and everything but our own squares gives both.
template <PieceType Type>
std::size_t gen_piece_moves(MoveList& list, const Board& b, std::size_t i, Bitboard allowed) {
  Bitboard pieces = b.pieces(b.side_to_move, Type);
  while (pieces) {
    Square from = pop_lsb(pieces);
    Bitboard targets = attacks_of<Type>(from, b.all()) & allowed;
    while (targets)
      i = list.push(i, Move::from_flags(from, pop_lsb(targets), FLAG_NORMAL));
  }
  return i;
}

// The knight, bishop, rook, queen and king moves to the `allowed` squares.
std::size_t gen_all_piece_moves(MoveList& list, const Board& b, std::size_t i, Bitboard allowed) {
  i = gen_piece_moves<Knight>(list, b, i, allowed);
  i = gen_piece_moves<Bishop>(list, b, i, allowed);
  i = gen_piece_moves<Rook>(list, b, i, allowed);
  i = gen_piece_moves<Queen>(list, b, i, allowed);
  return gen_piece_moves<King>(list, b, i, allowed);
}

}  // namespace

std::size_t gen_captures(MoveList& list, const Board& b, std::size_t i) {
  i = gen_pawn_captures(list, b, i);
  return gen_all_piece_moves(list, b, i, b.them());
}

// Only promotions by push are added here; those by capture come from gen_captures, so none appears
// twice.
std::size_t gen_noisy(MoveList& list, const Board& b, std::size_t i) {
  i = pawn_pushes<Pushes::Promotions>(list, b, i);
  return gen_captures(list, b, i);
}

// Captures that promote still come in all four kinds; only the pushes are cut down to the queen.
std::size_t gen_quiescence(MoveList& list, const Board& b, std::size_t i) {
  i = pawn_pushes<Pushes::QueenPromotions>(list, b, i);
  return gen_captures(list, b, i);
}

// Plain leaves out exactly the promotions that gen_noisy lists, so the two parts do not overlap.
std::size_t gen_quiets(MoveList& list, const Board& b, std::size_t i) {
  i = pawn_pushes<Pushes::Plain>(list, b, i);
  i = castling_moves(list, b, i);
  return gen_all_piece_moves(list, b, i, ~b.all());
}

template <bool CapturesOnly>
MoveList gen_moves(const Board& b) {
  MoveList list;
  if constexpr (CapturesOnly) {
    // The returned slot can be dropped, since readers of the list stop at the first null move.
    gen_captures(list, b, 0);
  } else {
    std::size_t i = pawn_push_moves(list, b, 0);
    i = castling_moves(list, b, i);
    i = gen_pawn_captures(list, b, i);
    // Captures and quiet moves of a piece come out mixed, in square order, because one mask covers
    // both.
    gen_all_piece_moves(list, b, i, ~b.us());
  }
  return list;
}

bool is_pseudo_legal(const Board& b, Move m) {
  if (m.is_null())
    return false;
  const Colour us = b.side_to_move;
  const Square from = m.square_from(), to = m.square_to();
  const Piece p = b.pieces_array[from];
  if (p == NO_PIECE || piece_colour(p) != us)
    return false;
  // Before the test of the destination, which in Chess960 may hold the rook.
  if (m.is_castling()) {
    const std::size_t first = 2 * us;
    for (std::size_t right = first; right < first + 2; ++right) {
      const CastlingPath& path = b.castle.paths[right];
      // Comparing the whole move also refuses one with stray bits in the promotion field.
      if ((b.castling & (1u << right)) && path.king_from == from && path.king_to == to &&
          m == Move::from_flags(from, to, FLAG_CASTLING))
        return castling_allowed(b, path);
    }
    return false;
  }
  if (b.us() & bb(to))
    return false;
  // Only a promotion names a piece; the generator leaves those bits clear.
  constexpr std::uint16_t PROMOTED_BITS = 0x3000;
  if (!m.is_promotion() && (m.data & PROMOTED_BITS))
    return false;
  const PieceType type = piece_type(p);
  if (type != Pawn) {
    // The en passant and promotion flags belong to pawns; a piece reaching the same square with
    // one of them is a different move, which the generator never gives.
    if (m.is_promotion() || m.is_en_passant())
      return false;
    switch (type) {
      case Knight:
        return attacks_of<Knight>(from, b.all()) & bb(to);
      case Bishop:
        return attacks_of<Bishop>(from, b.all()) & bb(to);
      case Rook:
        return attacks_of<Rook>(from, b.all()) & bb(to);
      case Queen:
        return attacks_of<Queen>(from, b.all()) & bb(to);
      default:
        return attacks_of<King>(from, b.all()) & bb(to);
    }
  }
  // Must agree both ways: a pawn on its seventh rank has to promote, and no other pawn may.
  const bool promoting = bb(from) & (us == White ? RANK_7 : RANK_2);
  if (m.is_promotion() != promoting)
    return false;
  if (m.is_en_passant())
    return to == b.en_passant && (PAWN_ATTACKS[us][from] & bb(to));
  // A diagonal step needs an enemy on the square. One to the en passant square without its flag
  // fails here, as that square is empty.
  if (PAWN_ATTACKS[us][from] & bb(to))
    return b.them() & bb(to);
  const int up = us == White ? 8 : -8;
  if (int(to) == int(from) + up)
    return !(b.all() & bb(to));
  const Bitboard second = us == White ? RANK_2 : RANK_7;
  // Compared as int, because two steps from a low square would go below zero for Black. The square
  // between is tested too, as in pawn_pushes.
  return int(to) == int(from) + 2 * up && (bb(from) & second) && !(b.all() & (bb(to) | bb(Square(from + up))));
}

// The template's body is in this file alone, so both forms are instantiated here to match the
// extern declarations in the header.
template MoveList gen_moves<false>(const Board&);
template MoveList gen_moves<true>(const Board&);

MoveList gen_legal(Board& b) {
  MoveList pseudo = gen_moves<false>(b);
  MoveList legal;
  std::size_t n = 0;
  for (Move m : pseudo)
    if (is_legal(b, m))
      n = legal.push(n, m);
  return legal;
}

bool check_en_passant(Move m, const Board& b) {
  const Square from = m.square_from(), to = m.square_to();
  const Piece p = b.pieces_array[from];
  invariant(p == WP || p == BP, "en passant test for a piece that is not a pawn");
  const Colour us = piece_colour(p);
  // The board as it will be after the capture: both pawns gone from their
  // squares, the capturing pawn on the destination.
  const Bitboard occ = (b.all() ^ bb(from) ^ bb(en_passant_victim(to, us))) | bb(to);
  // attackers_to reads the unchanged piece sets, so it may still report the captured pawn; masking
  // with `occ` drops it.
  return !(attackers_to(b, b.king_square(us), occ) & occ & b.occupancies[opponent(us)]);
}

// Captures need no special case: an enemy piece does not attack its own square, while any piece
// defending it is counted.
bool legal_king_move(const Board& b, Move m) {
  // Without the king on its square, so that it cannot hide behind itself
  // from a slider on the line it steps along.
  return !(attackers_to(b, m.square_to(), b.all() ^ bb(m.square_from())) & b.them());
}

Bitboard target_squares(const Board& b, bool in_check) {
  Bitboard t = ~Bitboard{0};
  if (in_check) {
    // Takes one checker only, so a double check must be ruled out before, as is_legal does.
    Square c = lsfb(b.checkers);
    // A rook on e8 checking a king on e1 leaves e2 to e7 for blocking and e8 for capture. For a
    // knight or an adjacent checker nothing lies between, so only the capture remains.
    t = RAY_BETWEEN[c][b.king_square(b.side_to_move)] | bb(c);
  }
  return t & ~b.us();
}

bool is_legal(const Board& b, Move m) {
  const Square k = b.king_square(b.side_to_move);
  const Square from = m.square_from(), to = m.square_to();
  // King moves come first because the pin and check tests below do not apply to them. Castling
  // ends here as well, its path having been tested when it was generated.
  if (from == k)
    return legal_king_move(b, m);
  // A pinned piece may still move along the line through its king, up to and including the capture
  // of the pinning piece.
  if ((b.pinned & bb(from)) && !(LINE_RAYS[from][k] & bb(to)))
    return false;
  // No single move of another piece can answer two checkers.
  if (more_than_one(b.checkers))
    return false;
  if (!m.is_en_passant())
    return target_squares(b, b.checkers != 0) & bb(to);
  // En passant: the captured pawn may be the checker, and removing two pawns
  // from one line can expose the king; check_en_passant settles both.
  const Square captured = en_passant_victim(to, b.side_to_move);
  // The second test is needed when the pawn that just advanced gives check: capturing it lands
  // behind it, for example on 43 with the checker on 35, which target_squares does not contain.
  if ((target_squares(b, b.checkers != 0) & bb(to)) || (b.checkers && lsfb(b.checkers) == captured))
    return check_en_passant(m, b);
  return false;
}

// Squares held by pieces of `by` are included when another of its pieces covers them, so the set
// also shows what is defended.
Bitboard attacked_by(const Board& b, Colour by, Bitboard occ) {
  const Bitboard pawns = b.pieces(by, Pawn);
  // The file masks stop captures from wrapping round the edge: without them a white pawn on a2 (8)
  // would attack 8 + 7 = 15, which is h2.
  Bitboard attacked = by == White ? ((pawns & ~FILE_A) << 7) | ((pawns & ~FILE_H) << 9)
                                  : ((pawns & ~FILE_A) >> 9) | ((pawns & ~FILE_H) >> 7);
  for (Bitboard p = b.pieces(by, Knight); p;)
    attacked |= KNIGHT_ATTACKS[pop_lsb(p)];
  // Queens are in this loop and in the next, which together give their full reach.
  for (Bitboard p = b.pieces(by, Bishop) | b.pieces(by, Queen); p;)
    attacked |= get_bishop_attacks(pop_lsb(p), occ);
  for (Bitboard p = b.pieces(by, Rook) | b.pieces(by, Queen); p;)
    attacked |= get_rook_attacks(pop_lsb(p), occ);
  for (Bitboard p = b.pieces(by, King); p;)
    attacked |= KING_ATTACKS[pop_lsb(p)];
  return attacked;
}

}  // namespace tarvo
