#include "timeman.hpp"

#include <algorithm>

namespace tarvo {

namespace {

// Moves the rest of a sudden-death game is assumed to last.
constexpr std::uint64_t DEFAULT_MOVES_TO_GO = 30;
constexpr std::uint64_t MAX_MOVES_TO_GO = 50;
// Share of the clock (1 / RESERVE_DIVISOR) kept back besides the overhead,
// so that a slow stop at low clocks still leaves time on the clock. With an
// increment at least one increment is kept back too (never more than half the
// clock): otherwise a long game sinks the clock until each move lives on a few
// tens of milliseconds, and one scheduling delay on a busy machine flags.
constexpr std::uint64_t RESERVE_DIVISOR = 20;
// The hard limit lets a troubled search run this many times the planned time...
constexpr std::uint64_t HARD_FACTOR = 4;
// ...but never past this share of what is left (in quarters).
constexpr std::uint64_t HARD_SHARE_QUARTERS = 3;

TimeBudget plan_movetime(std::uint64_t movetime, std::uint64_t overhead) {
  movetime = std::min(movetime, MAX_TIME_MS);
  const std::uint64_t t = movetime > overhead ? movetime - overhead : std::max<std::uint64_t>(movetime / 2, 1);
  return {t, t};
}

TimeBudget plan_clock(const SearchLimits& limits, std::uint64_t overhead) {
  const std::uint64_t time = std::min(limits.time_left, MAX_TIME_MS);
  const std::uint64_t inc = std::min(limits.inc, MAX_TIME_MS);
  const std::uint64_t reserve = std::max(time / RESERVE_DIVISOR, std::min(inc, time / 2));
  const std::uint64_t kept = std::min(time, overhead + reserve);
  const std::uint64_t usable = time - kept;
  const std::uint64_t moves =
      limits.moves_to_go == 0 ? DEFAULT_MOVES_TO_GO : std::clamp<std::uint64_t>(limits.moves_to_go, 1, MAX_MOVES_TO_GO);
  const std::uint64_t hard_cap = usable * HARD_SHARE_QUARTERS / 4;
  // With one move to the time control nearly the whole clock is this move's.
  const std::uint64_t soft_cap = moves == 1 ? hard_cap : usable / 2;
  const std::uint64_t soft = std::min(usable / moves + inc * 3 / 4, soft_cap);
  const std::uint64_t hard = std::max(std::min(soft * HARD_FACTOR, hard_cap), soft);
  return {soft, hard};
}

}  // namespace

TimeBudget plan_time(const SearchLimits& limits) {
  const std::uint64_t overhead = std::min(limits.move_overhead, MAX_MOVE_OVERHEAD_MS);
  const bool clock = limits.clock && !limits.infinite;
  if (limits.movetime == 0)
    return clock ? plan_clock(limits, overhead) : TimeBudget{MAX_TIME_MS, MAX_TIME_MS};
  const TimeBudget fixed = plan_movetime(limits.movetime, overhead);
  if (!clock)
    return fixed;
  // Both given: whichever ends the search first.
  const TimeBudget game = plan_clock(limits, overhead);
  return {std::min(fixed.soft, game.soft), std::min(fixed.hard, game.hard)};
}

void Limiter::begin(const SearchLimits& limits, Instant now) {
  budget = plan_time(limits);
  timed = limits.movetime > 0 || (limits.clock && !limits.infinite);
  adaptive = timed && limits.movetime == 0;
  max_depth = std::clamp<std::uint64_t>(limits.depth, 1, MAX_PLY);
  max_nodes = std::max<std::uint64_t>(limits.nodes, 1);
  soft_nodes = limits.soft_nodes;
  poll_interval = max_nodes == UINT64_MAX ? POLL_INTERVAL : NODE_LIMIT_POLL_INTERVAL;
  team_nodes.store(0, std::memory_order_relaxed);
  start.store(now, std::memory_order_relaxed);
  stopped.store(false, std::memory_order_relaxed);
  pondering.store(limits.ponder, std::memory_order_release);
}

void Limiter::ponderhit(Instant now) {
  start.store(now, std::memory_order_relaxed);
  // Released after the new start: a thread that sees the clock running sees
  // when it started.
  pondering.store(false, std::memory_order_release);
}

Instant Limiter::hard_deadline() const {
  if (pondering.load(std::memory_order_acquire) || !timed)
    return Instant::max();
  return start_time() + std::chrono::milliseconds(budget.hard);
}

std::uint64_t Limiter::elapsed_ms(Instant now) const {
  return std::uint64_t(
      std::max<std::int64_t>(std::chrono::duration_cast<std::chrono::milliseconds>(now - start_time()).count(), 0));
}

bool Limiter::must_stop(std::uint64_t nodes) const {
  if (stop_requested() || nodes >= max_nodes)
    return true;
  // The clock is read only where one can end the search.
  return timed && Clock::now() > hard_deadline();
}

bool Limiter::may_start_iteration(const IterationProgress& progress, bool played, Instant now) const {
  if (progress.depth >= max_depth || stopped.load(std::memory_order_acquire))
    return false;
  if (!played)
    return true;
  if (progress.nodes >= soft_nodes)
    return false;
  if (pondering.load(std::memory_order_acquire) || !timed)
    return true;
  const double scaled = std::min(double(budget.soft) * (adaptive ? progress.time_scale : 1.0), double(budget.hard));
  return double(elapsed_ms(now)) < scaled;
}

}  // namespace tarvo
