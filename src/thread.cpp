/*
 * Sets up a search thread with zeroed counters and its own heuristic tables, and clears what those
 * tables have learned.
 */
#include "thread.hpp"

SearchInfo SearchInfo::make_default() {
  SearchInfo info{};
  info.stack.fill(SearchStackEntry{NO_EVAL, NULL_MOVE, NO_PIECE, nullptr, 0});
  return info;
}

Thread::Thread(TranspositionTable& table, Limiter& search_limiter)
    : pv_length{},
      pv{},
      tt(table),
      ply(0),
      seldepth(0),
      nodes(0),
      limiter(search_limiter),
      moves_fully_searched(0),
      info(SearchInfo::make_default()),
      correction(std::make_unique<CorrectionHistory>()) {}

// Keeps the allocated correction table and leaves info and the counters untouched.
void Thread::clear_history() {
  history.clear();
  correction->clear();
}
