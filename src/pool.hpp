#pragma once
// Starting a search: the thread pool of a main worker and its helpers over
// one shared table and one limiter, kept from one search to the next.

#include <atomic>
#include <cstdint>
#include <memory>
#include <vector>

#include "board.hpp"
#include "root.hpp"
#include "search.hpp"
#include "timeman.hpp"
#include "transposition.hpp"
#include "worker.hpp"

namespace tarvo {

// Search workers kept from one search to the next, so that their history
// tables carry what earlier searches of the game learnt about move order,
// with what the threads of one search share: the limiter, which the front
// end may stop or start the clock of while the search runs, and the count
// of tablebase hits. The first record is the main thread's. Every record is
// bound to `limiter`, so a team never moves.
struct ThreadPool {
  Limiter limiter;
  std::atomic<std::uint64_t> tbhits{0};
  std::vector<std::unique_ptr<SearchWorker>> threads;

  // Makes `count` records (at least one) over `tt`, keeping existing ones.
  void resize(std::size_t count, TranspositionTable& tt);
  // Forgets what the records learnt (a new game).
  void clear_history();
  // What the front end asks of the root (the moves, the lines, the mate):
  // run_search hands it to the workers, the lines to the main one alone.
  RootMoves root;

  // Readies the team for a search under `limits` from `now` (only while no
  // search of the team runs), asking `root` of it. From here on stop() and
  // ponderhit() on the limiter reach that search, even before its first node.
  void ready(const SearchLimits& limits, Instant now = Clock::now());
  void ready(const SearchLimits& limits, const RootMoves& asked, Instant now = Clock::now());
};

// A search starts in one of two ways, each handing over its limits once:
// - start_search readies the team and searches, on the caller's thread. Who
//   searches on a thread of its own (bench, genfens, self-play, tests) needs
//   nothing else.
// - A front end that runs the search on another thread and must be able to
//   stop it from the moment it asked for it calls team.ready(limits) on its
//   own thread, then starts the search thread, which calls run_search.
//   run_search never resets the limiter, so a "stop" sent in between is not
//   lost.
// Every search of a team shares the table `tt`.

// A search by a team of its own of `threads` threads (0 runs one).
SearchResult start_search(TranspositionTable& tt, const Board& position, const SearchLimits& limits,
                          std::uint64_t threads, const Reporter& report = {});
// The same on the workers of `team`, all of them searching.
SearchResult start_search(TranspositionTable& tt, const Board& position, const SearchLimits& limits, ThreadPool& team,
                          const Reporter& report = {});
// The search of a team readied with team.ready(limits): the main search on
// the calling thread and the helpers beside it (none when the budget is
// tiny); returns once every one has finished. Helpers stop as soon as the
// main thread has its result. Throws InternalError("error in main thread")
// if the main search thread failed. The main thread's depths go to `report`.
SearchResult run_search(TranspositionTable& tt, const Board& position, ThreadPool& team, const Reporter& report = {});

}  // namespace tarvo
