#include <gtest/gtest.h>

#include <initializer_list>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "board.hpp"
#include "move.hpp"
#include "movegen.hpp"
#include "perft.hpp"
#include "test_util.hpp"
#include "zobrist.hpp"

using namespace tarvo;

namespace {

// Two positions share a key exactly when they are the same for the search:
// placement, side to move, castling rights and en passant square; the move
// counters do not count.
TEST(Zobrist, KeySeparatesWhatMattersAndIgnoresTheRest) {
  struct Case {
    const char* what;
    const char* a;
    const char* b;
    bool same;
  };
  const char* BASE = "r3k2r/pp3ppp/8/3pP3/8/8/PP3PPP/R3K2R w KQkq d6 0 9";
  const Case cases[] = {
      {"move counters", BASE, "r3k2r/pp3ppp/8/3pP3/8/8/PP3PPP/R3K2R w KQkq d6 0 30", true},
      {"fifty-move counter", "4k3/8/8/8/8/8/8/R3K3 w - - 0 1", "4k3/8/8/8/8/8/8/R3K3 w - - 37 1", true},
      {"side to move", "4k3/8/8/8/8/8/8/R3K3 w - - 0 1", "4k3/8/8/8/8/8/8/R3K3 b - - 0 1", false},
      {"en passant square", BASE, "r3k2r/pp3ppp/8/3pP3/8/8/PP3PPP/R3K2R w KQkq - 0 9", false},
      {"white king side right", BASE, "r3k2r/pp3ppp/8/3pP3/8/8/PP3PPP/R3K2R w Qkq d6 0 9", false},
      {"white queen side right", BASE, "r3k2r/pp3ppp/8/3pP3/8/8/PP3PPP/R3K2R w Kkq d6 0 9", false},
      {"black king side right", BASE, "r3k2r/pp3ppp/8/3pP3/8/8/PP3PPP/R3K2R w KQq d6 0 9", false},
      {"black queen side right", BASE, "r3k2r/pp3ppp/8/3pP3/8/8/PP3PPP/R3K2R w KQk d6 0 9", false},
      {"no rights against some", "r3k2r/8/8/8/8/8/8/R3K2R w - - 0 1", "r3k2r/8/8/8/8/8/8/R3K2R w Kq - 0 1", false},
      {"kind of a piece", "4k3/8/8/8/8/8/8/N3K3 w - - 0 1", "4k3/8/8/8/8/8/8/B3K3 w - - 0 1", false},
      {"colour of a piece", "4k3/8/8/8/3N4/8/8/4K3 w - - 0 1", "4k3/8/8/8/3n4/8/8/4K3 w - - 0 1", false},
      {"square of a piece", "4k3/8/8/8/3N4/8/8/4K3 w - - 0 1", "4k3/8/8/8/4N3/8/8/4K3 w - - 0 1", false},
      {"a piece more", "4k3/8/8/8/3N4/8/8/4K3 w - - 0 1", "4k3/8/8/8/3NN3/8/8/4K3 w - - 0 1", false},
      // Two pieces that swap squares: each term alone would cancel out in a
      // key that ignored which piece stands where.
      {"two pieces swapped", "4k3/8/8/8/3NB3/8/8/4K3 w - - 0 1", "4k3/8/8/8/3BN3/8/8/4K3 w - - 0 1", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const Board a = Board::from(c.a), b = Board::from(c.b);
    EXPECT_EQ(a.hash_key == b.hash_key, c.same);
    EXPECT_EQ(a.hash_key, hash(a));
    EXPECT_EQ(b.hash_key, hash(b));
  }
}

// Different move orders to one position give one key; the same placement
// reached after the rights were lost does not.
TEST(Zobrist, TranspositionsMeetOnOneKey) {
  const auto key_after = [](std::string_view fen, std::initializer_list<const char*> moves) {
    Board b = Board::from(fen);
    for (const char* m : moves)
      play_unchecked(b, legal_move(b, m));
    return b.hash_key;
  };
  const std::string_view start = START_FEN;
  EXPECT_EQ(key_after(start, {"g1f3", "g8f6", "b1c3"}), key_after(start, {"b1c3", "g8f6", "g1f3"}));
  EXPECT_EQ(key_after(start, {"g1f3", "g8f6", "f3g1", "f6g8"}), Board::from(start).hash_key);
  EXPECT_EQ(key_after(start, {"g1f3", "b8c6", "b1c3", "g8f6"}),
            Board::from("r1bqkb1r/pppppppp/2n2n2/8/8/2N2N2/PPPPPPPP/R1BQKB1R w KQkq - 4 3").hash_key);
  const std::string_view corners = "r3k2r/8/8/8/8/8/8/R3K2R w KQkq - 0 1";
  const std::uint64_t rights_lost = key_after(corners, {"e1f1", "e8f8", "f1e1", "f8e8"});
  EXPECT_NE(rights_lost, Board::from(corners).hash_key);
  EXPECT_EQ(rights_lost, Board::from("r3k2r/8/8/8/8/8/8/R3K2R w - - 4 3").hash_key);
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
  int castling[2][2] = {};      // [colour][queen side]
  int en_passant[2] = {};       // [colour]
  int promotion[2][4][2] = {};  // [colour][promotion code][capture]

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
    // The key update of each move, with the castling term exchanged by
    // hand, against the key from scratch; and make-move's own key.
    const std::string fault = walk_moves(b, 2, [&](const Board& before, Move m, const Board& after) -> std::string {
      cov.note(m, before);
      const std::uint64_t updated = hash_update(before.hash_key, m, before);
      if ((updated ^ CASTLING_KEYS[before.castling] ^ CASTLING_KEYS[after.castling]) != hash(after))
        return "hash_update disagrees with the key from scratch";
      if (after.hash_key != hash(after))
        return "make-move's key disagrees with the key from scratch";
      if (after.history[after.ply] != after.hash_key)
        return "the history does not end with the key";
      return {};
    });
    ASSERT_EQ(fault, "");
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
