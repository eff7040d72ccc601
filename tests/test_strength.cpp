// Playing below full strength: the level, its budget and error, the choice
// among the best lines, and a limited search through the command loop.

#include <gtest/gtest.h>

#include <chrono>
#include <cmath>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "strength.hpp"
#include "test_util.hpp"
#include "uci/uci.hpp"

using namespace tarvo;

namespace {

TEST(Strength, TheLowerOfEloAndSkillLevelIsPlayed) {
  struct Case {
    bool limit;
    std::uint64_t elo, skill;
    std::optional<std::uint64_t> playing;
  };
  // Skill Level k plays at MIN_ELO + k / 20 of the range: 1350 + 47.5 k.
  const Case cases[] = {
      {false, 1500, MAX_SKILL_LEVEL, std::nullopt},  // the defaults: full strength
      {true, 1500, MAX_SKILL_LEVEL, 1500},
      {true, MAX_ELO, MAX_SKILL_LEVEL, MAX_ELO},
      {false, 1500, 0, MIN_ELO},  // the skill level alone
      {false, 1500, 10, 1825},
      {true, 2000, 4, 1540},  // both: the weaker wins
      {true, 1400, 19, 1400},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.limit) + " " + std::to_string(c.elo) + " " + std::to_string(c.skill));
    EXPECT_EQ(playing_elo(c.limit, c.elo, c.skill), c.playing);
  }
}

// A lower level searches less and errs more, step by step; the top searches
// one line with no error.
TEST(Strength, BudgetGrowsAndErrorShrinksWithTheLevel) {
  EXPECT_EQ(strength_plan(MIN_ELO).nodes, STRENGTH_NODES_AT_MIN);
  EXPECT_EQ(strength_plan(MAX_ELO).nodes, STRENGTH_NODES_AT_MAX);
  EXPECT_EQ(strength_plan(MAX_ELO).spread, 0.0);
  EXPECT_EQ(strength_plan(MAX_ELO).lines, 1u);
  EXPECT_EQ(strength_plan(MIN_ELO).lines, STRENGTH_LINES);
  for (std::uint64_t elo = MIN_ELO; elo < MAX_ELO; elo += 50) {
    SCOPED_TRACE(elo);
    const StrengthPlan lower = strength_plan(elo), higher = strength_plan(elo + 50);
    EXPECT_LT(lower.nodes, higher.nodes);
    EXPECT_GT(lower.spread, higher.spread);
    // No jump: 50 Elo never more than doubles the budget.
    EXPECT_LT(higher.nodes, 2 * lower.nodes);
  }
}

