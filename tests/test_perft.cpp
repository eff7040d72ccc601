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
#include "test_util.hpp"

using namespace tarvo;

namespace {

// Everything perft may touch, compared after it ran.
void expect_unchanged(const Board& after, const Board& before) {
  EXPECT_EQ(after.fen(), before.fen());
  EXPECT_EQ(after.hash_key, before.hash_key);
  EXPECT_EQ(after.ply, before.ply);
  EXPECT_EQ(after.history, before.history);
  EXPECT_EQ(after.checkers, before.checkers);
  EXPECT_EQ(after.pinned, before.pinned);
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

// Suite positions (numbered from 1) with known counts: the well-known counts
// of the first six at depths 1 to 3, and the positions whose full count
// takes a few milliseconds (the self-test mode runs the rest).
struct CountRow {
  unsigned position, depth;
  std::uint64_t nodes;
};
std::vector<CountRow> count_rows() {
  std::vector<CountRow> rows = {
      {1, 1, 20},   {1, 2, 400},   {1, 3, 8902}, {1, 4, 197281}, {2, 1, 48},    {2, 2, 2039}, {2, 3, 97862},
      {3, 1, 14},   {3, 2, 191},   {3, 3, 2812}, {4, 1, 6},      {4, 2, 264},   {4, 3, 9467}, {5, 1, 44},
      {5, 2, 1486}, {5, 3, 62379}, {6, 1, 46},   {6, 2, 2079},   {6, 3, 89890},
  };
  for (unsigned n : {1, 3, 9, 11, 12, 16, 19, 20, 21})
    rows.push_back({n, PERFT_SUITE[n - 1].depth, PERFT_SUITE[n - 1].nodes});
  return rows;
}

TEST(Perft, KnownCounts) {
  for (const CountRow& row : count_rows()) {
    const std::string_view fen = PERFT_SUITE[row.position - 1].fen;
    SCOPED_TRACE("position " + std::to_string(row.position) + " depth " + std::to_string(row.depth));
    Board b = Board::from(fen);
    const Board before = b;
    EXPECT_EQ(perft(row.depth, b, std::nullopt), row.nodes) << fen;
    expect_unchanged(b, before);
  }
}

TEST(Perft, MatchesReferenceOnEverySuitePosition) {
  for (const PerftCase& pc : PERFT_SUITE) {
    Board b = Board::from(pc.fen);
    Board copy = b;
    EXPECT_EQ(perft(3, b, std::nullopt), plain_perft(copy, 3)) << pc.fen;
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
  ASSERT_EQ(colour_flipped("r3k2r/8/8/8/4Pp2/8/8/R3K2R b Kq e3 0 1"), "r3k2r/8/8/4pP2/8/8/8/R3K2R w Qk e6 0 1");
  for (const PerftCase& pc : PERFT_SUITE) {
    const std::string flipped = colour_flipped(pc.fen);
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
  for (std::string_view fen :
       {"rnb1kbnr/pppp1ppp/8/4p3/6Pq/5P2/PPPPP2P/RNBQKBNR w KQkq - 1 3", "7k/5Q2/6K1/8/8/8/8/8 b - - 0 1"}) {
    Board b = Board::from(fen);
    for (unsigned d = 1; d <= 3; ++d)
      EXPECT_EQ(perft(d, b, std::nullopt), 0u) << fen << " depth " << d;
  }
}

// The lines a report should print: for every position `depth - reporting`
// plies down, in generation order, one line per legal move with the count
// below it.
void expected_report(Board& b, unsigned depth, unsigned reporting, std::vector<ReportLine>& out) {
  for (Move m : gen_legal(b).moves) {
    if (m.is_null())
      break;
    Commit c = play_unchecked(b, m);
    if (depth == reporting)
      out.push_back({m.uci(), perft(depth - 1, b, std::nullopt)});
    else
      expected_report(b, depth - 1, reporting, out);
    undo_move(b, m, c);
  }
}

TEST(PerftReport, LinesAtTheReportingDepthAddUpToTheTotal) {
  struct Case {
    unsigned position, depth, reporting;
  };
  // Every root move with one leaf each; every root move in generation
  // order; every move one ply down (perft(2) lines adding up to perft(3)).
  const Case cases[] = {{2, 1, 1}, {4, 3, 3}, {3, 3, 2}};
  for (const Case& c : cases) {
    const std::string_view fen = PERFT_SUITE[c.position - 1].fen;
    SCOPED_TRACE(std::string(fen) + " depth " + std::to_string(c.depth) + " reporting " + std::to_string(c.reporting));
    Board b = Board::from(fen);
    const Board before = b;
    ::testing::internal::CaptureStdout();
    const std::uint64_t total = perft(c.depth, b, c.reporting);
    const std::vector<ReportLine> lines = parse_report(::testing::internal::GetCapturedStdout());
    expect_unchanged(b, before);
    EXPECT_EQ(total, perft(c.depth, b, std::nullopt));

    std::vector<ReportLine> expected;
    expected_report(b, c.depth, c.reporting, expected);
    ASSERT_EQ(lines.size(), expected.size());
    std::uint64_t sum = 0;
    for (std::size_t i = 0; i < lines.size(); ++i) {
      EXPECT_EQ(lines[i].move, expected[i].move) << "line " << i;
      EXPECT_EQ(lines[i].nodes, expected[i].nodes) << lines[i].move;
      sum += lines[i].nodes;
    }
    EXPECT_EQ(sum, total);
  }
}

}  // namespace
