#include <gtest/gtest.h>

#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "board.hpp"
#include "move.hpp"
#include "movegen.hpp"
#include "perft.hpp"
#include "zobrist.hpp"

namespace {

TEST(Zobrist, StartKeyIsPiecesAndAllRights) {
  const Board b = Board::from(START_FEN);
  std::uint64_t expected = CASTLING_KEYS[15];
  const Piece back_rank[8] = {WR, WN, WB, WQ, WK, WB, WN, WR};
  for (int f = 0; f < 8; ++f) {
    expected ^= PIECE_KEYS[f][back_rank[f]];
    expected ^= PIECE_KEYS[8 + f][WP];
    expected ^= PIECE_KEYS[48 + f][BP];
    expected ^= PIECE_KEYS[56 + f][back_rank[f] + 6];
  }
  EXPECT_EQ(hash(b), expected);
  EXPECT_EQ(b.hash_key, expected);
}

TEST(Zobrist, SideEnPassantAndCastlingTerms) {
  const Board white = Board::from("4k3/8/8/8/3Pp3/8/8/4K3 w - - 0 1");
  const Board black = Board::from("4k3/8/8/8/3Pp3/8/8/4K3 b - - 0 1");
  const Board black_ep = Board::from("4k3/8/8/8/3Pp3/8/8/4K3 b - d3 0 1");
  EXPECT_EQ(white.hash_key ^ black.hash_key, SIDE_KEY);
  EXPECT_EQ(black.hash_key ^ black_ep.hash_key, EP_KEYS[D3]);

  // Every set of rights has its own key, also the empty one.
  const Board none = Board::from("r3k2r/8/8/8/8/8/8/R3K2R w - - 0 1");
  const Board some = Board::from("r3k2r/8/8/8/8/8/8/R3K2R w Kq - 0 1");
  EXPECT_EQ(none.hash_key ^ some.hash_key, CASTLING_KEYS[0] ^ CASTLING_KEYS[9]);
  std::uint64_t pieces_only = 0;
  for (int s = 0; s < 64; ++s)
    if (none.pieces_array[s] != NO_PIECE)
      pieces_only ^= PIECE_KEYS[s][none.pieces_array[s]];
  EXPECT_EQ(none.hash_key, pieces_only ^ CASTLING_KEYS[0]);
}

TEST(Zobrist, KeysAreDistinctAndNonZero) {
  std::set<std::uint64_t> seen;
  std::size_t total = 0;
  auto add = [&](std::uint64_t k) {
    EXPECT_NE(k, 0u);
    seen.insert(k);
    ++total;
  };
  for (const auto& row : PIECE_KEYS)
    for (std::uint64_t k : row)
      add(k);
  for (std::uint64_t k : EP_KEYS)
    add(k);
  for (std::uint64_t k : CASTLING_KEYS)
    add(k);
  EXPECT_EQ(total, 848u);
  EXPECT_EQ(seen.size(), 848u);
  EXPECT_EQ(seen.count(SIDE_KEY), 0u);
}

// What kinds of move a walk went through, so a walk that silently misses a
// kind (say, black under-promotions with capture) fails loudly.
struct Coverage {
  int quiet = 0, capture = 0, double_push = 0;
  int castling[2][2] = {};       // [colour][queen side]
  int en_passant[2] = {};        // [colour]
  int promotion[2][4][2] = {};   // [colour][promotion code][capture]

  void note(Move m, const Board& b) {
    const Colour us = b.side_to_move;
    if (m.is_castling())
      ++castling[us][m.square_to() == C1 || m.square_to() == C8];
    else if (m.is_en_passant())
      ++en_passant[us];
    else if (m.is_promotion())
      ++promotion[us][m.promoted_piece() - Knight][m.is_capture(b)];
    else if (m.is_double_push(b))
      ++double_push;
    else if (m.is_capture(b))
      ++capture;
    else
      ++quiet;
  }
};

// Walks every legal move to `depth` and checks the incremental key against
// the key from scratch after each one, with the castling term exchanged by
// hand as well as through make-move.
void walk_keys(Board& b, unsigned depth, Coverage& cov) {
  if (depth == 0)
    return;
  MoveList list = gen_legal(b);
  for (Move m : list.moves) {
    if (m.is_null())
      break;
    cov.note(m, b);
    const std::uint64_t before = b.hash_key;
    const std::uint8_t rights_before = b.castling;
    const std::uint64_t updated = hash_update(before, m, b);
    const std::string where = b.fen();
    Commit c = play_unchecked(b, m);
    const std::uint64_t scratch = hash(b);
    ASSERT_EQ(updated ^ CASTLING_KEYS[rights_before] ^ CASTLING_KEYS[b.castling], scratch)
        << m.uci() << " in " << where;
    ASSERT_EQ(b.hash_key, scratch) << m.uci() << " in " << where;
    ASSERT_EQ(b.history[b.ply], scratch) << m.uci() << " in " << where;
    walk_keys(b, depth - 1, cov);
    if (::testing::Test::HasFatalFailure())
      return;
    undo_move(b, m, c);
    ASSERT_EQ(b.hash_key, before) << m.uci() << " in " << where;
  }
}

TEST(Zobrist, IncrementalKeyMatchesScratchAfterEveryMove) {
  std::vector<std::string_view> fens;
  for (const PerftCase& pc : PERFT_SUITE)
    fens.push_back(pc.fen);
  // En passant for both colours straight away.
  fens.push_back("4k3/8/8/2PpP3/8/8/8/4K3 w - d6 0 2");
  fens.push_back("4k3/8/8/8/3pPp2/8/8/4K3 b - e3 0 1");
  Coverage cov;
  for (std::string_view fen : fens) {
    SCOPED_TRACE(std::string(fen));
    Board b = Board::from(fen);
    walk_keys(b, 2, cov);
    ASSERT_FALSE(HasFatalFailure());
  }
  EXPECT_GT(cov.quiet, 0);
  EXPECT_GT(cov.capture, 0);
  EXPECT_GT(cov.double_push, 0);
  for (int c = 0; c < 2; ++c) {
    SCOPED_TRACE(c == White ? "white" : "black");
    EXPECT_GT(cov.castling[c][0], 0);
    EXPECT_GT(cov.castling[c][1], 0);
    EXPECT_GT(cov.en_passant[c], 0);
    for (int code = 0; code < 4; ++code) {
      EXPECT_GT(cov.promotion[c][code][0], 0) << code;
      EXPECT_GT(cov.promotion[c][code][1], 0) << code;
    }
  }
}

TEST(Zobrist, DoubleStepSetsTheEnPassantTermEvenWithoutCapturer) {
  Board b = Board::from(START_FEN);
  const Move e2e4 = Move::from_flags(E2, E4, FLAG_NORMAL);
  play_unchecked(b, e2e4);
  EXPECT_EQ(b.en_passant, E3);
  EXPECT_EQ(b.hash_key, hash(b));
  // The term goes with the next move.
  play_unchecked(b, Move::from_flags(G8, F6, FLAG_NORMAL));
  EXPECT_EQ(b.en_passant, NO_SQUARE);
  EXPECT_EQ(b.hash_key, hash(b));
  EXPECT_EQ(b.hash_key, Board::from("rnbqkb1r/pppppppp/5n2/8/4P3/8/PPPP1PPP/RNBQKBNR w KQkq - 1 2").hash_key);
}

}  // namespace
