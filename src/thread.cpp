#include "thread.hpp"

// Placeholder until the search lands.
MoveData Searcher::start_search(const Board&, std::uint64_t, std::uint64_t, std::uint64_t, std::uint64_t,
                                std::uint64_t, std::uint64_t, std::uint64_t) {
  return MoveData{};
}

std::pair<std::uint64_t, std::uint64_t> move_time(std::uint64_t, std::uint64_t, std::uint64_t, std::uint64_t) {
  return {1, 1};
}

void run_bench() {}
