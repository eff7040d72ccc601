#pragma once
// Starting a search: time allocation, the main thread and its workers over
// one shared table and one stop flag.

#include <cstdint>
#include <string>
#include <utility>

#include "board.hpp"
#include "move.hpp"
#include "transposition.hpp"

// Result of one search thread.
struct MoveData {
  Move m;                // best move; the null move when none was found
  std::uint64_t nodes;   // nodes searched by that thread
  std::int32_t eval;     // score of the last completed depth
  std::string pv;        // the root line, each move followed by one space
};

// (soft limit, hard limit) in milliseconds. `ply` is unused.
std::pair<std::uint64_t, std::uint64_t> move_time(std::uint64_t time, std::uint64_t increment,
                                                  std::uint64_t moves_to_go, std::uint64_t ply);

constexpr std::uint64_t MAX_DEPTH = 63;

struct Searcher {
  TranspositionTable& tt;

  explicit Searcher(TranspositionTable& table) : tt(table) {}

  // Blocks until every search thread has finished. Times in milliseconds;
  // movetime and moves_to_go 0 mean absent. threads 0 runs one thread.
  // max_depth limits the iterations (a "go depth N" search).
  MoveData start_search(const Board& position, std::uint64_t time_left, std::uint64_t inc,
                        std::uint64_t moves_to_go, std::uint64_t movetime, std::uint64_t max_nodes,
                        std::uint64_t threads, std::uint64_t max_depth = MAX_DEPTH);
};

// The standard benchmark: a fixed position list searched to a fixed depth
// with one thread and a 16 MiB table. Prints "<nodes> nodes <nps> nps" last.
void run_bench();
