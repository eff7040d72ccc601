#pragma once
// When a search stops: the limits a "go" line sets, the time plan derived
// from them, and the limiter that answers the search's two questions from
// all of them.

#include <atomic>
#include <bit>
#include <chrono>
#include <cstdint>

#include "types.hpp"

namespace tarvo {

using Clock = std::chrono::steady_clock;
using Instant = Clock::time_point;

// Longest time limit a search honours, in milliseconds (about 11.5 days);
// larger inputs saturate, which keeps every deadline and product in range.
constexpr std::uint64_t MAX_TIME_MS = 1'000'000'000;
// Milliseconds kept back on every move for the interface and the pipe.
constexpr std::uint64_t DEFAULT_MOVE_OVERHEAD_MS = 10;
constexpr std::uint64_t MAX_MOVE_OVERHEAD_MS = 5000;

// A thread polls (reads the clock, adds its nodes to the team's total and
// compares that with the node limit) at one node in this many...
constexpr std::uint64_t POLL_INTERVAL = 1024;
// ...or in this many when the search has a node limit, so that the team
// stops fewer than this many nodes per thread past the limit; one thread
// stops at the first multiple of it at or past the limit. Searches without
// a node limit keep the coarse interval and its rarer atomic add.
constexpr std::uint64_t NODE_LIMIT_POLL_INTERVAL = 16;
static_assert(std::has_single_bit(POLL_INTERVAL) && std::has_single_bit(NODE_LIMIT_POLL_INTERVAL));

// What the front end asks of one search. A field left at its default sets no
// limit; with no clock, no move time and not infinite, only depth and nodes end it.
struct SearchLimits {
  bool clock = false;             // time_left / inc / moves_to_go are given
  std::uint64_t time_left = 0;    // of the side to move, ms
  std::uint64_t inc = 0;          // ms
  std::uint64_t moves_to_go = 0;  // 0: the rest of the game
  std::uint64_t movetime = 0;     // fixed time for this move, ms; 0: none
  std::uint64_t depth = MAX_PLY;  // deepest iteration; never deeper than MAX_PLY
  std::uint64_t nodes = UINT64_MAX;
  // No new iteration starts once the search has this many nodes; `nodes`
  // still ends it wherever it is. Lets a node budget end on a whole depth.
  std::uint64_t soft_nodes = UINT64_MAX;
  bool infinite = false;  // only "stop" ends it (or a depth or node limit)
  // The clock above is for the move expected from the opponent; no clock
  // runs until "ponderhit" says that move was played.
  bool ponder = false;
  std::uint64_t move_overhead = DEFAULT_MOVE_OVERHEAD_MS;

  bool operator==(const SearchLimits&) const = default;
};

// Milliseconds from the start of the search. `soft`: no new iteration starts
// after it (the search scales it by how settled the best move is); `hard`:
// the search stops wherever it is. MAX_TIME_MS for both means untimed.
struct TimeBudget {
  std::uint64_t soft;
  std::uint64_t hard;

  bool operator==(const TimeBudget&) const = default;
};

TimeBudget plan_time(const SearchLimits& limits);

// What the search knows when an iteration has ended, for the question
// whether another may begin. A new rule that weighs something else the
// search measures (the share of nodes spent on the best move, say) is a
// field here and a line in Limiter::may_start_iteration.
struct IterationProgress {
  std::uint64_t depth;  // iterations completed
  std::uint64_t nodes;  // the whole team's so far
  // The soft time limit is scaled by this: above 1 while the best move keeps
  // changing, the score falls or the best move took few of the nodes; below
  // 1 once it has stood for some depths and taken most of them.
  double time_scale = 1.0;
};

// Every limit of one search behind two questions: "may I start another
// iteration?" (asked after each one) and "must I stop now?" (polled). It is
// readied once per search from the search's limits, before any thread
// starts; the front end may then, from another thread and at any moment,
// start the clock of a ponder search (ponderhit) or end the search (stop).
// The threads of a search share one limiter.
struct Limiter {
  // Fixed by begin() for the whole search.
  TimeBudget budget{MAX_TIME_MS, MAX_TIME_MS};
  bool timed = false;     // false: no clock can end the search
  bool adaptive = false;  // a game clock: the soft limit may be scaled
  std::uint64_t max_depth = MAX_PLY;
  std::uint64_t max_nodes = UINT64_MAX;   // over the whole team
  std::uint64_t soft_nodes = UINT64_MAX;  // SearchLimits::soft_nodes
  std::uint64_t poll_interval = POLL_INTERVAL;

  // What changes while the search runs. The clock of a ponder search starts
  // only at "ponderhit", which the front end reports from another thread.
  std::atomic<Instant> start{};
  // While set no clock runs: every iteration may start, no deadline passes.
  std::atomic<bool> pondering{false};
  // The one stop flag: "stop", a hard limit reached by any thread, or the
  // main thread done (which ends its helpers). Read at every node.
  std::atomic<bool> stopped{false};
  // The team's node total, to which each thread adds its own at its polls,
  // so that nobody reads another thread's counter. On a line of its own:
  // those adds must not slow the reads of the flag above.
  alignas(64) std::atomic<std::uint64_t> team_nodes{0};

  Limiter() = default;
  explicit Limiter(const SearchLimits& limits, Instant now = Clock::now()) { begin(limits, now); }

  // Readies the limiter for a new search from `now` (only while no search
  // uses it): the limits, a running clock (unless pondering), no stop, no nodes.
  void begin(const SearchLimits& limits, Instant now = Clock::now());
  // The expected move was played: the clock starts now, with the full budget.
  void ponderhit(Instant now = Clock::now());
  // Ends the search: each thread stops at its next node, except where the
  // rule of may_cut shields it.
  void stop() { stopped.store(true, std::memory_order_release); }
  bool stop_requested() const { return stopped.load(std::memory_order_relaxed); }

  // The rule that a search always answers with a move it searched, however
  // little time it was given or however soon it was stopped: nothing cuts
  // the first iteration of the thread whose move is played (`played`, the
  // main thread) -- not the clock, not the node limit, not the flag, which a
  // helper may raise while the main thread is still at depth 1. A helper is
  // cut from the start: nobody plays its move, and one that began late must
  // not go on with its first depth once the search has stopped.
  static constexpr bool may_cut(bool played, std::uint64_t completed_depth) { return !played || completed_depth > 0; }
  // Whether another iteration may begin after `progress`. The depth limit
  // holds for every thread; the soft limits (soft nodes, the scaled soft
  // time) are the played thread's, whose answer ends the search.
  bool may_start_iteration(const IterationProgress& progress, bool played, Instant now = Clock::now()) const;
  // The poll: whether the search must stop where it is, with the team at
  // `nodes` nodes (the flag, the node limit, the hard deadline).
  bool must_stop(std::uint64_t nodes) const;

  // Instant::max() while pondering or untimed.
  Instant hard_deadline() const;
  Instant start_time() const { return start.load(std::memory_order_relaxed); }
  std::uint64_t elapsed_ms(Instant now = Clock::now()) const;
};

}  // namespace tarvo
