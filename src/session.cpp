/*
 * Runs one search at a time on a background thread, leaving the caller free to stop it or pass on
 * a ponderhit. begin_search readies the team and starts search_and_answer, which works on its own
 * copy of the position. The threads meet through the running flag, the mutex-guarded released flag
 * and the limiter. A finished thread must still be joined before the next begin_search, since
 * assigning over a joinable std::thread terminates the program.
 */
#include "session.hpp"

#include <algorithm>
#include <exception>
#include <system_error>

#include "output.hpp"

UciState::UciState(std::uint64_t hash_mb)
    : position(Board::from(START_FEN)),
      tt(TranspositionTable::in_megabytes(hash_mb)),
      options{START_THREADS, DEFAULT_MOVE_OVERHEAD_MS, 1, false, false} {}

UciState::~UciState() { stop_search(*this); }

namespace {

void release(BackgroundSearch& search) {
  {
    // Without the lock, the notification could fall between the waiter's check of released and its
    // sleep, and be lost.
    const std::lock_guard lock(search.mutex);
    search.released = true;
  }
  search.released_signal.notify_all();
}

// The body of the search thread: the search on a team its caller has
// readied, the wait of an infinite or ponder search for its release, then
// the one answer.
void search_and_answer(UciState& state, Board position, SearchOutput output, bool held) {
  BackgroundSearch& search = state.search;
  MoveData result{};
  try {
    result = Searcher(state.tt).run(position, state.team, output.report);
  } catch (const std::exception& e) {
    // The GUI still gets its answer (from an empty result); the failure goes
    // to standard error, never to the UCI channel.
    write_err(std::string("internal error: ") + e.what());
  }
  if (held) {
    std::unique_lock lock(search.mutex);
    search.released_signal.wait(lock, [&] { return search.released; });
  }
  const std::string answer = output.answer(result);
  search.running.store(false, std::memory_order_release);
  write_out(answer);
}

}  // namespace

void begin_search(UciState& state, const SearchLimits& limits, const RootMoves& root, const SearchOutput& output) {
  BackgroundSearch& search = state.search;
  state.team.resize(std::size_t(std::min<std::uint64_t>(state.options.threads, MAX_THREADS)), state.tt);
  state.team.ready(limits, root);
  {
    const std::lock_guard lock(search.mutex);
    search.released = false;
  }
  search.infinite = limits.infinite;
  search.pondering = limits.ponder;
  // Raised before the thread starts: set afterwards, it could overwrite the false stored by a
  // quick search and stay true.
  search.running.store(true, std::memory_order_release);
  try {
    search.thread =
        std::thread(search_and_answer, std::ref(state), state.position, output, limits.infinite || limits.ponder);
  } catch (const std::system_error&) {
    search.running.store(false, std::memory_order_release);
    search.infinite = search.pondering = false;
    write_err("could not start the search thread");
    write_out(output.answer(MoveData{}));
  }
}

void join_search(UciState& state) {
  BackgroundSearch& search = state.search;
  if (search.thread.joinable())
    search.thread.join();
  search.infinite = search.pondering = false;
}

void stop_search(UciState& state) {
  if (!state.search.thread.joinable())
    return;
  // The stop ends a search under way; the release wakes one that has finished but holds its
  // answer, which the join would otherwise wait on forever.
  state.team.limiter.stop();
  release(state.search);
  join_search(state);
}

void ponderhit(UciState& state) {
  BackgroundSearch& search = state.search;
  if (!search_running(state) || !search.pondering)
    return;
  search.pondering = false;
  state.team.limiter.ponderhit();
  // With both ponder and infinite set, the answer stays held here until stop_search releases it.
  if (!search.infinite)
    release(search);
}

bool search_running(const UciState& state) { return state.search.running.load(std::memory_order_acquire); }

bool waits_for_release(const UciState& state) { return state.search.infinite || state.search.pondering; }
