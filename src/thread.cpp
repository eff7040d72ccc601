/*
 * Builds the late-move reduction table and prepares or clears a search thread's own records.
 * LMR_TABLE is one unguarded global, so refresh_lmr_table must not run while a search reads it.
 */
#include "thread.hpp"

#include <cmath>

#include "tune.hpp"

LMRTable LMRTable::make_default() {
  using namespace tune;
  // Row and column 0 stay zero: the loops start at 1 because log(0) is minus infinity.
  LMRTable t{};
  for (int d = 1; d < LMR_TABLE_SIZE; ++d) {
    for (int n = 1; n < LMR_TABLE_SIZE; ++n) {
      const double product = std::log(double(d)) * std::log(double(n));
      // The constants are in hundredths, and the cast drops the fraction. At depth 1 or move 1 the
      // product is 0, leaving the base alone.
      t.reduction_table[0][d][n] =
          std::int32_t(LMR_NOISY_BASE / 100.0 + product / (LMR_NOISY_DIVISOR / 100.0));
      t.reduction_table[1][d][n] =
          std::int32_t(LMR_QUIET_BASE / 100.0 + product / (LMR_QUIET_DIVISOR / 100.0));
    }
  }
  return t;
}

LMRTable LMR_TABLE = LMRTable::make_default();

void refresh_lmr_table() { LMR_TABLE = LMRTable::make_default(); }

SearchInfo SearchInfo::make_default() {
  SearchInfo info{};
  info.stack.fill(SearchStackEntry{NO_EVAL, NULL_MOVE, NO_PIECE, nullptr, 0});
  return info;
}

// Keeps references to the table and limiter, so both must outlive the thread.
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
      continuation(std::make_unique<ContinuationHistory>()),
      correction(std::make_unique<CorrectionHistory>()) {}

// Killer moves, the stack and excluded moves are left as they are.
void Thread::clear_history() {
  for (auto& side : info.history_table)
    for (auto& row : side)
      row.fill(0);
  for (auto& piece : info.capture_history)
    for (auto& row : piece)
      row.fill(0);
  for (auto& piece : *continuation)
    for (auto& to : piece)
      for (auto& row : to)
        row.fill(0);
  correction->clear();
}
