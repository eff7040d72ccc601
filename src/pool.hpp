#pragma once
// Starting a search: the main thread and its helpers over one shared table
// and one stop flag, and the thread records kept from one search to the next.

#include <atomic>
#include <cstdint>
#include <memory>
#include <vector>

#include "board.hpp"
#include "search.hpp"
#include "thread.hpp"
#include "timeman.hpp"
#include "transposition.hpp"

// What the threads of one search share with whoever started it: the stop
// flag and the clock, both of which the front end may change while the
// search runs, and the node total.
struct SearchControl {
  std::atomic<bool> stop{false};
  std::atomic<std::uint64_t> nodes{0};
  std::atomic<std::uint64_t> tbhits{0};
  TimeManager time;

  // Readies the control for a new search from `now`. Only while no search
  // uses it; the front end calls it before starting the search thread, so a
  // "stop" sent at once is never lost.
  void begin(const SearchLimits& limits, Instant now = Clock::now());
};

// Thread records kept from one search to the next, so that their history
// tables carry what earlier searches of the game learnt about move order.
// The first record is the main thread's. Every record is bound to
// `control.stop`, so a team never moves.
struct SearchTeam {
  SearchControl control;
  std::vector<std::unique_ptr<Thread>> threads;

  // Makes `count` records (at least one) over `tt`, keeping existing ones.
  void resize(std::size_t count, TranspositionTable& tt);
  // Forgets what the records learnt (a new game).
  void clear_history();
};

struct Searcher {
  TranspositionTable& tt;

  explicit Searcher(TranspositionTable& table) : tt(table) {}

  // Runs the main search on the calling thread and the helpers beside it;
  // returns once every one has finished. threads 0 runs one thread. Helpers stop as soon as the main thread has its result. Throws
  // InternalError("error in main thread") if the main search thread failed.
  // The main thread's depths go to `report`.
  MoveData start_search(const Board& position, const SearchLimits& limits, std::uint64_t threads,
                        const Reporter& report = {});
  // The same on the records of `team`, all of them searching; the caller has
  // readied `team.control` with control.begin(limits).
  MoveData start_search(const Board& position, const SearchLimits& limits, SearchTeam& team,
                        const Reporter& report = {});
};
