// What "go" asks of the root beyond the limits: MultiPV lines,
// "searchmoves" and "mate", through the front end as a GUI uses them.

#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "test_util.hpp"
#include "uci/uci.hpp"

using namespace tarvo;

namespace {

constexpr std::size_t TEST_HASH_MB = 1;

std::string run(const std::vector<std::string>& lines) {
  UciState state(TEST_HASH_MB);
  testing::internal::CaptureStdout();
  testing::internal::CaptureStderr();
  for (const std::string& l : lines)
    run_line(state, l);
  testing::internal::GetCapturedStderr();
  return testing::internal::GetCapturedStdout();
}

std::vector<std::string> words_of(const std::string& line) {
  std::istringstream in(line);
  std::vector<std::string> w;
  for (std::string x; in >> x;)
    w.push_back(x);
  return w;
}

// The value after `key` in an info line; empty when absent.
std::string field(const std::string& line, const std::string& key) {
  const auto w = words_of(line);
  const auto at = std::find(w.begin(), w.end(), key);
  return at == w.end() || at + 1 == w.end() ? "" : *(at + 1);
}

std::string first_pv_move(const std::string& line) { return field(line, "pv"); }

std::int64_t centipawns(const std::string& line) { return std::stoll(field(line, "cp")); }

std::vector<std::string> info_lines(const std::string& out) { return lines_starting_with(out, "info depth "); }

std::string bestmove(const std::string& out) {
  for (const std::string& l : lines_of(out))
    if (l.rfind("bestmove ", 0) == 0)
      return words_of(l)[1];
  return "";
}

const std::string SETUP = "setoption name Threads value 1";

// Four legal moves (Kb1, Kb2, a3, a4), not all worth the same.
const std::string FOUR_MOVES = "position fen 7k/8/8/8/8/8/P7/K7 w - - 0 1";

TEST(MultiPV, EachDepthShowsEveryLineOnceBestFirst) {
  for (const std::string lines : {"4", "9"}) {
    SCOPED_TRACE(lines);
    const std::string out = run({SETUP, "setoption name MultiPV value " + lines, FOUR_MOVES, "go depth 5"});
    std::map<std::string, std::vector<std::string>> by_depth;
    for (const std::string& l : info_lines(out))
      by_depth[field(l, "depth")].push_back(l);
    ASSERT_EQ(by_depth.size(), 5u) << out;
    for (const auto& [depth, shown] : by_depth) {
      SCOPED_TRACE("depth " + depth);
      ASSERT_EQ(shown.size(), 4u) << out;
      std::set<std::string> moves;
      for (std::size_t k = 0; k < shown.size(); ++k) {
        EXPECT_EQ(field(shown[k], "multipv"), std::to_string(k + 1));
        moves.insert(first_pv_move(shown[k]));
        if (k > 0) {
          EXPECT_GE(centipawns(shown[k - 1]), centipawns(shown[k])) << shown[k - 1] << "\n" << shown[k];
        }
      }
      EXPECT_EQ(moves, (std::set<std::string>{"a1b1", "a1b2", "a2a3", "a2a4"}));
    }
    EXPECT_EQ(bestmove(out), first_pv_move(by_depth["5"].front()));
  }
}

TEST(MultiPV, TheFirstLineIsTheSingleLineSearchsMove) {
  // White wins the queen; black's best is also plain (Qxa2 is no better).
  for (const std::string position :
       {"position fen 4k3/8/8/3q4/8/8/8/3QK3 w - - 0 1", "position fen r3k3/8/8/8/8/8/1q6/1R2K3 w - - 0 1"}) {
    SCOPED_TRACE(position);
    const auto single = info_lines(run({SETUP, position, "go depth 6"}));
    const auto multi = info_lines(run({SETUP, "setoption name MultiPV value 3", position, "go depth 6"}));
    ASSERT_EQ(single.size(), 6u);
    for (const std::string& l : single)
      EXPECT_EQ(field(l, "multipv"), "") << "one line is shown as before, untagged";
    for (const std::string& first : multi) {
      if (field(first, "multipv") != "1")
        continue;
      const std::string& alone = single[std::stoul(field(first, "depth")) - 1];
      EXPECT_EQ(first_pv_move(first), first_pv_move(alone)) << first << "\n" << alone;
    }
  }
}

TEST(SearchMoves, TheSearchKeepsToTheMovesGiven) {
  std::string out = run({SETUP, "position startpos", "go depth 5 searchmoves a2a3"});
  EXPECT_EQ(bestmove(out), "a2a3");
  for (const std::string& l : info_lines(out))
    EXPECT_EQ(first_pv_move(l), "a2a3") << l;

  // Illegal and unreadable moves are reported and skipped.
  out = run({SETUP, "position startpos", "go depth 4 searchmoves e2e5 h2h3 zz h2h3 depth 4"});
  EXPECT_EQ(bestmove(out), "h2h3");
  EXPECT_NE(out.find("info string searchmoves: ignoring e2e5 (not a legal move here)\n"), std::string::npos) << out;
  EXPECT_NE(out.find("info string searchmoves: ignoring zz (not a legal move here)\n"), std::string::npos) << out;

  // None legal: every move is searched, and the GUI is told.
  out = run({SETUP, "position startpos", "go depth 3 searchmoves e2e5"});
  EXPECT_NE(out.find("info string searchmoves: no legal move given; searching every move\n"), std::string::npos);
  EXPECT_FALSE(bestmove(out).empty());

  // With MultiPV the lines come from the moves given only.
  out = run({SETUP, "setoption name MultiPV value 5", "position startpos", "go depth 3 searchmoves g1f3 b1c3"});
  std::set<std::string> moves;
  for (const std::string& l : info_lines(out))
    moves.insert(first_pv_move(l));
  EXPECT_EQ(moves, (std::set<std::string>{"g1f3", "b1c3"}));
}

TEST(GoMate, StopsOnceTheMateIsProved) {
  // 1. Kb6 Kb8 2. Rh8#; no mate in one.
  const std::string out = run({SETUP, "position fen k7/8/2K5/8/8/8/8/7R w - - 0 1", "go mate 2"});
  const auto info = info_lines(out);
  ASSERT_FALSE(info.empty()) << out;
  EXPECT_EQ(field(info.back(), "mate"), "2") << info.back();
  EXPECT_EQ(bestmove(out), first_pv_move(info.back()));
  EXPECT_LT(std::stoi(field(info.back(), "depth")), int(MAX_PLY)) << "it stopped at the mate, not at the deepest depth";

  // A mate further away than asked does not stop the search: the depth limit does.
  const std::string deeper = run({SETUP, "position fen k7/8/2K5/8/8/8/8/7R w - - 0 1", "go mate 1 depth 20"});
  EXPECT_EQ(field(info_lines(deeper).back(), "depth"), "20");
}

}  // namespace
