/*
 * Sets up a search worker with zeroed counters, and clears its move history and correction tables
 * together.
 */
#include "worker.hpp"

namespace tarvo {

SearchStack SearchStack::make_default() {
  SearchStack stack{};
  // The sentinel entries are filled too, so lookups just above the root find a null row.
  stack.entries.fill(SearchStackEntry{NO_EVAL, NULL_MOVE, NO_PIECE, nullptr, 0});
  return stack;
}

SearchWorker::SearchWorker(TranspositionTable& table, Limiter& search_limiter)
    : pv_length{},
      pv{},
      tt(table),
      ply(0),
      seldepth(0),
      nodes(0),
      limiter(search_limiter),
      moves_fully_searched(0),
      stack(SearchStack::make_default()),
      correction(std::make_unique<CorrectionHistory>()) {}

void SearchWorker::clear_history() {
  history.clear();
  correction->clear();
}

}  // namespace tarvo
