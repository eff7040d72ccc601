#include <gtest/gtest.h>

#include <cctype>
#include <cstdlib>
#include <string>
#include <vector>

#include "board.hpp"
#include "eval.hpp"
#include "test_util.hpp"

using namespace tarvo;

namespace {

const char* const START = "rnbqkbnr/pppppppp/8/8/8/8/PPPPPPPP/RNBQKBNR w KQkq - 0 1";

}  // namespace

TEST(Eval, SquaredCrelu) {
  struct Case {
    std::int16_t lane;
    std::int32_t expected;
  };
  const Case cases[] = {{-32768, 0},  {-1, 0},      {0, 0},       {1, 1},        {16, 256},
                        {254, 64516}, {255, 65025}, {256, 65025}, {32767, 65025}};
  for (const Case& c : cases)
    EXPECT_EQ(squared_crelu(c.lane), c.expected) << c.lane;
}

TEST(Eval, SufficientMaterial) {
  struct Case {
    const char* fen;
    bool white, black;
  };
  const Case cases[] = {
      {"4k3/8/8/8/8/8/8/4K3 w - - 0 1", false, false},
      {"4k3/8/8/8/8/8/8/2BNK3 w - - 0 1", false, false},
      {"4k3/8/8/8/8/8/8/1NN1K3 w - - 0 1", false, false},
      {"4k3/8/8/8/8/8/8/NNN1K3 w - - 0 1", true, false},
      {"4k3/8/8/8/8/8/8/1BB1K3 w - - 0 1", true, false},
      // Two bishops on squares of one colour still count.
      {"4k3/8/8/8/8/8/8/B1B1K3 w - - 0 1", true, false},
      {"4k3/8/8/8/8/8/8/1NNBK3 w - - 0 1", false, false},
      {"4k3/8/8/8/8/8/8/R3K3 w - - 0 1", true, false},
      {"4k3/p7/8/8/8/8/8/4K3 w - - 0 1", false, true},
      {"3qk3/8/8/8/8/8/8/4K3 w - - 0 1", false, true},
      {START, true, true},
  };
  for (const Case& c : cases) {
    Board b = Board::from(c.fen);
    EXPECT_EQ(side_has_sufficient_material(b, White), c.white) << c.fen;
    EXPECT_EQ(side_has_sufficient_material(b, Black), c.black) << c.fen;
  }
}

TEST(Eval, MaterialRuleBoundsTheNetwork) {
  struct Case {
    const char* fen;
    int bound;     // -1: at most 0, +1: at least 0
    int raw_sign;  // sign the network alone gives, so the bound does real work (0: not checked)
  };
  const Case cases[] = {
      {"4k3/8/8/8/8/8/8/4K3 w - - 0 1", -1, 0},
      {"4k3/8/8/8/8/8/8/4K3 b - - 0 1", -1, 0},
      // The stronger side to move cannot win with bishop and knight...
      {"4k3/8/8/8/8/8/8/2BNK3 w - - 0 1", -1, +1},
      // ...and the lone king to move is not told it is winning either.
      {"4k3/8/8/8/8/8/8/2BNK3 b - - 0 1", -1, -1},
      {"4k3/8/8/8/8/8/8/R3K3 w - - 0 1", +1, +1},
      // The lone king to move against a rook: never shown as winning.
      {"4k3/8/8/8/8/8/8/R3K3 b - - 0 1", -1, -1},
  };
  for (const Case& c : cases) {
    Board b = Board::from(c.fen);
    std::int32_t raw = Accumulator::from_board(b).evaluate(b.side_to_move);
    std::int32_t e = evaluate(b);
    if (c.bound < 0) {
      EXPECT_LE(e, 0) << c.fen;
    } else {
      EXPECT_GE(e, 0) << c.fen;
    }
    if (c.raw_sign != 0) {
      EXPECT_EQ(raw > 0 ? 1 : raw < 0 ? -1 : 0, c.raw_sign) << c.fen << " network score " << raw;
    }
    // Where the bound does not bite, the network's score passes unchanged.
    if ((c.bound < 0 && raw <= 0) || (c.bound > 0 && raw >= 0)) {
      EXPECT_EQ(e, raw) << c.fen;
    }
  }
}

TEST(Eval, ColourFlipGivesTheSameScore) {
  const char* const fens[] = {
      START,
      "rnbqkbnr/pppppppp/8/8/4P3/8/PPPP1PPP/RNBQKBNR b KQkq e3 0 1",
      "r3k2r/p1ppqpb1/bn2pnp1/3PN3/1p2P3/2N2Q1p/PPPBBPPP/R3K2R w KQkq - 0 1",
      "8/2p5/3p4/KP5r/1R3p1k/8/4P1P1/8 w - - 0 1",
      "rnbq1k1r/pp1Pbppp/2p5/8/2B5/8/PPP1NnPP/RNBQK2R w KQ - 1 8",
      "r4rk1/1pp1qppp/p1np1n2/2b1p1B1/2B1P1b1/P1NP1N2/1PP1QPPP/R4RK1 w - - 0 10",
      "6k1/5ppp/8/8/8/8/1Q3PPP/6K1 b - - 0 40",
  };
  for (const char* fen : fens) {
    Board b = Board::from(fen);
    Board f = Board::from(colour_flipped(fen));
    EXPECT_EQ(Accumulator::from_board(b).white, Accumulator::from_board(f).black) << fen;
    EXPECT_EQ(Accumulator::from_board(b).black, Accumulator::from_board(f).white) << fen;
    EXPECT_EQ(evaluate(b), evaluate(f)) << fen;
  }
}

TEST(Eval, BuiltInNetworkScoresLikeAChessPlayer) {
  // Level, within a pawn. A trained net gives the start position a small
  // edge to one side: the self-play records begin after the random opening
  // plies, so it never saw the position itself.
  EXPECT_LE(std::abs(evaluate(Board::from(START))), 100);
  EXPECT_EQ(evaluate(Board::from(START)), evaluate(Board::from(colour_flipped(START))));

  struct Case {
    const char* fen;
    int at_least;  // for the side to move; negative: at most
  };
  const Case cases[] = {
      // Start position without Black's queen, either side to move.
      {"rnb1kbnr/pppppppp/8/8/8/8/PPPPPPPP/RNBQKBNR w KQkq - 0 1", 600},
      {"rnb1kbnr/pppppppp/8/8/8/8/PPPPPPPP/RNBQKBNR b KQkq - 0 1", -600},
      {"rnbqkbnr/pppppppp/8/8/8/8/PPPPPPPP/RNB1KBNR w KQkq - 0 1", -600},
      // A queen against pawns in an ending.
      {"6k1/5ppp/8/8/8/8/1Q3PPP/6K1 w - - 0 1", 600},
      {"6k1/5ppp/8/8/8/8/1Q3PPP/6K1 b - - 0 1", -600},
      // A knight up in the middlegame: clearly better, not a queen's worth.
      {"r1bqkb1r/pppp1ppp/5n2/4p3/4P3/2N2N2/PPPP1PPP/R1BQKB1R w KQkq - 0 1", 150},
  };
  for (const Case& c : cases) {
    std::int32_t e = evaluate(Board::from(c.fen));
    if (c.at_least > 0) {
      EXPECT_GE(e, c.at_least) << c.fen;
    } else {
      EXPECT_LE(e, c.at_least) << c.fen;
    }
  }
  std::int32_t knight_up = evaluate(Board::from("r1bqkb1r/pppp1ppp/5n2/4p3/4P3/2N2N2/PPPP1PPP/R1BQKB1R w KQkq - 0 1"));
  EXPECT_LE(knight_up, 500);
}
