#include <gtest/gtest.h>

#include <cctype>
#include <sstream>
#include <string>
#include <string_view>
#include <vector>

#include "board.hpp"
#include "move.hpp"
#include "movegen.hpp"
#include "perft.hpp"

namespace {

// Leaf count by the plainest rule: make every pseudo-legal move and keep
// it when the mover's king is not attacked afterwards. Shares generation
// with perft but none of the legality shortcuts (pins, check evasion,
// en passant, king steps).
std::uint64_t reference_perft(Board& b, unsigned depth) {
  if (depth == 0)
    return 1;
  const MoveList list = gen_moves<false>(b);
  std::uint64_t total = 0;
  for (Move m : list.moves) {
    if (m.is_null())
      break;
    const Colour mover = b.side_to_move;
    Commit c = play_unchecked(b, m);
    if (!is_attacked(b.king_square(mover), opponent(mover), b))
      total += reference_perft(b, depth - 1);
    undo_move(b, m, c);
  }
  return total;
}

// The same position with colours exchanged and the board turned over.
std::string mirrored(std::string_view fen) {
  std::istringstream in{std::string(fen)};
  std::string placement, side, castling, ep, half, full;
  in >> placement >> side >> castling >> ep >> half >> full;
  std::vector<std::string> ranks;
  std::string rank;
  for (char c : placement + "/") {
    if (c == '/') {
      ranks.insert(ranks.begin(), rank);
      rank.clear();
    } else {
      rank += std::isalpha(static_cast<unsigned char>(c)) ? char(c ^ 0x20) : c;
    }
  }
  std::string out;
  for (std::size_t i = 0; i < ranks.size(); ++i)
    out += (i ? "/" : "") + ranks[i];
  out += side == "w" ? " b " : " w ";
  std::string rights;
  for (char c : std::string_view("KQkq"))
    if (castling.find(char(c ^ 0x20)) != std::string::npos)
      rights += c;
  out += rights.empty() ? "-" : rights;
  out += " ";
  out += ep == "-" ? ep : std::string{ep[0], ep[1] == '3' ? '6' : '3'};
  return out + " " + half + " " + full;
}

// Everything perft may touch, compared after it ran.
void expect_unchanged(const Board& after, const Board& before) {
  EXPECT_EQ(after.fen(), before.fen());
  EXPECT_EQ(after.hash_key, before.hash_key);
  EXPECT_EQ(after.ply, before.ply);
  EXPECT_EQ(after.history, before.history);
  EXPECT_EQ(after.checkers, before.checkers);
  EXPECT_EQ(after.pinned, before.pinned);
  EXPECT_TRUE(after.nnue == before.nnue);
}

struct ReportLine {
  std::string move;
  std::uint64_t nodes;
};

std::vector<ReportLine> parse_report(const std::string& text) {
  std::vector<ReportLine> lines;
  std::istringstream in(text);
  std::string line;
  while (std::getline(in, line)) {
    auto colon = line.find(": ");
    EXPECT_NE(colon, std::string::npos) << line;
    if (colon == std::string::npos)
      continue;
    lines.push_back({line.substr(0, colon), std::stoull(line.substr(colon + 2))});
  }
  return lines;
}

TEST(Perft, DepthZeroIsOne) {
  for (const PerftCase& pc : PERFT_SUITE) {
    Board b = Board::from(pc.fen);
    EXPECT_EQ(perft(0, b, std::nullopt), 1u) << pc.fen;
  }
}

TEST(Perft, PublishedCountsOfTheFirstSixPositions) {
  // The well-known counts of these six positions at depths 1 to 3.
  const std::uint64_t expected[6][3] = {
      {20, 400, 8902},  {48, 2039, 97862},  {14, 191, 2812},
      {6, 264, 9467},   {44, 1486, 62379},  {46, 2079, 89890},
  };
  for (int i = 0; i < 6; ++i) {
    Board b = Board::from(PERFT_SUITE[i].fen);
    for (unsigned d = 1; d <= 3; ++d)
      EXPECT_EQ(perft(d, b, std::nullopt), expected[i][d - 1]) << PERFT_SUITE[i].fen << " depth " << d;
  }
  Board start = Board::from(START_FEN);
  EXPECT_EQ(perft(4, start, std::nullopt), 197281u);
}

TEST(Perft, SuitePositionsAtFullDepth) {
  // The suite positions whose full count takes a few milliseconds; the
  // self-test mode runs the rest.
  for (unsigned n : {1, 3, 9, 11, 12, 16, 19, 20, 21}) {
    const PerftCase& pc = PERFT_SUITE[n - 1];
    Board b = Board::from(pc.fen);
    const Board before = b;
    EXPECT_EQ(perft(pc.depth, b, std::nullopt), pc.nodes) << "position " << n << ": " << pc.fen;
    expect_unchanged(b, before);
  }
}

TEST(Perft, MatchesReferenceOnEverySuitePosition) {
  for (const PerftCase& pc : PERFT_SUITE) {
    Board b = Board::from(pc.fen);
    Board copy = b;
    EXPECT_EQ(perft(3, b, std::nullopt), reference_perft(copy, 3)) << pc.fen;
  }
}

// The count of the last ply is worked out from attack sets rather than by
// testing each move; at every node of these trees it must equal the list.
void expect_depth_one_counts(Board& b, unsigned depth) {
  const MoveList legal = gen_legal(b);
  ASSERT_EQ(perft(1, b, std::nullopt), legal.size()) << b.fen();
  if (depth == 0)
    return;
  for (Move m : legal.moves) {
    if (m.is_null())
      break;
    Commit c = play_unchecked(b, m);
    expect_depth_one_counts(b, depth - 1);
    undo_move(b, m, c);
    if (::testing::Test::HasFatalFailure())
      return;
  }
}

TEST(Perft, LastPlyCountEqualsTheLegalList) {
  std::vector<std::string_view> fens = {
      "2r1k3/8/8/1Pp5/8/8/8/2K5 w - c6 0 2",
      "8/8/8/K2pP2r/8/8/8/7k w - d6 0 2",
      "6bk/8/8/3pP3/8/1K6/8/8 w - d6 0 2",
      "5b1k/8/8/2Pp4/8/K7/8/8 w - d6 0 2",
      "8/8/8/2k5/3Pp3/8/8/4K3 b - d3 0 1",
      "r3k2r/8/8/8/8/8/2r5/R3K2R w KQkq - 0 1",
      "r3k2r/8/8/8/8/8/6r1/R3K2R w KQkq - 0 1",
      "4r2k/8/8/8/8/3n4/8/R3K3 w - - 0 1",
      "R6R/3Q4/1Q4Q1/4Q3/2Q4Q/Q4Q2/pp1Q4/kBNN1KB1 w - - 0 1",
  };
  for (const PerftCase& pc : PERFT_SUITE)
    fens.push_back(pc.fen);
  for (std::string_view fen : fens) {
    SCOPED_TRACE(std::string(fen));
    Board b = Board::from(fen);
    expect_depth_one_counts(b, 3);
    ASSERT_FALSE(HasFatalFailure());
  }
}

TEST(Perft, ColourMirrorGivesTheSameCounts) {
  ASSERT_EQ(mirrored("r3k2r/8/8/8/4Pp2/8/8/R3K2R b Kq e3 0 1"), "r3k2r/8/8/4pP2/8/8/8/R3K2R w Qk e6 0 1");
  for (const PerftCase& pc : PERFT_SUITE) {
    const std::string flipped = mirrored(pc.fen);
    SCOPED_TRACE(std::string(pc.fen) + " / " + flipped);
    Board b = Board::from(pc.fen);
    Board m = Board::from(flipped);
    EXPECT_EQ(m.fen(), flipped);
    EXPECT_EQ(perft(3, b, std::nullopt), perft(3, m, std::nullopt));
  }
  // Positions 13/17 and 15/18 are the same placement turned half round with
  // the other side to move.
  for (auto [first, second] : {std::pair{13, 17}, std::pair{15, 18}}) {
    Board a = Board::from(PERFT_SUITE[first - 1].fen);
    Board b = Board::from(PERFT_SUITE[second - 1].fen);
    EXPECT_EQ(perft(4, a, std::nullopt), perft(4, b, std::nullopt)) << first << " / " << second;
    EXPECT_EQ(PERFT_SUITE[first - 1].nodes, PERFT_SUITE[second - 1].nodes);
  }
}

TEST(Perft, NoLegalMovesGivesZero) {
  for (std::string_view fen : {"rnb1kbnr/pppp1ppp/8/4p3/6Pq/5P2/PPPPP2P/RNBQKBNR w KQkq - 1 3",
                               "7k/5Q2/6K1/8/8/8/8/8 b - - 0 1"}) {
    Board b = Board::from(fen);
    for (unsigned d = 1; d <= 3; ++d)
      EXPECT_EQ(perft(d, b, std::nullopt), 0u) << fen << " depth " << d;
  }
}

TEST(PerftReport, DepthOneListsEveryLegalMove) {
  Board b = Board::from(PERFT_SUITE[1].fen);
  ::testing::internal::CaptureStdout();
  const std::uint64_t n = perft(1, b, 1);
  const std::vector<ReportLine> lines = parse_report(::testing::internal::GetCapturedStdout());
  EXPECT_EQ(n, 48u);
  ASSERT_EQ(lines.size(), n);
  const MoveList legal = gen_legal(b);
  for (std::size_t i = 0; i < lines.size(); ++i) {
    EXPECT_EQ(lines[i].move, legal.moves[i].uci());
    EXPECT_EQ(lines[i].nodes, 1u);
  }
}

TEST(PerftReport, RootLinesSumToTheTotalInGenerationOrder) {
  Board b = Board::from(PERFT_SUITE[3].fen);
  const Board before = b;
  ::testing::internal::CaptureStdout();
  const std::uint64_t total = perft(3, b, 3);
  const std::vector<ReportLine> lines = parse_report(::testing::internal::GetCapturedStdout());
  EXPECT_EQ(total, 9467u);
  expect_unchanged(b, before);

  const MoveList legal = gen_legal(b);
  ASSERT_EQ(lines.size(), legal.size());
  std::uint64_t sum = 0;
  for (std::size_t i = 0; i < lines.size(); ++i) {
    const Move m = legal.moves[i];
    EXPECT_EQ(lines[i].move, m.uci());
    Commit c = play_unchecked(b, m);
    EXPECT_EQ(lines[i].nodes, perft(2, b, std::nullopt)) << lines[i].move;
    undo_move(b, m, c);
    sum += lines[i].nodes;
  }
  EXPECT_EQ(sum, total);
}

TEST(PerftReport, ReportingBelowTheRoot) {
  // Reporting at depth 2 of a depth-3 count: one line per move two plies
  // down, so there are perft(2) lines and they add up to perft(3).
  Board b = Board::from(PERFT_SUITE[2].fen);
  ::testing::internal::CaptureStdout();
  const std::uint64_t total = perft(3, b, 2);
  const std::vector<ReportLine> lines = parse_report(::testing::internal::GetCapturedStdout());
  EXPECT_EQ(total, 2812u);
  EXPECT_EQ(lines.size(), 191u);
  std::uint64_t sum = 0;
  for (const ReportLine& l : lines)
    sum += l.nodes;
  EXPECT_EQ(sum, total);
}

}  // namespace
