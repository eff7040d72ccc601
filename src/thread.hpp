#pragma once
// Search thread state (the per-thread record, its heuristic tables and the
// stop poll) and starting a search: time allocation, the main thread and its
// workers over one shared table and one stop flag.

#include <array>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <string>
#include <utility>

#include "board.hpp"
#include "move.hpp"
#include "transposition.hpp"

using Clock = std::chrono::steady_clock;
using Instant = Clock::time_point;

// Mate value and the widest window bound. A side mated at ply p scores -MATE + p.
constexpr std::int32_t MATE = 1000000000;
// Deepest search ply (a node there returns its static evaluation) and the
// deepest iteration.
constexpr std::size_t MAX_PLY = 63;
constexpr std::uint64_t MAX_DEPTH = 63;
// Rows of every ply-indexed table.
constexpr std::size_t PLY_SLOTS = 64;
// The clock and the node limit are read at one node in this many.
constexpr std::uint64_t POLL_INTERVAL = 4096;
// Longest time limit a search honours, in milliseconds (about 11.5 days);
// larger inputs saturate, which keeps every deadline and product in range.
constexpr std::uint64_t MAX_TIME_MS = 1'000'000'000;

// When the thread must stop: its own node count and its hard deadline.
struct Timer {
  std::uint64_t max_nodes;
  Instant end_time;
};

struct SearchStackEntry {
  std::int32_t eval;
};

// Late-move reductions by kind (0 tactical, 1 quiet), depth and move number.
struct LMRTable {
  std::array<std::array<std::array<std::int32_t, 32>, 32>, 2> reduction_table;

  static LMRTable make_default();
};

struct SearchInfo {
  std::array<SearchStackEntry, PLY_SLOTS> ss;  // static evaluation per ply
  LMRTable lmr_table;
  std::array<std::array<std::int32_t, 64>, 12> history_table;  // [moving piece][to-square]
  std::array<std::array<Move, PLY_SLOTS>, 2> killer_moves;     // [slot][ply]
  // Move left out at each ply; the null move means none (it is never a real move).
  std::array<Move, PLY_SLOTS> excluded;

  static SearchInfo make_default();
};

// Everything one search thread works on. Only the table and the stop flag
// are shared with other threads.
struct Thread {
  std::array<std::size_t, PLY_SLOTS> pv_length;  // end index of each ply's line
  std::array<std::array<Move, PLY_SLOTS>, PLY_SLOTS> pv;
  TranspositionTable& tt;
  std::size_t ply;
  std::uint64_t nodes;
  Timer timer;
  std::atomic<bool>& stop;
  std::uint64_t moves_fully_searched;
  bool do_pruning;
  SearchInfo info;

  Thread(Instant end_time, std::uint64_t max_nodes, TranspositionTable& table, std::atomic<bool>& stop_flag);

  bool is_stopped() const { return stop.load(std::memory_order_relaxed); }
  bool should_check_exit() const { return nodes % POLL_INTERVAL == 0; }
  // The stop poll: the shared flag, or (at one node in POLL_INTERVAL) this
  // thread's deadline and node limit, which raise the flag for everyone.
  bool should_exit() {
    if (is_stopped())
      return true;
    if (should_check_exit() && (nodes >= timer.max_nodes || Clock::now() > timer.end_time)) {
      stop.store(true, std::memory_order_relaxed);
      return true;
    }
    return false;
  }
};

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
// Both limits of a fixed move time: the overhead of 50 ms is kept back.
std::uint64_t movetime_limit(std::uint64_t movetime);

struct Searcher {
  TranspositionTable& tt;

  explicit Searcher(TranspositionTable& table) : tt(table) {}

  // Blocks until every search thread has finished. Times in milliseconds;
  // movetime and moves_to_go 0 mean absent; times above MAX_TIME_MS saturate
  // (pass movetime = UINT64_MAX for a search limited only by depth or nodes).
  // threads 0 runs one thread. max_depth limits the iterations (a "go depth N"
  // search). Throws InternalError("error in main thread") if the main search
  // thread failed.
  MoveData start_search(const Board& position, std::uint64_t time_left, std::uint64_t inc,
                        std::uint64_t moves_to_go, std::uint64_t movetime, std::uint64_t max_nodes,
                        std::uint64_t threads, std::uint64_t max_depth = MAX_DEPTH);
};

// The standard benchmark: a fixed position list searched to a fixed depth
// with one thread and a fresh 16 MiB table each. Prints "<nodes> nodes <nps> nps" last.
void run_bench();
