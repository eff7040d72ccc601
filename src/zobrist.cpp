#include "zobrist.hpp"

#include "board.hpp"
#include "move.hpp"
#include "util/random.hpp"

namespace tarvo {

namespace {

struct AllKeys {
  KeyTable64x12 pieces{};
  std::array<std::uint64_t, 64> ep{};
  std::array<std::uint64_t, 16> castling{};
  // Chess960: a right whose rook starts off the corner of standard chess
  // adds the key of its file, so that rights to different rooks differ.
  std::array<std::array<std::uint64_t, 8>, CASTLING_RIGHTS> rook_files{};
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
  // Drawn after the others, which therefore stay what they always were.
  for (auto& row : k.rook_files)
    for (auto& v : row)
      v = ks.next();
  return k;
}

constexpr AllKeys KEYS = make_keys();
}  // namespace

const KeyTable64x12 PIECE_KEYS = KEYS.pieces;
const std::array<std::uint64_t, 64> EP_KEYS = KEYS.ep;
const std::array<std::uint64_t, 16> CASTLING_KEYS = KEYS.castling;

std::array<std::uint64_t, 16> castling_keys(const std::array<Square, CASTLING_RIGHTS>& rooks) {
  std::array<std::uint64_t, CASTLING_RIGHTS> own{};
  for (std::size_t i = 0; i < CASTLING_RIGHTS; ++i) {
    const unsigned corner = i % 2 == 0 ? 7 : 0;
    if (rooks[i] != NO_SQUARE && file_of(rooks[i]) != corner)
      own[i] = KEYS.rook_files[i][file_of(rooks[i])];
  }
  std::array<std::uint64_t, 16> keys{};
  for (std::size_t rights = 0; rights < 16; ++rights) {
    keys[rights] = KEYS.castling[rights];
    for (std::size_t i = 0; i < CASTLING_RIGHTS; ++i)
      if (rights & (1u << i))
        keys[rights] ^= own[i];
  }
  return keys;
}

std::uint64_t hash(const Board& b) {
  std::uint64_t key = 0;
  for (int s = 0; s < 64; ++s)
    if (b.pieces_array[s] != NO_PIECE)
      key ^= KEYS.pieces[s][b.pieces_array[s]];
  if (b.en_passant != NO_SQUARE)
    key ^= KEYS.ep[b.en_passant];
  key ^= b.castle.keys[b.castling];
  if (b.side_to_move == Black)
    key ^= SIDE_KEY;
  return key;
}

std::uint64_t hash_update(std::uint64_t key, Move m, const Board& b) {
  const Square from = m.square_from(), to = m.square_to();
  const Piece p = b.pieces_array[from];
  key ^= KEYS.pieces[from][p] ^ KEYS.pieces[to][p] ^ SIDE_KEY;
  if (b.en_passant != NO_SQUARE)
    key ^= KEYS.ep[b.en_passant];
  if (m.is_castling()) {
    // The king's destination may hold the rook: nothing is captured.
    const CastlingRook r = castling_rook(b, to);
    return key ^ KEYS.pieces[r.from][r.rook] ^ KEYS.pieces[r.to][r.rook];
  }
  if (b.pieces_array[to] != NO_PIECE)
    key ^= KEYS.pieces[to][b.pieces_array[to]];
  if (m.is_en_passant()) {
    const Colour us = piece_colour(p);
    key ^= KEYS.pieces[en_passant_victim(to, us)][make_piece(opponent(us), Pawn)];
  } else if (m.is_promotion()) {
    key ^= KEYS.pieces[to][p] ^ KEYS.pieces[to][make_piece(piece_colour(p), m.promoted_piece())];
  } else if (m.is_double_push(b)) {
    key ^= KEYS.ep[(from + to) / 2];
  }
  return key;
}

}  // namespace tarvo
