#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <initializer_list>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "board.hpp"
#include "move.hpp"
#include "movegen.hpp"
#include "perft.hpp"
#include "test_util.hpp"
#include "text.hpp"

using namespace tarvo;

namespace {

std::vector<std::string> texts(const MoveList& list) {
  std::vector<std::string> out;
  for (Move m : list.moves) {
    if (m.is_null())
      break;
    out.push_back(m.uci());
  }
  return out;
}

std::vector<Move> moves_of(const MoveList& list) {
  std::vector<Move> out;
  for (Move m : list.moves) {
    if (m.is_null())
      break;
    out.push_back(m);
  }
  return out;
}

// Moves of `all` for which `keep` holds, in order.
template <class Keep>
std::vector<std::string> filtered(const MoveList& all, Keep keep) {
  std::vector<std::string> out;
  for (Move m : moves_of(all))
    if (keep(m))
      out.push_back(m.uci());
  return out;
}

using Texts = std::vector<std::string>;

// The lists of a position in generation order: every pseudo-legal move, the
// captures alone, the legal moves. An empty column is not checked.
TEST(MoveGen, ListsInGenerationOrder) {
  using Column = std::optional<Texts>;
  struct Case {
    const char* name;
    std::string_view fen;
    Column all, captures, legal;
  };
  const Texts START_MOVES = {"a2a3", "a2a4", "b2b3", "b2b4", "c2c3", "c2c4", "d2d3", "d2d4", "e2e3", "e2e4",
                             "f2f3", "f2f4", "g2g3", "g2g4", "h2h3", "h2h4", "b1a3", "b1c3", "g1f3", "g1h3"};
  const Texts BLACK_START_MOVES = {"a7a6", "a7a5", "b7b6", "b7b5", "c7c6", "c7c5", "d7d6", "d7d5", "e7e6", "e7e5",
                                   "f7f6", "f7f5", "g7g6", "g7g5", "h7h6", "h7h5", "b8a6", "b8c6", "g8f6", "g8h6"};
  const Texts WHITE_PROMOTION_CAPTURES = {"b7a8q", "b7a8r", "b7a8b", "b7a8n", "b7c8q", "b7c8r", "b7c8b", "b7c8n"};
  const Texts WHITE_KING = {"e1d1", "e1f1", "e1d2", "e1e2", "e1f2"};
  const auto join = [](std::initializer_list<Texts> parts) {
    Texts all;
    for (const Texts& p : parts)
      all.insert(all.end(), p.begin(), p.end());
    return all;
  };
  const Case cases[] = {
      {"start position", START_FEN, START_MOVES, Texts{}, START_MOVES},
      {"black's first move", "rnbqkbnr/pppppppp/8/8/4P3/8/PPPP1PPP/RNBQKBNR b KQkq e3 0 1", BLACK_START_MOVES, Texts{},
       BLACK_START_MOVES},
      // Promotions queen first, pushes before captures.
      {"white promotions",
       "r1n1k3/1P6/8/8/8/8/8/4K3 w - - 0 1",
       join({{"b7b8q", "b7b8r", "b7b8b", "b7b8n"}, WHITE_PROMOTION_CAPTURES, WHITE_KING}),
       WHITE_PROMOTION_CAPTURES,
       {}},
      {"black promotions",
       "4k3/8/8/8/8/8/1p6/R1N1K3 b - - 0 1",
       Texts{"b2b1q", "b2b1r", "b2b1b", "b2b1n", "b2a1q", "b2a1r", "b2a1b", "b2a1n", "b2c1q", "b2c1r", "b2c1b", "b2c1n",
             "e8d7", "e8e7", "e8f7", "e8d8", "e8f8"},
       {},
       {}},
      // A blocked seventh-rank pawn has only its captures.
      {"blocked promotion",
       "rnn1k3/1P6/8/8/8/8/8/4K3 w - - 0 1",
       join({WHITE_PROMOTION_CAPTURES, WHITE_KING}),
       WHITE_PROMOTION_CAPTURES,
       {}},
      {"white en passant",
       "4k3/8/8/P1PpP3/8/8/8/4K3 w - d6 0 2",
       join({{"a5a6", "c5c6", "e5e6", "c5d6", "e5d6"}, WHITE_KING}),
       Texts{"c5d6", "e5d6"},
       {}},
      {"black en passant",
       "4k3/8/8/8/3pPp1p/8/8/4K3 b - e3 0 1",
       Texts{"d4d3", "f4f3", "h4h3", "d4e3", "f4e3", "e8d7", "e8e7", "e8f7", "e8d8", "e8f8"},
       Texts{"d4e3", "f4e3"},
       {}},
      // Without the square, the same pawns have no capture.
      {"no en passant square", "4k3/8/8/P1PpP3/8/8/8/4K3 w - - 0 2", {}, Texts{}, {}},
      // The en passant capture a rank-and-file-only test would refuse.
      {"en passant beside a rook",
       "2r1k3/8/8/1Pp5/8/8/8/2K5 w - c6 0 2",
       {},
       {},
       Texts{"b5b6", "b5c6", "c1b1", "c1d1", "c1b2", "c1c2", "c1d2"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Board b = Board::from(c.fen);
    if (c.all) {
      EXPECT_EQ(texts(gen_moves<false>(b)), *c.all);
    }
    if (c.captures) {
      EXPECT_EQ(texts(gen_moves<true>(b)), *c.captures);
    }
    if (c.legal) {
      EXPECT_EQ(texts(gen_legal(b)), *c.legal);
    }
  }
  for (std::string_view fen : {"4k3/8/8/P1PpP3/8/8/8/4K3 w - d6 0 2", "4k3/8/8/8/3pPp1p/8/8/4K3 b - e3 0 1"}) {
    Board b = Board::from(fen);
    for (Move m : moves_of(gen_moves<true>(b)))
      EXPECT_TRUE(m.is_en_passant()) << m.uci() << " in " << fen;
  }
}

TEST(MoveGen, Castling) {
  struct Case {
    std::string_view fen;
    Texts generated, legal;
  };
  const Case cases[] = {
      {"r3k2r/8/8/8/8/8/8/R3K2R w KQkq - 0 1", {"e1g1", "e1c1"}, {"e1g1", "e1c1"}},
      {"r3k2r/8/8/8/8/8/8/R3K2R b KQkq - 0 1", {"e8g8", "e8c8"}, {"e8g8", "e8c8"}},
      {"r3k2r/8/8/8/8/8/8/R3K2R w Kkq - 0 1", {"e1g1"}, {"e1g1"}},
      {"r3k2r/8/8/8/8/8/8/R3K2R b KQq - 0 1", {"e8c8"}, {"e8c8"}},
      // Passing square attacked: not generated.
      {"r3k2r/8/8/8/8/8/5r2/R3K2R w KQkq - 0 1", {"e1c1"}, {"e1c1"}},
      {"r3k2r/8/8/8/8/8/3r4/R3K2R w KQkq - 0 1", {"e1g1"}, {"e1g1"}},
      {"r3k2r/5R2/8/8/8/8/8/R3K2R b KQkq - 0 1", {"e8c8"}, {"e8c8"}},
      // King in check: nothing.
      {"r3k2r/8/8/8/8/8/4r3/R3K2R w KQkq - 0 1", {}, {}},
      {"r3k2r/8/8/8/8/8/8/4RK2 b kq - 0 1", {}, {}},
      // Destination attacked: generated, then refused by the legality test.
      {"r3k2r/8/8/8/8/8/2r5/R3K2R w KQkq - 0 1", {"e1g1", "e1c1"}, {"e1g1"}},
      {"r3k2r/8/8/8/8/8/6r1/R3K2R w KQkq - 0 1", {"e1g1", "e1c1"}, {"e1c1"}},
      {"r3k2r/2R5/8/8/8/8/8/R3K2R b KQkq - 0 1", {"e8g8", "e8c8"}, {"e8g8"}},
      // b1 only has to be empty, not safe.
      {"r3k2r/8/8/8/8/8/1r6/R3K2R w KQkq - 0 1", {"e1g1", "e1c1"}, {"e1g1", "e1c1"}},
      {"r3k2r/8/8/8/8/8/8/RN2K2R w KQkq - 0 1", {"e1g1"}, {"e1g1"}},
      {"r3k2r/8/8/8/8/8/8/R3KN1R w KQkq - 0 1", {"e1c1"}, {"e1c1"}},
      {"r3k2r/8/8/8/8/8/8/R3K1NR w KQkq - 0 1", {"e1c1"}, {"e1c1"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.fen));
    Board b = Board::from(c.fen);
    auto is_castle = [](Move m) { return m.is_castling(); };
    EXPECT_EQ(filtered(gen_moves<false>(b), is_castle), c.generated);
    EXPECT_EQ(filtered(gen_legal(b), is_castle), c.legal);
    EXPECT_TRUE(filtered(gen_moves<true>(b), is_castle).empty());
  }
}

// Generation order: pawn pushes, castling, pawn captures, knights, bishops,
// rooks, queens, king; pieces from a1 upward, targets from a1 upward
// (a pawn's single push before its double push, king side before queen
// side), promotions queen, rook, bishop, knight.
struct OrderKey {
  int group, from, target, promotion;
  auto operator<=>(const OrderKey&) const = default;
};

OrderKey order_key(Move m, const Board& b) {
  static constexpr int PROMOTION_RANK[4] = {3, 2, 1, 0};  // n, b, r, q
  const Piece p = m.piece_moved(b);
  const PieceType t = piece_type(p);
  const int from = m.square_from(), to = m.square_to();
  const int promo = m.is_promotion() ? PROMOTION_RANK[m.promoted_piece() - Knight] : 0;
  if (m.is_castling())
    return {1, from, file_of(m.square_to()) == 6 ? 0 : 1, 0};
  if (t == Pawn && file_of(m.square_from()) == file_of(m.square_to()))
    return {0, from, std::abs(to - from), promo};
  if (t == Pawn)
    return {2, from, to, promo};
  return {2 + t, from, to, 0};
}

TEST(MoveGen, OrderAndCapturesOnlyAcrossTheSuite) {
  std::vector<std::string_view> fens = {"4k3/8/8/P1PpP3/8/8/8/4K3 w - d6 0 2"};
  for (const PerftCase& pc : PERFT_SUITE)
    fens.push_back(pc.fen);
  for (std::string_view fen : fens) {
    SCOPED_TRACE(std::string(fen));
    Board root = Board::from(fen);
    // The root and every position one legal move away.
    std::vector<Board> boards = {root};
    for (Move m : moves_of(gen_legal(root))) {
      Board child = root;
      play_unchecked(child, m);
      boards.push_back(child);
    }
    for (const Board& b : boards) {
      const MoveList all = gen_moves<false>(b);
      const std::vector<Move> list = moves_of(all);
      for (std::size_t i = 1; i < list.size(); ++i)
        ASSERT_LT(order_key(list[i - 1], b), order_key(list[i], b))
            << list[i - 1].uci() << " before " << list[i].uci() << " in " << b.fen();
      for (Move m : list) {
        ASSERT_EQ(b.get_piece_at(m.square_from()) < 6 ? White : Black, b.side_to_move) << m.uci();
        ASSERT_EQ(b.us() & bb(m.square_to()), 0u) << m.uci();
      }
      // Captures only: exactly the captures and en passant captures of the
      // full list, in the same order.
      EXPECT_EQ(texts(gen_moves<true>(b)), filtered(all, [&](Move m) { return m.is_capture(b) || m.is_en_passant(); }))
          << b.fen();
    }
  }
}

// The suite's positions and every position one legal move from them.
std::vector<Board> suite_and_children() {
  std::vector<Board> boards;
  for (const PerftCase& pc : PERFT_SUITE) {
    const Board root = Board::from(pc.fen);
    boards.push_back(root);
    Board walk = root;
    for (Move m : moves_of(gen_legal(walk))) {
      Board child = root;
      play_unchecked(child, m);
      boards.push_back(child);
    }
  }
  return boards;
}

// The staged picker generates the moves in parts: together they must be the
// full list, each part in the full list's order.
TEST(MoveGen, PartsSplitTheFullListInOrder) {
  std::size_t with_quiet_promotions = 0;
  for (const Board& b : suite_and_children()) {
    SCOPED_TRACE(b.fen());
    const MoveList all = gen_moves<false>(b);
    const auto noisy = [&](Move m) { return m.is_tactical(b); };
    MoveList part;
    gen_noisy(part, b, 0);
    EXPECT_EQ(texts(part), filtered(all, noisy));
    part = MoveList{};
    gen_quiets(part, b, 0);
    EXPECT_EQ(texts(part), filtered(all, [&](Move m) { return !noisy(m); }));
    part = MoveList{};
    gen_captures(part, b, 0);
    EXPECT_EQ(texts(part), texts(gen_moves<true>(b)));
    // Quiescence's part: the queen promotions that capture nothing, then the captures.
    part = MoveList{};
    gen_quiescence(part, b, 0);
    std::vector<std::string> quiescence =
        filtered(all, [&](Move m) { return m.is_promotion() && m.promoted_piece() == Queen && !m.is_capture(b); });
    with_quiet_promotions += !quiescence.empty();
    for (const std::string& m : texts(gen_moves<true>(b)))
      quiescence.push_back(m);
    EXPECT_EQ(texts(part), quiescence);
  }
  EXPECT_GT(with_quiet_promotions, 0u);
}

// Every 16-bit move code, from the suite's positions and their children:
// exactly the generated moves are pseudo-legal, whatever the other codes
// hold (wrong flags, promotion bits on a plain move, blocked or empty paths).
TEST(MoveGen, PseudoLegalIsExactlyTheGeneratedMoves) {
  std::size_t positions = 0;
  for (const Board& b : suite_and_children()) {
    std::vector<bool> generated(1 << 16);
    for (Move m : moves_of(gen_moves<false>(b)))
      generated[m.data] = true;
    for (std::uint32_t code = 0; code < (1 << 16); ++code)
      ASSERT_EQ(is_pseudo_legal(b, Move(std::uint16_t(code))), generated[code])
          << Move(std::uint16_t(code)).uci() << " flags " << (code >> 12) << " in " << b.fen();
    ++positions;
  }
  EXPECT_GT(positions, 500u);
}

TEST(MoveGen, NoLegalMoves) {
  const std::string_view fens[] = {
      "rnb1kbnr/pppp1ppp/8/4p3/6Pq/5P2/PPPPP2P/RNBQKBNR w KQkq - 1 3",  // checkmate
      "3R2k1/5ppp/8/8/8/8/8/6K1 b - - 0 1",                             // checkmate
      "7k/5Q2/6K1/8/8/8/8/8 b - - 0 1",                                 // stalemate
      "k7/8/1Q6/8/8/8/8/7K b - - 0 1",                                  // stalemate
      "8/8/8/8/8/5k2/5p2/5K2 w - - 0 1",                                // stalemate
  };
  for (std::string_view fen : fens) {
    Board b = Board::from(fen);
    EXPECT_FALSE(texts(gen_moves<false>(b)).empty()) << fen;
    EXPECT_TRUE(texts(gen_legal(b)).empty()) << fen;
  }
}

TEST(AttackQueries, IsAttacked) {
  struct Case {
    std::string_view fen;
    Square square;
    Colour by;
    bool attacked;
  };
  const Case cases[] = {
      {"4k3/8/8/3p4/4P3/8/8/4K3 w - - 0 1", C4, Black, true},
      {"4k3/8/8/3p4/4P3/8/8/4K3 w - - 0 1", E4, Black, true},
      {"4k3/8/8/3p4/4P3/8/8/4K3 w - - 0 1", D4, Black, false},
      {"4k3/8/8/3p4/4P3/8/8/4K3 w - - 0 1", D5, White, true},
      {"4k3/8/8/3p4/4P3/8/8/4K3 w - - 0 1", F5, White, true},
      {"4k3/8/8/3p4/4P3/8/8/4K3 w - - 0 1", E5, White, false},
      {"4k3/8/8/3p4/4P3/8/8/4K3 w - - 0 1", D3, White, false},
      {"4k3/8/8/8/8/8/8/1N2K3 w - - 0 1", C3, White, true},
      {"4k3/8/8/8/8/8/8/1N2K3 w - - 0 1", B3, White, false},
      // The king is an attacker too, so kings never end up adjacent.
      {"4k3/8/8/8/8/8/8/4K3 w - - 0 1", D2, White, true},
      {"4k3/8/8/8/8/8/8/4K3 w - - 0 1", E3, White, false},
      {"4k3/8/8/8/8/8/8/4K3 w - - 0 1", F7, Black, true},
      // Sliders stop at the first piece of either colour.
      {"4k3/8/8/8/8/2P5/8/B3K3 w - - 0 1", C3, White, true},
      {"4k3/8/8/8/8/2P5/8/B3K3 w - - 0 1", E5, White, false},
      {"4k3/8/8/8/8/2p5/8/B3K3 w - - 0 1", D4, White, false},
      {"4k3/8/8/8/8/8/8/R3K3 w - - 0 1", A8, White, true},
      {"4k3/8/8/8/8/8/8/R3K3 w - - 0 1", B2, White, false},
      {"4k3/8/8/8/8/8/8/Q3K3 w - - 0 1", H8, White, true},
      {"4k3/8/8/8/8/8/8/Q3K3 w - - 0 1", A8, White, true},
      {"4k3/8/8/8/8/8/8/Q3K3 w - - 0 1", B3, White, false},
      {"4k3/8/8/8/8/8/8/Q3K3 w - - 0 1", C1, White, true},
      {"4k3/8/8/8/8/8/8/Q3K3 w - - 0 1", G1, White, false},
  };
  for (const Case& c : cases)
    EXPECT_EQ(is_attacked(c.square, c.by, Board::from(c.fen)), c.attacked)
        << c.fen << " " << coordinate(c.square) << " by " << (c.by == White ? "white" : "black");
}

// The whole attack map of a side is the squares each of which is attacked,
// across the perft suite's positions, for both colours.
TEST(AttackQueries, AttackedByIsEverySquareAttacked) {
  for (const PerftCase& pc : PERFT_SUITE) {
    const Board b = Board::from(pc.fen);
    for (Colour c : {White, Black}) {
      Bitboard expected = 0;
      for (Square s = Square(0); s < 64; s = Square(s + 1))
        if (is_attacked(s, c, b))
          expected |= bb(s);
      EXPECT_EQ(attacked_by(b, c), expected) << pc.fen << (c == White ? " by white" : " by black");
    }
  }
}

TEST(AttackQueries, GetAttackersWithChangedOccupancy) {
  const Board b = Board::from("3rk3/8/8/2n5/8/4N3/3R4/1B1QK3 w - - 0 1");
  const Bitboard occ = b.all();
  // Black rook d8: the white rook on d2 sees it, the queen behind does not.
  EXPECT_EQ((attackers_to(b, D8, occ) & b.occupancies[White]), bb(D2));
  // With the rook lifted off, the queen behind it shows through (the rook
  // itself is still taken from the piece sets).
  EXPECT_EQ((attackers_to(b, D8, occ ^ bb(D2)) & b.occupancies[White]), bb(D1) | bb(D2));
  // Every kind of attacker, both colours.
  EXPECT_EQ((attackers_to(b, D3, occ) & b.occupancies[White]), bb(B1) | bb(D2));
  EXPECT_EQ((attackers_to(b, D3, occ) & b.occupancies[Black]), bb(C5) | bb(D8));
  EXPECT_EQ((attackers_to(b, E4, occ) & b.occupancies[Black]), bb(C5));
  EXPECT_EQ((attackers_to(b, D5, occ) & b.occupancies[White]), bb(E3) | bb(D2));
  EXPECT_EQ((attackers_to(b, F2, occ) & b.occupancies[White]), bb(E1) | bb(D2));
  EXPECT_EQ((attackers_to(b, D7, occ) & b.occupancies[Black]), bb(D8) | bb(E8) | bb(C5));
  // With nothing in the way, every slider on a line reaches.
  EXPECT_EQ((attackers_to(b, D5, 0) & b.occupancies[White]), bb(E3) | bb(D2) | bb(D1));
}

}  // namespace
