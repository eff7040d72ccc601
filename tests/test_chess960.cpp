#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "board.hpp"
#include "move.hpp"
#include "movegen.hpp"
#include "perft.hpp"
#include "search.hpp"
#include "test_util.hpp"
#include "uci/info.hpp"
#include "uci/uci.hpp"
#include "zobrist.hpp"

using namespace tarvo;

namespace {

constexpr std::size_t TEST_HASH_MB = 1;

// Leaf counts at depths 1 to 4, from Debian's stockfish 15.1 with
// UCI_Chess960 on ("go perft N").
struct Perft960 {
  const char* fen;
  std::uint64_t counts[4];
};
const Perft960 PERFT_960[] = {
    // start positions
    {"bbqnnrkr/pppppppp/8/8/8/8/PPPPPPPP/BBQNNRKR w HFhf - 0 1", {20, 400, 9006, 201143}},
    {"rkrnnqbb/pppppppp/8/8/8/8/PPPPPPPP/RKRNNQBB w CAca - 0 1", {20, 400, 9006, 201143}},
    // after a few moves, castling open to one side or both
    {"1rqbkrbn/1ppppp1p/1n6/p1N3p1/8/2P4P/PP1PPPP1/1RQBKRBN w FBfb - 0 9", {29, 502, 14569, 287739}},
    {"rbbqn1kr/pp2p1pp/6n1/2pp1p2/2P4P/P7/BP1PPPP1/R1BQNNKR w HAha - 0 9", {27, 916, 25798, 890435}},
    {"qbbnnrkr/2pp2pp/p7/1p2pp2/8/P3PP2/1PPP1KPP/QBBNNR1R w hf - 0 9", {22, 593, 13440, 382958}},
    {"nqbnrkrb/pp1ppp1p/8/2p3p1/8/2N5/PPPPPPPP/1QBNRKRB w GEge - 0 9", {21, 694, 16227, 557102}},
    // king and rook side by side: they swap squares
    {"4k3/8/8/8/8/8/8/5KR1 w G - 0 1", {13, 58, 1033, 5689}},
    {"5kr1/8/8/8/8/8/8/5KR1 b Gg - 0 1", {11, 93, 1334, 19312}},
    {"4k3/8/8/8/8/8/8/3RK3 w D - 0 1", {15, 52, 866, 4965}},
    // the rook stands on the king's destination
    {"4k3/8/8/8/8/8/8/4K1R1 w G - 0 1", {15, 66, 1187, 6539}},
    // the rook already stands on its destination; the king already on its
    {"4k3/8/8/8/8/8/8/4KR2 w F - 0 1", {14, 47, 781, 4432}},
    {"4k3/8/8/8/8/8/8/R1K4R w KQ - 0 1", {26, 111, 3149, 17513}},
    {"1rk3r1/8/8/8/8/8/8/1RK3R1 w GBgb - 0 1", {23, 442, 9940, 214105}},
    {"1r4kr/8/8/8/8/8/8/1R4KR w KQkq - 0 1", {24, 479, 10954, 237166}},
    // the castling rook shields the king's path: attacked once it moves
    {"4k3/8/8/8/8/8/8/qR1K4 w B - 0 1", {7, 126, 1558, 34815}},
    {"4k3/8/8/8/8/8/8/rR2K3 w B - 0 1", {8, 97, 1400, 21690}},
    // the king's destination is attacked
    {"2r1k3/8/8/8/8/8/8/1R2K3 w Q - 0 1", {15, 212, 3402, 54075}},
    // a right to the inner of two rooks on one side
    {"4k3/8/8/8/8/8/8/1K3R1R w F - 0 1", {25, 76, 2116, 10868}},
    {"2r1kr2/8/8/8/8/8/8/1R2K1R1 w GBfc - 0 1", {22, 501, 11459, 264663}},
};

TEST(Chess960, PerftMatchesTheReferenceCounts) {
  for (const Perft960& c : PERFT_960) {
    SCOPED_TRACE(c.fen);
    Board b = Board::from(c.fen, true);
    for (unsigned depth = 1; depth <= 4; ++depth)
      EXPECT_EQ(perft(depth, b, std::nullopt), c.counts[depth - 1]) << "depth " << depth;
    // Making every generated move and testing the king afterwards gives the
    // same count: no castling the generator allows ends in check, even where
    // the rook shielded the king's destination before it moved.
    EXPECT_EQ(plain_perft(b, 3), c.counts[2]);
  }
}

// Key (against the key from scratch), network accumulator, checks and pins
// after every move, and the board restored by every unmake.
TEST(Chess960, EveryMoveKeepsTheIncrementalStateSound) {
  for (const char* fen : {"4k3/8/8/8/8/8/8/5KR1 w G - 0 1", "1rk3r1/8/8/8/8/8/8/1RK3R1 w GBgb - 0 1",
                          "1r4kr/8/8/8/8/8/8/1R4KR w KQkq - 0 1", "2r1kr2/8/8/8/8/8/8/1R2K1R1 w GBfc - 0 1",
                          "1rqbkrbn/1ppppp1p/1n6/p1N3p1/8/2P4P/PP1PPPP1/1RQBKRBN w FBfb - 0 9"}) {
    SCOPED_TRACE(fen);
    Board b = Board::from(fen, true);
    const std::string fault =
        walk_moves(b, 3, [](const Board&, Move, const Board& after) { return fresh_difference(after); });
    EXPECT_EQ(fault, "");
  }
}

TEST(Chess960, CastlingFieldsAreReadAndWritten) {
  struct Case {
    const char* fen;
    bool chess960;
    std::string xfen;  // the castling field written back; or the refusal
    std::string shredder;
  };
  const std::string CHESS960_RIGHT = " (a Chess960 castling right: set UCI_Chess960 first)";
  const Case cases[] = {
      // X-FEN and Shredder-FEN name the same rights
      {"4k3/8/8/8/8/8/8/R1K4R w KQ - 0 1", true, "KQ", "HA"},
      {"4k3/8/8/8/8/8/8/R1K4R w HA - 0 1", true, "KQ", "HA"},
      {"1r2k1r1/8/8/8/8/8/8/R3K2R w KQkq - 0 1", true, "KQkq", "HAgb"},
      {"2r1kr2/8/8/8/8/8/8/1R2K1R1 w GBfc - 0 1", true, "KQkq", "GBfc"},
      {"2r1kr2/8/8/8/8/8/8/1R2K1R1 w Bf - 0 1", true, "Qk", "Bf"},
      // a rook with another beyond it is named by its file
      {"4k3/8/8/8/8/8/8/1K3R1R w F - 0 1", true, "F", "F"},
      {"4k3/8/8/8/8/8/8/1K3R1R w K - 0 1", true, "K", "H"},
      // rights without their rook or king are dropped, as in standard chess
      {"4k3/8/8/8/8/8/8/1K3R1R w G - 0 1", true, "-", "-"},
      {"4k3/8/8/8/8/8/8/1K3R1R w Q - 0 1", true, "-", "-"},
      {"4k3/8/8/8/8/8/1K6/5R1R w F - 0 1", true, "-", "-"},
      // impossible fields
      {"4k3/8/8/8/8/8/8/1K3R1R w FH - 0 1", true, "invalid castling flag FH (two rights for one side)", ""},
      {"4k3/8/8/8/8/8/8/1K3R1R w KK - 0 1", true, "invalid castling flag KK", ""},
      {"4k3/8/8/8/8/8/8/1K3R1R w kK - 0 1", true, "invalid castling flag kK", ""},
      {"4k3/8/8/8/8/8/8/1K3R1R w KX - 0 1", true, "invalid castling flag KX", ""},
      {"4k3/8/8/8/8/8/8/1K3R1R w KQFk - 0 1", true, "invalid castling flag KQFk", ""},
      // standard chess: its rooks' files stand for KQkq; other files are refused
      {"r3k2r/8/8/8/8/8/8/R3K2R w HAha - 0 1", false, "KQkq", "HAha"},
      {"r3k2r/8/8/8/8/8/8/R3K2R w Hq - 0 1", false, "Kq", "Ha"},
      {"r3k2r/8/8/8/8/8/8/R3K2R w QK - 0 1", false, "invalid castling flag QK", ""},
      {"4k3/8/8/8/8/8/8/R1K4R w KQ - 0 1", false, "-", "-"},
      {"4k3/8/8/8/8/8/8/1K3R1R w F - 0 1", false, "invalid castling flag F" + CHESS960_RIGHT, ""},
      {"2r1kr2/8/8/8/8/8/8/1R2K1R1 w GBfc - 0 1", false, "invalid castling flag GBfc" + CHESS960_RIGHT, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.fen);
    Board b;
    try {
      b = Board::from(c.fen, c.chess960);
    } catch (const ParseError& e) {
      EXPECT_EQ(e.what(), c.xfen);
      continue;
    }
    EXPECT_EQ(b.castling_field(), c.xfen);
    EXPECT_EQ(b.castling_field(CastlingStyle::Shredder), c.shredder);
    // Either form read back gives the same position and key.
    for (CastlingStyle style : {CastlingStyle::XFen, CastlingStyle::Shredder}) {
      const Board again = Board::from(b.fen(style), c.chess960);
      EXPECT_EQ(again.fen(), b.fen());
      EXPECT_EQ(again.hash_key, b.hash_key);
      EXPECT_EQ(again.castling, b.castling);
    }
  }
}

TEST(Chess960, KeysTellApartRightsToDifferentRooks) {
  // Standard chess keeps its keys, whichever way it is set up.
  EXPECT_EQ(Board::from(START_FEN, true).hash_key, Board::from(START_FEN).hash_key);
  EXPECT_EQ(Board::from("r3k2r/8/8/8/8/8/8/R3K2R w HAha - 0 1").hash_key,
            Board::from("r3k2r/8/8/8/8/8/8/R3K2R w KQkq - 0 1", true).hash_key);
  // The same pieces and the same right bit, but another rook.
  const std::uint64_t inner = Board::from("4k3/8/8/8/8/8/8/1K3R1R w F - 0 1", true).hash_key;
  const std::uint64_t outer = Board::from("4k3/8/8/8/8/8/8/1K3R1R w H - 0 1", true).hash_key;
  const std::uint64_t none = Board::from("4k3/8/8/8/8/8/8/1K3R1R w - - 0 1", true).hash_key;
  EXPECT_NE(inner, outer);
  EXPECT_NE(inner, none);
  EXPECT_NE(outer, none);
}

struct Output {
  std::string out, err;
};

Output feed(UciState& state, const std::vector<std::string>& lines) {
  testing::internal::CaptureStdout();
  testing::internal::CaptureStderr();
  for (const std::string& l : lines)
    run_line(state, l);
  Output o;
  o.out = testing::internal::GetCapturedStdout();
  o.err = testing::internal::GetCapturedStderr();
  return o;
}

// With UCI_Chess960 on castling is the king taking its own rook, also in
// standard chess's start position; off, it is the king's two-square move.
TEST(Chess960, CastlingIsSentAndReadAsTheKingTakingItsRook) {
  const std::string ITALIAN = "position startpos moves e2e4 e7e5 g1f3 b8c6 f1c4 g8f6 ";
  const std::string CASTLED = "r1bqkb1r/pppp1ppp/2n2n2/4p3/2B1P3/5N2/PPPP1PPP/RNBQ1RK1 b kq - 5 4";
  struct Case {
    bool chess960;
    std::string line;
    std::string fen;  // afterwards; empty: refused with `err`
    std::string err;
  };
  const Case cases[] = {
      {true, ITALIAN + "e1h1", CASTLED, ""},
      {true, ITALIAN + "e1g1", "", "Illegal move: e1g1"},
      {false, ITALIAN + "e1g1", CASTLED, ""},
      {false, ITALIAN + "e1h1", "", "Illegal move: e1h1"},
      // king and rook swap; the king stays; the rook stays
      {true, "position fen 4k3/8/8/8/8/8/8/5KR1 w G - 0 1 moves f1g1", "4k3/8/8/8/8/8/8/5RK1 b - - 1 1", ""},
      {true, "position fen 4k3/8/8/8/8/8/8/6KR w H - 0 1 moves g1h1", "4k3/8/8/8/8/8/8/5RK1 b - - 1 1", ""},
      {true, "position fen 4k3/8/8/8/8/8/8/4KR2 w F - 0 1 moves e1f1", "4k3/8/8/8/8/8/8/5RK1 b - - 1 1", ""},
      {true, "position fen 1r2k3/8/8/8/8/8/8/1R2K3 w Bb - 0 1 moves e1b1", "1r2k3/8/8/8/8/8/8/2KR4 b q - 1 1", ""},
      // the rook on d1 now attacks d8, which black's king would cross
      {true, "position fen 1r2k3/8/8/8/8/8/8/1R2K3 w Bb - 0 1 moves e1b1 e8b8", "", "Illegal move: e8b8"},
      // without the right, or with the rook pinned, taking the rook is refused
      {true, "position fen 4k3/8/8/8/8/8/8/5KR1 w - - 0 1 moves f1g1", "", "Illegal move: f1g1"},
      {true, "position fen 4k3/8/8/8/8/8/8/rR2K3 w B - 0 1 moves e1b1", "", "Illegal move: e1b1"},
      // a king beside its rook off the first rank does not castle
      {true, "position fen k7/8/8/8/3KR3/8/8/8 w - - 0 1 moves d4e4", "", "Illegal move: d4e4"},
      {true, "position fen 4k3/8/8/8/8/8/8/3KR3 b - - 0 1 moves e8d8 d1e1", "", "Illegal move: d1e1"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.line);
    UciState state(TEST_HASH_MB);
    const Output o =
        feed(state, {std::string("setoption name UCI_Chess960 value ") + (c.chess960 ? "true" : "false"), c.line});
    EXPECT_EQ(o.err, c.err.empty() ? "" : c.err + "\n");
    if (c.fen.empty()) {
      EXPECT_NE(state.position_error, "");
      continue;
    }
    EXPECT_EQ(state.engine.position.fen(), c.fen);
    EXPECT_EQ(fresh_difference(state.engine.position), "");
  }

  // Written the same way: perft's lines, the bestmove, the lines of a search.
  for (bool chess960 : {false, true}) {
    SCOPED_TRACE(chess960);
    const std::string castle = chess960 ? "e1h1" : "e1g1";
    UciState state(TEST_HASH_MB);
    const Output o = feed(state, {std::string("setoption name UCI_Chess960 value ") + (chess960 ? "true" : "false"),
                                  "position fen 4k3/8/8/8/8/8/8/4K2R w K - 0 1", "go perft 1"});
    const auto lines = lines_of(o.out);
    EXPECT_NE(std::find(lines.begin(), lines.end(), castle + ": 1"), lines.end()) << o.out;
    Board& b = state.engine.position;
    const Move m = find_in(gen_legal(b), "e1g1");
    ASSERT_TRUE(m.is_castling());
    EXPECT_EQ(move_text(m, b), castle);
    SearchResult result{m, 1, 0, {}, NULL_MOVE};
    EXPECT_EQ(bestmove_line(result, b, state.engine.tt), "bestmove " + castle);
    const Move pv[] = {m};
    const SearchReport report{1, 1, 0, Exact, 1, {}, 0, 0, pv};
    EXPECT_EQ(info_line(report, &b).substr(info_line(report, &b).rfind(" pv ")), " pv " + castle);
  }
}

}  // namespace
