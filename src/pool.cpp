#include "pool.hpp"

#include <algorithm>
#include <exception>
#include <thread>

#include "tablebase.hpp"

namespace tarvo {

namespace {

constexpr std::uint64_t HELPERS_MIN_BUDGET_MS = 50;

}  // namespace

void ThreadPool::ready(const SearchLimits& limits, Instant now) { ready(limits, RootMoves{}, now); }

void ThreadPool::ready(const SearchLimits& limits, const RootMoves& asked, Instant now) {
  root = asked;
  tbhits.store(0, std::memory_order_relaxed);
  limiter.begin(limits, now);
}

void ThreadPool::resize(std::size_t count, TranspositionTable& tt) {
  count = std::max<std::size_t>(count, 1);
  if (threads.size() > count)
    threads.resize(count);
  while (threads.size() < count)
    threads.push_back(std::make_unique<SearchWorker>(tt, limiter));
  for (std::size_t i = 0; i < threads.size(); ++i)
    threads[i]->is_main = i == 0;
}

void ThreadPool::clear_history() {
  for (const std::unique_ptr<SearchWorker>& t : threads)
    t->clear_history();
}

SearchResult start_search(TranspositionTable& tt, const Board& position, const SearchLimits& limits,
                          std::uint64_t threads, const Reporter& report) {
  ThreadPool team;
  team.resize(std::size_t(std::min<std::uint64_t>(std::max<std::uint64_t>(threads, 1), SIZE_MAX)), tt);
  return start_search(tt, position, limits, team, report);
}

SearchResult start_search(TranspositionTable& tt, const Board& position, const SearchLimits& limits, ThreadPool& team,
                          const Reporter& report) {
  team.ready(limits);
  return run_search(tt, position, team, report);
}

SearchResult run_search(TranspositionTable& tt, const Board& position, ThreadPool& team, const Reporter& report) {
  tt.new_search();
  Limiter& limiter = team.limiter;
  SearchWorker& main_thread = *team.threads[0];
  // A root the tables hold: only the moves that keep its result are searched
  // (of those the GUI allowed, unless it allowed none of them). Not for a
  // search that keeps away from the tables.
  RootMoves asked = team.root;
  if (const auto results = main_thread.use_tablebases ? probe_root(position) : std::nullopt) {
    const MoveList& only = asked.only;
    MoveList& tablebase = asked.tablebase;
    std::size_t count = 0;
    for (Move m : moves_keeping_result(*results))
      if (only.moves[0].is_null() || only.contains(m))
        count = tablebase.push(count, m);
    team.tbhits.fetch_add(1, std::memory_order_relaxed);
  }
  // The one writer of the records' root moves before their search; during
  // it, each search writes its own.
  for (const std::unique_ptr<SearchWorker>& t : team.threads) {
    t->team_tbhits = &team.tbhits;
    t->root = asked;
    // Only the main thread shows lines.
    asked.lines = 1;
  }
  // Starting and joining helpers costs a scheduling round trip, more than a
  // move of a few milliseconds can afford: such moves search alone.
  const bool tiny_budget = limiter.timed && limiter.budget.hard < HELPERS_MIN_BUDGET_MS;
  const std::size_t workers = tiny_budget ? 0 : team.threads.size() - 1;

  SearchResult result{};
  std::exception_ptr main_error;
  std::vector<std::exception_ptr> worker_errors(workers);
  {
    // Declared first: leaving the scope joins every helper before anything
    // they use goes away, also when starting one throws.
    std::vector<std::jthread> pool;
    pool.reserve(workers);
    try {
      for (std::size_t i = 0; i < workers; ++i) {
        SearchWorker* record = team.threads[i + 1].get();
        pool.emplace_back([&, i, record] {
          try {
            Board copy = position;
            iterative_deepening(copy, *record);
          } catch (...) {
            worker_errors[i] = std::current_exception();
          }
        });
      }
    } catch (...) {
      limiter.stop();
      throw;
    }
    // The main search runs on the caller's thread: a search of its own
    // costs no thread start, which matters to many short searches.
    try {
      Board copy = position;
      result = iterative_deepening(copy, main_thread, report);
    } catch (...) {
      main_error = std::current_exception();
    }
    // The main thread's answer is the search's: helpers stop with it.
    limiter.stop();
  }
  if (main_error)
    throw InternalError("error in main thread");
  for (const std::exception_ptr& e : worker_errors)
    if (e)
      std::rethrow_exception(e);
  return result;
}

}  // namespace tarvo
