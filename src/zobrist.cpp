#include "zobrist.hpp"

#include "board.hpp"
#include "move.hpp"
#include "random.hpp"

namespace {

struct AllKeys {
  KeyTable64x12 pieces{};
  std::array<std::uint64_t, 64> ep{};
  std::array<std::uint64_t, 16> castling{};
};

constexpr AllKeys make_keys() {
  // A fixed, well-mixed sequence: the keys are the same in every build.
  SplitMix64 ks{0x7A72766F2D6B6579ULL};
  AllKeys k{};
  for (auto& row : k.pieces)
    for (auto& v : row)
      v = ks.next();
  for (auto& v : k.ep)
    v = ks.next();
  for (auto& v : k.castling)
    v = ks.next();
  return k;
}

constexpr AllKeys KEYS = make_keys();
}  // namespace

const KeyTable64x12 PIECE_KEYS = KEYS.pieces;
const std::array<std::uint64_t, 64> EP_KEYS = KEYS.ep;
const std::array<std::uint64_t, 16> CASTLING_KEYS = KEYS.castling;

std::uint64_t hash(const Board& b) {
  std::uint64_t key = 0;
  for (int s = 0; s < 64; ++s)
    if (b.pieces_array[s] != NO_PIECE)
      key ^= KEYS.pieces[s][b.pieces_array[s]];
  if (b.en_passant != NO_SQUARE)
    key ^= KEYS.ep[b.en_passant];
  key ^= KEYS.castling[b.castling];
  if (b.side_to_move == Black)
    key ^= SIDE_KEY;
  return key;
}

std::uint64_t hash_update(std::uint64_t key, Move m, const Board& b) {
  const Square from = m.square_from(), to = m.square_to();
  const Piece p = b.pieces_array[from];
  key ^= KEYS.pieces[from][p] ^ KEYS.pieces[to][p];
  if (b.en_passant != NO_SQUARE)
    key ^= KEYS.ep[b.en_passant];
  if (b.pieces_array[to] != NO_PIECE)
    key ^= KEYS.pieces[to][b.pieces_array[to]];
  if (m.is_castling()) {
    CastlingRook r = castling_rook(to);
    key ^= KEYS.pieces[r.from][r.rook] ^ KEYS.pieces[r.to][r.rook];
  } else if (m.is_en_passant()) {
    const Colour us = piece_colour(p);
    key ^= KEYS.pieces[en_passant_victim(to, us)][make_piece(opponent(us), Pawn)];
  } else if (m.is_promotion()) {
    key ^= KEYS.pieces[to][p] ^ KEYS.pieces[to][make_piece(piece_colour(p), m.promoted_piece())];
  } else if (m.is_double_push(b)) {
    key ^= KEYS.ep[(from + to) / 2];
  }
  return key ^ SIDE_KEY;
}
