#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <iostream>
#include <memory>
#include <string>
#include <utility>

#include "board.hpp"
#include "movegen.hpp"
#include "pool.hpp"
#include "search.hpp"
#include "test_util.hpp"
#include "worker.hpp"

using namespace tarvo;

namespace {

// Budgets worked out by hand from the rule: keep back the overhead (10 ms)
// and a twentieth of the clock or, if larger, one increment (at most half the
// clock); plan a thirtieth of the rest (at most half of
// it) plus three quarters of the increment; allow four times that, but never
// more than three quarters of the rest.
TEST(TimePlan, Budgets) {
  struct Case {
    const char* what;
    SearchLimits limits;
    TimeBudget expected;
  };
  SearchLimits no_overhead = movetime_limits(1000);
  no_overhead.move_overhead = 0;
  SearchLimits big_overhead = clock_limits(1000);
  big_overhead.move_overhead = 100;
  SearchLimits infinite = clock_limits(60000);
  infinite.infinite = true;
  SearchLimits both_short = clock_limits(60000);
  both_short.movetime = 500;
  SearchLimits both_long = clock_limits(60000);
  both_long.movetime = 10000;
  const Case cases[] = {
      {"one minute", clock_limits(60000), {1899, 7596}},
      {"one minute plus one second", clock_limits(60000, 1000), {2649, 10596}},
      {"one second", clock_limits(1000), {31, 124}},
      {"less than the overhead left", clock_limits(10), {0, 0}},
      {"nothing left", clock_limits(0), {0, 0}},
      {"50 ms with a 10 ms increment", clock_limits(50, 10), {8, 22}},
      {"a low clock keeps one increment back", clock_limits(155, 100), {34, 51}},
      {"increment larger than the clock", clock_limits(100, 1000), {20, 30}},
      {"one move to the time control", clock_limits(60000, 0, 1), {42742, 42742}},
      {"more than 50 moves to go counts as 50", clock_limits(60000, 0, 100), {1139, 4556}},
      {"huge clocks saturate", clock_limits(UINT64_MAX, UINT64_MAX), {249999995, 374999992}},
      {"move overhead 100", big_overhead, {28, 112}},
      {"movetime", movetime_limits(1000), {990, 990}},
      {"movetime without overhead", no_overhead, {1000, 1000}},
      {"movetime at the overhead", movetime_limits(10), {5, 5}},
      {"movetime 1", movetime_limits(1), {1, 1}},
      {"huge movetime", movetime_limits(UINT64_MAX), {MAX_TIME_MS - 10, MAX_TIME_MS - 10}},
      {"infinite", infinite, {MAX_TIME_MS, MAX_TIME_MS}},
      {"depth only", depth_limits(5), {MAX_TIME_MS, MAX_TIME_MS}},
      {"movetime shorter than the clock's plan", both_short, {490, 490}},
      {"clock's plan shorter than the movetime", both_long, {1899, 7596}},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(plan_time(c.limits), c.expected) << c.what;
    EXPECT_LE(c.expected.soft, c.expected.hard) << c.what;
  }
}

// The main thread's progress after `depth` iterations, `nodes` nodes and a
// search that scales the soft time limit by `time_scale`.
IterationProgress after(std::uint64_t depth, std::uint64_t nodes = 0, double time_scale = 1.0) {
  return {depth, nodes, time_scale};
}

TEST(Limiter, IterationsStartUntilTheScaledSoftLimit) {
  const Instant t0 = Clock::now();
  const Limiter game(clock_limits(60000), t0);  // soft 1899, hard 7596
  const auto at = [&](int ms) { return t0 + std::chrono::milliseconds(ms); };
  EXPECT_TRUE(game.may_start_iteration(after(3), true, at(1880)));
  EXPECT_FALSE(game.may_start_iteration(after(3), true, at(1905)));
  EXPECT_FALSE(game.may_start_iteration(after(3, 0, 0.6), true, at(1200))) << "a settled move ends early";
  EXPECT_TRUE(game.may_start_iteration(after(3, 0, 1.4), true, at(2600))) << "an unsettled one gets more";
  EXPECT_FALSE(game.may_start_iteration(after(3, 0, 100.0), true, at(7600))) << "never past the hard limit";
  EXPECT_EQ(game.hard_deadline(), at(7596));

  const Limiter movetime(movetime_limits(1000), t0);
  EXPECT_TRUE(movetime.may_start_iteration(after(3, 0, 0.5), true, at(900))) << "a fixed move time is not scaled";
  EXPECT_FALSE(movetime.may_start_iteration(after(3, 0, 2.0), true, at(995)));

  const Limiter untimed(depth_limits(5), t0);
  EXPECT_EQ(untimed.hard_deadline(), Instant::max());
  EXPECT_TRUE(untimed.may_start_iteration(after(3), true, at(100000000)));
}

// Every limit but time, asked of the main thread (`played`) and of a helper,
// which only the depth limit and the flag end: the soft limits are for the
// search whose move is played, and the main thread ends its helpers.
TEST(Limiter, TheIterationQuestionWeighsEveryLimit) {
  SearchLimits soft = depth_limits(10);
  soft.soft_nodes = 5000;
  SearchLimits hard;
  hard.nodes = 100;  // the poll's concern, not the iteration's
  SearchLimits infinite_clock = clock_limits(1000);
  infinite_clock.infinite = true;
  const Instant t0 = Clock::now();
  const Instant late = t0 + std::chrono::hours(1);
  struct Case {
    const char* what;
    SearchLimits limits;
    IterationProgress progress;
    Instant now;
    bool main, helper;
  };
  const Case cases[] = {
      {"below the depth limit", depth_limits(5), after(4), t0, true, true},
      {"at the depth limit", depth_limits(5), after(5), t0, false, false},
      {"depth 0 reads as 1", depth_limits(0), after(1), t0, false, false},
      {"beyond the deepest ply reads as it", depth_limits(1000), after(MAX_PLY), t0, false, false},
      {"below the soft nodes", soft, after(3, 4999), t0, true, true},
      {"at the soft nodes", soft, after(3, 5000), t0, false, true},
      {"a hard node limit reached", hard, after(3, 100), t0, true, true},
      {"past a move time", movetime_limits(1000), after(3), late, false, true},
      {"an infinite clock search", infinite_clock, after(3), late, true, true},
      {"no limit at all", SearchLimits{}, after(40, UINT64_MAX - 1), late, true, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const Limiter limiter(c.limits, t0);
    EXPECT_EQ(limiter.may_start_iteration(c.progress, true, c.now), c.main);
    EXPECT_EQ(limiter.may_start_iteration(c.progress, false, c.now), c.helper);
  }
}

// What the limits and the flag may cut: anything but the first iteration of
// the thread whose move is played.
TEST(Limiter, OnlyThePlayedThreadsFirstIterationIsShielded) {
  EXPECT_FALSE(Limiter::may_cut(true, 0));
  EXPECT_TRUE(Limiter::may_cut(true, 1));
  EXPECT_TRUE(Limiter::may_cut(false, 0));
  EXPECT_TRUE(Limiter::may_cut(false, 1));
}

// A ponder search runs without a clock until "ponderhit"; from then on it
// has the whole budget of its limits, counted from that moment.
TEST(Limiter, PonderhitStartsTheClock) {
  const Instant t0 = Clock::now();
  const auto at = [&](int ms) { return t0 + std::chrono::milliseconds(ms); };
  SearchLimits limits = clock_limits(60000);  // soft 1899, hard 7596
  limits.ponder = true;
  Limiter limiter(limits, t0);
  EXPECT_EQ(limiter.hard_deadline(), Instant::max());
  EXPECT_TRUE(limiter.may_start_iteration(after(3), true, at(100000)));

  limiter.ponderhit(at(30000));
  EXPECT_EQ(limiter.hard_deadline(), at(30000 + 7596));
  EXPECT_TRUE(limiter.may_start_iteration(after(3), true, at(31880)));
  EXPECT_FALSE(limiter.may_start_iteration(after(3), true, at(31905)));
  EXPECT_EQ(limiter.elapsed_ms(at(30500)), 500u);

  // Readied for the next search, it forgets the ponder phase.
  limiter.begin(clock_limits(60000), at(40000));
  EXPECT_EQ(limiter.hard_deadline(), at(40000 + 7596));
  // An untimed ponder search stays untimed after the hit.
  SearchLimits open;
  open.ponder = true;
  limiter.begin(open, t0);
  limiter.ponderhit(at(10));
  EXPECT_EQ(limiter.hard_deadline(), Instant::max());
}

// "stop" ends any kind of search, at the poll and at the iteration's end,
// until the limiter is readied for the next search; it moves no deadline.
TEST(Limiter, StopEndsEveryKindOfSearchUntilTheNext) {
  const Instant t0 = Clock::now();
  SearchLimits pondering = clock_limits(60000);
  pondering.ponder = true;
  SearchLimits infinite;
  infinite.infinite = true;
  for (const SearchLimits& limits : {clock_limits(60000), movetime_limits(1000), infinite, pondering}) {
    Limiter limiter(limits, t0);
    const Instant deadline = limiter.hard_deadline();
    EXPECT_FALSE(limiter.must_stop(0));
    limiter.stop();
    EXPECT_TRUE(limiter.stop_requested());
    EXPECT_TRUE(limiter.must_stop(0));
    EXPECT_FALSE(limiter.may_start_iteration(after(3), true, t0));
    EXPECT_FALSE(limiter.may_start_iteration(after(3), false, t0));
    EXPECT_EQ(limiter.hard_deadline(), deadline);
    limiter.begin(limits, t0);
    EXPECT_FALSE(limiter.must_stop(0));
    EXPECT_TRUE(limiter.may_start_iteration(after(3), true, t0));
  }
}

// Threads read their deadline through the shared limiter, so a ponderhit
// reaches helpers that are already searching.
TEST(Limiter, ThreadsSeeTheDeadlineMove) {
  TranspositionTable tt = TranspositionTable::in_megabytes(1);
  SearchLimits limits = movetime_limits(1);
  limits.ponder = true;
  const Instant long_ago = Clock::now() - std::chrono::hours(1);
  Limiter limiter(limits, long_ago);
  auto s = std::make_unique<SearchWorker>(tt, limiter);
  EXPECT_FALSE(s->should_exit()) << "no deadline while pondering";
  limiter.ponderhit(long_ago);
  EXPECT_TRUE(s->should_exit());
  EXPECT_TRUE(limiter.stop_requested());
}

// Reductions by kind (0 tactical, 1 quiet), depth and move number: a few
// values worked out by hand from ln(depth) * ln(move), and the shape any
// sound table has.
TEST(LMRTable, HandWorkedEdgesAndShape) {
  const LMRTable t = LMRTable::make_default();
  const auto& r = t.reduction_table;
  struct Case {
    int kind, depth, move, reduction;
    const char* why;
  };
  const Case cases[] = {
      {1, 31, 31, 5, "ln 31 squared = 11.79; 0.85 + 11.79 / 2.46 = 5.64"},
      {0, 31, 31, 4, "0.47 + 11.79 / 2.81 = 4.67"},
      {1, 2, 2, 1, "0.85 + 0.48 / 2.46 = 1.05: a quiet move's first reduction comes at once"},
      {1, 5, 5, 1, "0.85 + 2.59 / 2.46 = 1.90"},
      {1, 5, 6, 2, "0.85 + 2.88 / 2.46 = 2.02"},
      {0, 2, 8, 0, "0.47 + 1.44 / 2.81 = 0.98"},
      {0, 3, 4, 1, "0.47 + 1.52 / 2.81 = 1.01"},
  };
  for (const Case& c : cases)
    EXPECT_EQ(r[c.kind][c.depth][c.move], c.reduction) << c.why;

  for (int kind = 0; kind < 2; ++kind) {
    for (int depth = 1; depth < 32; ++depth) {
      for (int move = 1; move < 32; ++move) {
        SCOPED_TRACE("kind " + std::to_string(kind) + " depth " + std::to_string(depth) + " move " +
                     std::to_string(move));
        const int here = r[kind][depth][move];
        EXPECT_GE(here, 0);
        EXPECT_LT(here, depth) << "a reduced search keeps at least one ply";
        if (move == 1 || depth == 1) {
          EXPECT_EQ(here, 0) << "the first move and the last ply are never reduced";
        }
        if (depth > 1) {
          EXPECT_GE(here, r[kind][depth - 1][move]) << "deeper, never less";
        }
        if (move > 1) {
          EXPECT_GE(here, r[kind][depth][move - 1]) << "later, never less";
        }
        if (kind == 1) {
          EXPECT_GE(here, r[0][depth][move]) << "a quiet move at least as much as a tactical one";
        }
      }
    }
  }
}

SearchLimits node_limits(std::uint64_t nodes) {
  SearchLimits l;
  l.nodes = nodes;
  return l;
}

// A move time already spent, so that the hard deadline has passed.
SearchLimits spent_movetime() { return movetime_limits(1); }
const Instant LONG_AGO = Clock::now() - std::chrono::hours(1);

struct PollFixture : ::testing::Test {
  TranspositionTable tt = TranspositionTable::in_megabytes(1);
};

TEST_F(PollFixture, DeadlineRaisesTheSharedFlag) {
  Limiter limiter(spent_movetime(), LONG_AGO);
  auto late = std::make_unique<SearchWorker>(tt, limiter);
  auto other = std::make_unique<SearchWorker>(tt, limiter);
  other->nodes = 1;  // not a poll node: it can only learn of the stop from the flag
  EXPECT_FALSE(other->should_exit());
  EXPECT_TRUE(late->should_exit());  // nodes 0 is a poll node
  EXPECT_TRUE(limiter.stop_requested());
  EXPECT_TRUE(other->is_stopped());
  EXPECT_TRUE(other->should_exit());
}

// With a node limit every thread polls at one node in
// NODE_LIMIT_POLL_INTERVAL and sees the limit at the first poll at or past
// it; without one the poll (and its atomic add) stays at one node in
// POLL_INTERVAL.
TEST_F(PollFixture, NodeLimitIsSeenAtThePollAfterIt) {
  static_assert(5000 % NODE_LIMIT_POLL_INTERVAL != 0, "the limit must fall between two polls");
  const std::uint64_t last_poll_below = 5000 / NODE_LIMIT_POLL_INTERVAL * NODE_LIMIT_POLL_INTERVAL;
  Limiter limiter(node_limits(5000));
  auto s = std::make_unique<SearchWorker>(tt, limiter);
  s->nodes = last_poll_below;
  EXPECT_FALSE(s->should_exit());
  s->nodes = 5000;
  EXPECT_FALSE(s->should_exit()) << "not a poll node";
  s->nodes = last_poll_below + NODE_LIMIT_POLL_INTERVAL;
  EXPECT_TRUE(s->should_exit());
  EXPECT_TRUE(limiter.stop_requested());

  Limiter spent(spent_movetime(), LONG_AGO);
  auto late = std::make_unique<SearchWorker>(tt, spent);
  late->nodes = NODE_LIMIT_POLL_INTERVAL;
  EXPECT_FALSE(late->should_exit()) << "without a node limit this is not a poll node";
  late->nodes = POLL_INTERVAL;
  EXPECT_TRUE(late->should_exit());
}

// The limit is on the team's nodes: neither thread has reached it alone.
TEST_F(PollFixture, NodeLimitCountsEveryThread) {
  Limiter limiter(node_limits(100));
  auto a = std::make_unique<SearchWorker>(tt, limiter);
  auto b = std::make_unique<SearchWorker>(tt, limiter);
  a->nodes = 4 * NODE_LIMIT_POLL_INTERVAL;
  EXPECT_FALSE(a->should_exit());
  b->nodes = 3 * NODE_LIMIT_POLL_INTERVAL;
  EXPECT_TRUE(b->should_exit());
  EXPECT_TRUE(a->is_stopped());
}

// A "stop" that comes before the search's first node (the front end may
// send one the moment it has asked for the search): the main thread still
// completes its first iteration, so the search answers with a move it
// searched; a helper heeds the flag at once, since nobody plays its move
// and it must not search a depth nobody waits for.
TEST(StartSearch, AStopBeforeTheFirstNodeStillGivesASearchedMove) {
  // Black must take the queen; any other move loses it for nothing.
  const Board b = Board::from("4k3/8/8/8/8/8/3q4/3Q3K b - - 0 1");
  for (const std::size_t threads : {1u, 2u}) {
    SCOPED_TRACE(std::to_string(threads) + " threads");
    TranspositionTable tt = TranspositionTable::in_megabytes(1);
    ThreadPool team;
    team.resize(threads, tt);
    team.ready(SearchLimits{});
    team.limiter.stop();
    const SearchResult result = run_search(tt, b, team);
    EXPECT_EQ(result.m.uci(), "d2d1");
    EXPECT_EQ(result.depth, 1u) << "the flag ends the search once depth 1 is done";
    EXPECT_EQ(team.limiter.team_nodes.load(), result.nodes) << "the helper searched nothing";
  }
  // A thread built on its own is the main thread of its search.
  TranspositionTable tt = TranspositionTable::in_megabytes(1);
  Limiter limiter;
  limiter.stop();
  SearchWorker alone(tt, limiter);
  Board copy = b;
  EXPECT_EQ(iterative_deepening(copy, alone).m.uci(), "d2d1");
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

// Node limits rather than move times: the answer must not depend on how
// fast the machine is (the main thread's limit ends the helpers too).
TEST(StartSearch, TwoThreadsReturnALegalMove) {
  TranspositionTable tt = TranspositionTable::in_megabytes(4);
  const Board b = Board::from("r1bqkb1r/pppp1ppp/2n2n2/4p3/2B1P3/5N2/PPPP1PPP/RNBQK2R w KQkq - 4 4");
  const SearchResult result = start_search(tt, b, node_limits(50000), 2);
  EXPECT_TRUE(is_legal_move(b, result.m)) << result.m.uci();
  EXPECT_GT(result.nodes, 0u);
  EXPECT_EQ(result.pv.substr(0, result.pv.find(' ')), result.m.uci());
}

TEST(StartSearch, ZeroThreadsRunsOne) {
  TranspositionTable tt = TranspositionTable::in_megabytes(1);
  const Board b = Board::from(START_FEN);
  const SearchResult result = start_search(tt, b, node_limits(5000), 0);
  EXPECT_TRUE(is_legal_move(b, result.m));
}

// One thread stops at the first poll at or past the limit, the same node
// every run. Its lines never show more nodes than that.
TEST(StartSearch, NodeLimitStopsOneThreadAtThePollAfterIt) {
  const Board b = Board::from("r1bqkb1r/pppp1ppp/2n2n2/4p3/2B1P3/5N2/PPPP1PPP/RNBQK2R w KQkq - 4 4");
  for (const std::uint64_t limit : {1500u, 5000u, 12345u}) {
    SCOPED_TRACE("go nodes " + std::to_string(limit));
    constexpr std::uint64_t poll = NODE_LIMIT_POLL_INTERVAL;
    const std::uint64_t stop_node = (limit + poll - 1) / poll * poll;
    SearchResult first{};
    for (int run = 0; run < 2; ++run) {
      TranspositionTable tt = TranspositionTable::in_megabytes(1);
      ThreadPool team;
      team.resize(1, tt);
      std::uint64_t most_shown = 0;
      const Reporter report = [&](const SearchReport& r) { most_shown = std::max(most_shown, r.nodes); };
      const SearchResult result = start_search(tt, b, node_limits(limit), team, report);
      EXPECT_EQ(result.nodes, stop_node);
      EXPECT_EQ(team.limiter.team_nodes.load(), stop_node);
      EXPECT_GT(most_shown, 0u);
      EXPECT_LE(most_shown, stop_node);
      EXPECT_TRUE(is_legal_move(b, result.m));
      if (run == 0) {
        first = result;
      } else {
        EXPECT_EQ(result.m, first.m) << "the same limit gives the same search";
        EXPECT_EQ(result.score, first.score);
        EXPECT_EQ(result.pv, first.pv);
      }
    }
  }
}

// Two threads share one limit: together they stop within
// NODE_LIMIT_POLL_INTERVAL nodes each past it. A main thread that started
// late finishes its first depth after the helper reached the limit: that
// depth's nodes may come on top, and one interval more is allowed for the
// nodes a thread enters while the stop reaches it and for a first depth
// that the helper's table entries made larger.
TEST(StartSearch, NodeLimitCountsBothThreads) {
  const Board b = Board::from("r1bqkb1r/pppp1ppp/2n2n2/4p3/2B1P3/5N2/PPPP1PPP/RNBQK2R w KQkq - 4 4");
  TranspositionTable depth_one_tt = TranspositionTable::in_megabytes(1);
  const std::uint64_t first_depth = start_search(depth_one_tt, b, depth_limits(1), 1).nodes;
  std::uint64_t most_over = 0;
  for (const std::uint64_t limit : {5000u, 20000u, 50000u}) {
    SCOPED_TRACE("go nodes " + std::to_string(limit));
    TranspositionTable tt = TranspositionTable::in_megabytes(4);
    ThreadPool team;
    team.resize(2, tt);
    std::uint64_t last_shown = 0;
    const Reporter report = [&](const SearchReport& r) { last_shown = r.nodes; };
    const SearchResult result = start_search(tt, b, node_limits(limit), team, report);
    const std::uint64_t total = team.limiter.team_nodes.load();
    EXPECT_GE(total, limit);
    EXPECT_LE(total, limit + 3 * NODE_LIMIT_POLL_INTERVAL + first_depth);
    EXPECT_LE(last_shown, total);
    EXPECT_TRUE(is_legal_move(b, result.m));
    most_over = std::max(most_over, total - limit);
  }
  std::cout << "[ figures  ] two threads stopped at most " << most_over << " nodes past the limit (a first depth is "
            << first_depth << " nodes)\n";
}

TEST(StartSearch, DepthLimitAndDeterminism) {
  const Board b = Board::from("r2q1rk1/ppp1bppp/8/3p1b2/1nPPn3/2N2N2/PP2BPPP/R1BQ1RK1 w - - 5 11");
  TranspositionTable tt1 = TranspositionTable::in_megabytes(1);
  const SearchResult via_searcher = start_search(tt1, b, depth_limits(5), 1);

  TranspositionTable tt2 = TranspositionTable::in_megabytes(1);
  Limiter limiter(depth_limits(5));
  auto s = std::make_unique<SearchWorker>(tt2, limiter);
  Board copy = b;
  const SearchResult direct = iterative_deepening(copy, *s);
  EXPECT_EQ(via_searcher.nodes, direct.nodes);
  EXPECT_EQ(via_searcher.m, direct.m);
  EXPECT_EQ(via_searcher.score, direct.score);
  EXPECT_EQ(direct.depth, 5u);
  EXPECT_FALSE(limiter.stop_requested()) << "a depth-limited search ends without raising the flag";
}

TEST(StartSearch, CheckmatedRootReturnsBeforeTheDeadline) {
  TranspositionTable tt = TranspositionTable::in_megabytes(1);
  const Board b = Board::from("R5k1/5ppp/8/8/8/8/8/6K1 b - - 0 1");
  const Instant start = Clock::now();
  const SearchResult result = start_search(tt, b, movetime_limits(60000), 2);
  EXPECT_TRUE(result.m.is_null());
  EXPECT_EQ(result.score, 0);
  EXPECT_LT(Clock::now() - start, std::chrono::seconds(30)) << "the search spun until its hard limit";
}

// Helpers have no limit of their own in an untimed search: they must stop
// when the main thread has its answer, or this never returns.
TEST(StartSearch, HelpersStopWithTheMainThread) {
  TranspositionTable tt = TranspositionTable::in_megabytes(4);
  const Board b = Board::from("r1bqkb1r/pppp1ppp/2n2n2/4p3/2B1P3/5N2/PPPP1PPP/RNBQK2R w KQkq - 4 4");
  const SearchResult result = start_search(tt, b, depth_limits(4), 3);
  EXPECT_TRUE(is_legal_move(b, result.m));
}

// A deadline already past and a node limit already reached when the search
// starts still yield a searched move: the first iteration always completes.
TEST(StartSearch, FirstIterationAlwaysCompletes) {
  TranspositionTable tt = TranspositionTable::in_megabytes(1);
  // Black must take the queen; any other move loses it for nothing.
  const Board b = Board::from("4k3/8/8/8/8/8/3q4/3Q3K b - - 0 1");
  SearchLimits limits = spent_movetime();
  limits.nodes = 1;
  ThreadPool team;
  team.resize(1, tt);
  team.ready(limits, LONG_AGO);
  const SearchResult result = run_search(tt, b, team);
  EXPECT_EQ(result.m.uci(), "d2d1");
  EXPECT_EQ(result.depth, 1u);
}

}  // namespace