TEST(Strength, ChoiceFollowsTheScores) {
  struct Case {
    std::vector<std::int32_t> scores;
    double spread, uniform;
    std::size_t chosen;
  };
  const std::int32_t LOST = -MATE + 10;
  const Case cases[] = {
      {{50, 50}, 20, 0.0, 0},
      {{50, 50}, 20, 0.49, 0},  // equal lines, equal chances
      {{50, 50}, 20, 0.51, 1},
      {{50, 50, 50, 50}, 20, 0.99, 3},
      {{50, 30, 10}, 0, 0.99, 0},   // no error: the best
      {{50}, 20, 0.99, 0},          // one line
      {{50, LOST}, 1000, 0.99, 0},  // a mated line is never played
      // 20 below the best with a spread of 20: weight 1/e against 1.
      {{50, 30}, 20, 1.0 / (1.0 + std::exp(-1.0)) - 0.01, 0},
      {{50, 30}, 20, 1.0 / (1.0 + std::exp(-1.0)) + 0.01, 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(::testing::PrintToString(c.scores) + " spread " + std::to_string(c.spread) + " u " +
                 std::to_string(c.uniform));
    EXPECT_EQ(choose_line(c.scores, c.spread, c.uniform), c.chosen);
  }
}

constexpr std::uint64_t TEST_HASH_MB = 1;
const std::string LIMITED_1500 = "setoption name UCI_LimitStrength value true";

std::vector<std::string> info_lines(const std::string& out) { return lines_starting_with(out, "info depth "); }

std::string field(const std::string& line, const std::string& key) {
  std::istringstream in(line);
  for (std::string w; in >> w;)
    if (w == key && in >> w)
      return w;
  return "";
}

std::string bestmove(const std::string& out) {
  const auto found = lines_starting_with(out, "bestmove ");
  return found.empty() ? "" : field(found.front(), "bestmove");
}

struct LimitedRun {
  std::string out;
  std::vector<std::string> info;
  std::string move;
};

// A search at `elo` with the choice drawn from `seed`, as after ucinewgame.
LimitedRun limited(std::uint64_t elo, std::uint64_t seed, const std::vector<std::string>& lines) {
  UciState state(TEST_HASH_MB);
  testing::internal::CaptureStdout();
  run_line(state, "setoption name UCI_LimitStrength value true");
  run_line(state, "setoption name UCI_Elo value " + std::to_string(elo));
  state.strength_rng = SplitMix64(seed);
  for (const std::string& l : lines)
    run_line(state, l);
  LimitedRun r;
  r.out = testing::internal::GetCapturedStdout();
  r.info = info_lines(r.out);
  r.move = bestmove(r.out);
  return r;
}

const std::string MIDDLEGAME = "position fen r1bqkb1r/pppp1ppp/2n2n2/4p3/2B1P3/5N2/PPPP1PPP/RNBQK2R w KQkq - 4 4";

// The budget holds (a depth begun within it may finish up to the hard
// bound), only the lines asked for are shown, and the move played heads the
// last line shown. The same seed plays the same move; other seeds vary it.
TEST(Strength, LimitedSearchThroughTheLoop) {
  const StrengthPlan plan = strength_plan(MIN_ELO);
  std::set<std::string> moves;
  for (std::uint64_t seed = 1; seed <= 12; ++seed) {
    SCOPED_TRACE(seed);
    const LimitedRun r = limited(MIN_ELO, seed, {MIDDLEGAME, "go wtime 60000 btime 60000"});
    ASSERT_FALSE(r.info.empty()) << r.out;
    EXPECT_LE(std::stoull(field(r.info.back(), "nodes")), plan.nodes * STRENGTH_HARD_NODES_FACTOR + 16);
    for (const std::string& l : r.info)
      EXPECT_EQ(field(l, "multipv"), "") << "MultiPV 1 shows one line, without its number: " << l;
    EXPECT_EQ(field(r.info.back(), "pv"), r.move);
    EXPECT_EQ(limited(MIN_ELO, seed, {MIDDLEGAME, "go wtime 60000 btime 60000"}).move, r.move);
    moves.insert(r.move);
  }
  EXPECT_GE(moves.size(), 2u) << "games vary from one seed to the next";
}

// MultiPV and the other limits keep working with the limit on: MultiPV 2
// shows two lines a depth, a depth limit below the budget's still ends the
// search, and searchmoves keeps the choice to the moves given.
TEST(Strength, TheGoLimitsAndMultiPVStillHold) {
  const LimitedRun two = limited(2000, 3, {"setoption name MultiPV value 2", MIDDLEGAME, "go depth 5"});
  ASSERT_FALSE(two.info.empty()) << two.out;
  std::set<std::string> numbers;
  for (const std::string& l : two.info) {
    numbers.insert(field(l, "multipv"));
    EXPECT_LE(std::stoi(field(l, "depth")), 5);
  }
  EXPECT_EQ(numbers, (std::set<std::string>{"1", "2"})) << two.out;
  for (std::uint64_t seed = 1; seed <= 6; ++seed) {
    const LimitedRun only = limited(MIN_ELO, seed, {MIDDLEGAME, "go depth 20 searchmoves d2d3 b1c3"});
    EXPECT_TRUE(only.move == "d2d3" || only.move == "b1c3") << only.out;
  }
}

// A budget that runs out during "go infinite" or "go ponder" holds the
// answer back until "stop" or "ponderhit".
TEST(Strength, ABudgetSpentWhilePonderingWaits) {
  for (const std::string go : {"go infinite", "go ponder wtime 60000 btime 60000"}) {
    SCOPED_TRACE(go);
    UciState state(TEST_HASH_MB);
    run_line(state, LIMITED_1500);
    run_line(state, "setoption name UCI_Elo value 1500");
    run_line(state, MIDDLEGAME);
    testing::internal::CaptureStdout();
    run_line(state, go);
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    EXPECT_TRUE(state.engine.searching()) << "the bestmove waits";
    run_line(state, go == "go infinite" ? "stop" : "ponderhit");
    state.engine.wait();
    const std::string out = testing::internal::GetCapturedStdout();
    EXPECT_NE(bestmove(out), "") << out;
    EXPECT_LE(std::stoull(field(info_lines(out).back(), "nodes")),
              strength_plan(1500).nodes * STRENGTH_HARD_NODES_FACTOR + 16);
  }
}

}  // namespace
