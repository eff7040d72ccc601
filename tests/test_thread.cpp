#include <gtest/gtest.h>

#include <atomic>
#include <memory>
#include <utility>

#include "board.hpp"
#include "movegen.hpp"
#include "search.hpp"
#include "thread.hpp"

namespace {

using Limits = std::pair<std::uint64_t, std::uint64_t>;

TEST(MoveTime, ClockAllocation) {
  struct Case {
    std::uint64_t time, inc, moves_to_go;
    Limits expected;
  };
  const Case cases[] = {
      {60000, 0, 0, {2097, 4194}},
      {60000, 1000, 0, {2597, 5194}},
      {1000, 0, 0, {32, 64}},
      {40, 0, 0, {20, 20}},
      {1, 0, 0, {1, 1}},
      {50, 0, 0, {1, 0}},
      {60000, 0, 1, {20982, 35970}},  // moves to go below 2 counts as 2
      {60000, 0, 2, {20982, 35970}},
      {60000, 0, 40, {1048, 2096}},
      {60000, 0, 100, {1048, 2096}},  // above 40 counts as 40
      // Clocks beyond MAX_TIME_MS saturate instead of overflowing.
      {UINT64_MAX, UINT64_MAX, 0, {534999997, 599999970}},
  };
  for (const Case& c : cases)
    EXPECT_EQ(move_time(c.time, c.inc, c.moves_to_go, 0), c.expected)
        << c.time << " +" << c.inc << " mtg " << c.moves_to_go;
}

TEST(MoveTime, FixedMoveTime) {
  const std::pair<std::uint64_t, std::uint64_t> cases[] = {
      {1, 1}, {50, 25}, {51, 1}, {1000, 950}, {UINT64_MAX, MAX_TIME_MS - 50}};
  for (auto [movetime, limit] : cases)
    EXPECT_EQ(movetime_limit(movetime), limit) << movetime;
}

TEST(LMRTable, TellingValues) {
  const LMRTable t = LMRTable::make_default();
  const int n[] = {1, 2, 3, 4, 6, 8, 12, 16, 24, 31};
  struct Row {
    int kind, depth;
    int values[10];
  };
  const Row rows[] = {
      {0, 2, {0, 0, 0, 0, 0, 0, 0, 0, 1, 1}}, {0, 8, {0, 0, 1, 1, 1, 1, 1, 2, 2, 2}},
      {0, 31, {0, 1, 1, 1, 2, 2, 2, 3, 3, 4}}, {1, 1, {1, 1, 1, 1, 1, 1, 1, 1, 1, 1}},
      {1, 4, {1, 1, 2, 2, 2, 2, 2, 3, 3, 3}}, {1, 8, {1, 2, 2, 2, 2, 3, 3, 3, 4, 4}},
      {1, 31, {1, 2, 2, 3, 3, 4, 4, 5, 5, 5}},
  };
  for (const Row& r : rows)
    for (int i = 0; i < 10; ++i)
      EXPECT_EQ(t.reduction_table[r.kind][r.depth][n[i]], r.values[i])
          << "kind " << r.kind << " depth " << r.depth << " move " << n[i];
  for (int move = 1; move < 32; ++move)
    EXPECT_EQ(t.reduction_table[0][2][move], move < 23 ? 0 : 1) << move;
}

struct PollFixture : ::testing::Test {
  TranspositionTable tt = TranspositionTable::in_megabytes(1);
  std::atomic<bool> stop{false};
};

TEST_F(PollFixture, DeadlineRaisesTheSharedFlag) {
  auto late = std::make_unique<Thread>(Clock::now() - std::chrono::seconds(1), UINT64_MAX, tt, stop);
  auto other = std::make_unique<Thread>(Clock::now() + std::chrono::hours(1), UINT64_MAX, tt, stop);
  other->nodes = 1;  // not a poll node: it can only learn of the stop from the flag
  EXPECT_FALSE(other->should_exit());
  EXPECT_TRUE(late->should_exit());  // nodes 0 is a poll node
  EXPECT_TRUE(stop.load());
  EXPECT_TRUE(other->is_stopped());
  EXPECT_TRUE(other->should_exit());
}

TEST_F(PollFixture, NodeLimitIsSeenAtThePollAfterIt) {
  auto s = std::make_unique<Thread>(Clock::now() + std::chrono::hours(1), 5000, tt, stop);
  s->nodes = 4096;
  EXPECT_FALSE(s->should_exit());
  s->nodes = 5000;
  EXPECT_FALSE(s->should_exit());
  s->nodes = 8192;
  EXPECT_TRUE(s->should_exit());
  EXPECT_TRUE(stop.load());
}

bool is_legal_move(Board b, Move m) {
  for (Move legal : gen_legal(b).moves) {
    if (legal.is_null())
      break;
    if (legal == m)
      return true;
  }
  return false;
}

TEST(StartSearch, TwoThreadsReturnALegalMove) {
  TranspositionTable tt = TranspositionTable::in_megabytes(4);
  const Board b = Board::from("r1bqkb1r/pppp1ppp/2n2n2/4p3/2B1P3/5N2/PPPP1PPP/RNBQK2R w KQkq - 4 4");
  const MoveData result = Searcher(tt).start_search(b, 0, 0, 0, 300, 1000000000, 2);
  EXPECT_TRUE(is_legal_move(b, result.m)) << result.m.uci();
  EXPECT_GT(result.nodes, 0u);
  EXPECT_EQ(result.pv.substr(0, result.m.uci().size() + 1), result.m.uci() + " ");
}

TEST(StartSearch, ZeroThreadsRunsOne) {
  TranspositionTable tt = TranspositionTable::in_megabytes(1);
  const Board b = Board::from(START_FEN);
  const MoveData result = Searcher(tt).start_search(b, 0, 0, 0, 60, 1000000000, 0);
  EXPECT_TRUE(is_legal_move(b, result.m));
}

TEST(StartSearch, NodeLimitStopsTheSearch) {
  TranspositionTable tt = TranspositionTable::in_megabytes(1);
  const Board b = Board::from(START_FEN);
  // No time limit to speak of: only the node limit can end this search.
  const MoveData result = Searcher(tt).start_search(b, 0, 0, 0, UINT64_MAX, 5000, 1);
  EXPECT_GE(result.nodes, 5000u);
  EXPECT_LT(result.nodes, 2 * POLL_INTERVAL + 100);
  EXPECT_TRUE(is_legal_move(b, result.m));
}

TEST(StartSearch, DepthLimitAndDeterminism) {
  const Board b = Board::from("r2q1rk1/ppp1bppp/8/3p1b2/1nPPn3/2N2N2/PP2BPPP/R1BQ1RK1 w - - 5 11");
  TranspositionTable tt1 = TranspositionTable::in_megabytes(1);
  const MoveData via_searcher = Searcher(tt1).start_search(b, 0, 0, 0, UINT64_MAX, UINT64_MAX, 1, 5);

  TranspositionTable tt2 = TranspositionTable::in_megabytes(1);
  std::atomic<bool> stop{false};
  auto s = std::make_unique<Thread>(Instant::max(), UINT64_MAX, tt2, stop);
  Board copy = b;
  const MoveData direct = iterative_deepening(copy, MAX_TIME_MS, MAX_TIME_MS, *s, false, 5);
  EXPECT_EQ(via_searcher.nodes, direct.nodes);
  EXPECT_EQ(via_searcher.m, direct.m);
  EXPECT_EQ(via_searcher.eval, direct.eval);
  EXPECT_FALSE(stop.load()) << "a depth-limited search ends without raising the flag";
}

TEST(StartSearch, CheckmatedRootReturnsBeforeTheDeadline) {
  TranspositionTable tt = TranspositionTable::in_megabytes(1);
  const Board b = Board::from("R5k1/5ppp/8/8/8/8/8/6K1 b - - 0 1");
  const Instant start = Clock::now();
  const MoveData result = Searcher(tt).start_search(b, 0, 0, 0, 60000, 1000000000, 2);
  EXPECT_TRUE(result.m.is_null());
  EXPECT_EQ(result.eval, 0);
  EXPECT_LT(Clock::now() - start, std::chrono::seconds(30)) << "the search spun until its hard limit";
}

}  // namespace
