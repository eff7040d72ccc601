#pragma once
// How long a search may run: the limits a "go" line sets, and the two
// deadlines derived from them once per search.

#include <atomic>
#include <chrono>
#include <cstdint>

#include "types.hpp"

using Clock = std::chrono::steady_clock;
using Instant = Clock::time_point;

// Longest time limit a search honours, in milliseconds (about 11.5 days);
// larger inputs saturate, which keeps every deadline and product in range.
constexpr std::uint64_t MAX_TIME_MS = 1'000'000'000;
// Deepest iteration: as deep as a line may go.
constexpr std::uint64_t MAX_DEPTH = MAX_PLY;
// Milliseconds kept back on every move for the interface and the pipe.
constexpr std::uint64_t DEFAULT_MOVE_OVERHEAD_MS = 10;
constexpr std::uint64_t MAX_MOVE_OVERHEAD_MS = 5000;

// What the front end asks of one search. A field left at its default sets no
// limit; with no clock, no move time and not infinite, only depth and nodes end it.
struct SearchLimits {
  bool clock = false;            // time_left / inc / moves_to_go are given
  std::uint64_t time_left = 0;   // of the side to move, ms
  std::uint64_t inc = 0;         // ms
  std::uint64_t moves_to_go = 0; // 0: the rest of the game
  std::uint64_t movetime = 0;    // fixed time for this move, ms; 0: none
  std::uint64_t depth = MAX_DEPTH;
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

// The deadlines of one search. The budget is fixed when the search starts;
// the moment it counts from is not: a ponder search starts its clock only at
// "ponderhit", which the front end reports from another thread while the
// search threads read the deadline. Hence the two atomics.
struct TimeManager {
  std::atomic<Instant> start{};
  TimeBudget budget{MAX_TIME_MS, MAX_TIME_MS};
  bool timed = false;     // false: no clock can end the search
  bool adaptive = false;  // a game clock: the soft limit may be scaled
  std::uint64_t soft_nodes = UINT64_MAX;  // SearchLimits::soft_nodes
  // While set no clock runs: every iteration may start, no deadline passes.
  std::atomic<bool> pondering{false};
  // Set by "stop": the deadline has passed, whatever the limits were.
  std::atomic<bool> stopped{false};

  TimeManager() = default;
  explicit TimeManager(const SearchLimits& limits, Instant now = Clock::now()) { reset(limits, now); }

  // Deadlines for a new search from `now` (only while no search uses them).
  void reset(const SearchLimits& limits, Instant now = Clock::now());
  // The expected move was played: the clock starts now, with the full budget.
  void ponderhit(Instant now = Clock::now());
  // Ends the search as a deadline would: each thread stops at its next poll,
  // except inside its first depth, so that even a search stopped at once
  // answers with a move it searched.
  void stop();

  // Instant::min() once stopped; Instant::max() while pondering or untimed.
  Instant hard_deadline() const;
  std::uint64_t elapsed_ms(Instant now = Clock::now()) const;
  // Whether another iteration may begin, with the soft limit scaled by
  // `factor` (never beyond the hard limit).
  bool may_start_iteration(double factor, Instant now = Clock::now()) const;
  // The same question asked of the node budget.
  bool may_start_iteration_after(std::uint64_t nodes) const { return nodes < soft_nodes; }
};
